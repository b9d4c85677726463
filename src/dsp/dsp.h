// Sample processing on blocks in memory: sample bytes to working values and back, the level
// change, and the crossfade's curves and mix. Integer working values are signed 64-bit: 24-bit
// and 32-bit data as stored, 16-bit data times 256 (the 24-bit scale). Float sample values are
// worked on as doubles. Nothing here opens a file, prints or ends the run.

#pragma once

#include <cstdint>

constexpr int kBlockSamples = 1024;  // samples per arithmetic block, all channels together
constexpr int kMaxChannels = 32;
constexpr int kMaxBytesPerSample = 4;  // 32-bit integer or float
constexpr int kMaxFrameBytes = kMaxChannels * kMaxBytesPerSample;
constexpr int kBlockBytes = kBlockSamples * kMaxFrameBytes;
constexpr int kBlockValues = kBlockSamples * kMaxChannels;  // interleaved values of a block

// Values the level change and the mix hold in their working arrays at once: a block of 32
// channels would need 256 KiB per array of 64-bit values on the stack, so wide blocks go
// through in slices of whole samples (1024 stereo samples, 64 samples of 32 channels).
constexpr int kSliceValues = 2048;
static_assert(kSliceValues >= kMaxChannels, "a slice holds at least one whole sample");

constexpr double kScale16 = 0.00390625;  // 1/256: 16-bit working values back to 16-bit scale
constexpr int64_t kMin16 = -32768;
constexpr int64_t kMax16 = 32767;
constexpr int64_t kMin24 = -8388608;
constexpr int64_t kMax24 = 8388607;
constexpr int64_t kMin32 = -2147483648;
constexpr int64_t kMax32 = 2147483647;

// How a sample value is stored: a two's complement integer or an IEEE 754 binary32 float.
enum class SampleType : int32_t { kInteger, kFloat };

// How the samples of a block are laid out: bytes of one sample value (2, 3 or 4), the values
// of one sample (1 to kMaxChannels, interleaved in the file's order) and their type.
struct SampleLayout {
    int32_t bytes_per_sample;
    int32_t channels;
    SampleType sample_type = SampleType::kInteger;
};

// Full scale of a layout's values on their own scale, what integers are held at and peaks are
// measured against: 2^(bits - 1) for integers (32768 for 16-bit), 1.0 for floats.
inline double FullScale(SampleLayout layout)
{
    if (layout.sample_type == SampleType::kFloat) {
        return 1.0;
    }
    return static_cast<double>(uint64_t{1} << (8 * layout.bytes_per_sample - 1));
}

// Bytes of one whole sample.
inline int64_t FrameBytes(SampleLayout layout)
{
    return int64_t{layout.bytes_per_sample} * layout.channels;
}

// True for the layouts the codecs, the level change and the mix handle: 16, 24 or 32-bit
// integers and 32-bit floats, 1 to kMaxChannels channels.
bool LayoutSupported(SampleLayout layout);

// Decodes sample_count samples of an integer layout's `block` into interleaved working
// values. A float or unsupported layout, or a count of zero or less, writes nothing.
void DecodeBlock(const uint8_t* block, int64_t* values, SampleLayout layout, int64_t sample_count);

// Encodes sample_count samples of interleaved values, on the 16-bit, 24-bit or 32-bit scale of
// an integer layout, into `block`, low byte first; each keeps the low 16, 24 or 32 bits of
// its value. A float or unsupported layout writes nothing.
void EncodeBlock(const int64_t* values, uint8_t* block, SampleLayout layout, int64_t sample_count);

// The same for a float layout: each value as a double (exactly), and back rounded to the
// nearest float (a value beyond the float range becomes an infinity). Any other layout writes
// nothing.
void DecodeFloatBlock(const uint8_t* block, double* values, SampleLayout layout,
                      int64_t sample_count);
void EncodeFloatBlock(const double* values, uint8_t* block, SampleLayout layout,
                      int64_t sample_count);

// A double result truncated toward zero and held within the format's range: Saturate16
// takes a value already on the 16-bit scale. NaN becomes 0. Defined here so that the level
// and mix loops inline them and carry no call per sample.
inline int32_t Saturate16(double value)
{
    double held = value == value ? value : 0.0;  // NaN carries no level: silence
    held = held < static_cast<double>(kMin16) ? static_cast<double>(kMin16) : held;
    held = held > static_cast<double>(kMax16) ? static_cast<double>(kMax16) : held;
    return static_cast<int32_t>(held);  // in range now; the conversion truncates toward zero
}

inline int64_t Saturate24(double value)
{
    double held = value == value ? value : 0.0;
    held = held < static_cast<double>(kMin24) ? static_cast<double>(kMin24) : held;
    held = held > static_cast<double>(kMax24) ? static_cast<double>(kMax24) : held;
    return static_cast<int32_t>(held);  // a 24-bit value fits 32 bits, which vectorises
}

inline int64_t Saturate32(double value)
{
    double held = value == value ? value : 0.0;
    held = held < static_cast<double>(kMin32) ? static_cast<double>(kMin32) : held;
    held = held > static_cast<double>(kMax32) ? static_cast<double>(kMax32) : held;
    return static_cast<int32_t>(held);
}

// What a level change or a mix did at full scale. samples: the samples (all channels
// together) in which at least one value was held at full scale (integer data) or came out
// beyond it (float data, which is never held). peak: the largest magnitude such a value had
// before it was held, as a fraction of full scale (2^(bits - 1) for integers, 1.0 for float);
// 0 when there was none.
struct Clipping {
    int64_t samples = 0;
    double peak = 0.0;
};

inline void AddClipping(Clipping& total, const Clipping& part)
{
    total.samples += part.samples;
    total.peak = part.peak > total.peak ? part.peak : total.peak;
}

// Gain of a level in dB: 10^(level_db / 20).
double Gain(double level_db);

// The largest gain ApplyLevel applies; a task's level stays below +24 dB, a gain below 16.
constexpr double kMaxLevelGain = 256.0;

// Applies level_db to sample_count samples of `block` in place: integers truncated toward zero
// and held at full scale, floats rounded to the nearest float and never held. Any count is
// taken, in slices. Returns what was held (or, for floats, went beyond full scale). An
// unsupported layout, 0 dB, or a gain outside [0, kMaxLevelGain) leaves the block as it is.
Clipping ApplyLevel(uint8_t* block, SampleLayout layout, int64_t sample_count, double level_db);

// Crossfade curves: angle = u * kCurveQuarterTurn, u = window sample / width running from 0
// toward 1 across the window; this decimal value, not pi/2 to full precision, shapes every
// curve. Type 0 is no crossfade.
constexpr double kCurveQuarterTurn = 1.570796327;
constexpr int32_t kFadeTypeNone = 0;
constexpr int32_t kFadeTypeEqualPower = 1;  // cos / sin
constexpr int32_t kFadeTypeLinear = 2;      // 1 - u / 1 - g_out
constexpr int32_t kFadeTypeSlowOut = 3;     // cos / 1 - g_out
constexpr int32_t kFadeTypeFastOut = 4;     // 1 - sin / 1 - g_out

// One crossfade's shape: its curve, its width in samples and the incoming side's level
// factor (Gain of the entry's level; 1 at 0 dB).
struct Fade {
    int32_t type;
    int64_t width_samples;
    double level_factor;
};

// Gains of window samples first .. first + n - 1 (n at most kBlockSamples) into g_out (the
// destination's side) and g_in (the source's). An unknown type keeps the destination.
void CurveGains(const Fade& fade, int64_t first, int64_t n, double* g_out, double* g_in);

// The gains of a block of window samples, one pair per sample.
struct FadeGains {
    const double* g_out;  // the destination's side
    const double* g_in;   // the source's side
};

// Mixes n samples (at most kBlockSamples) of dest_block and src_block into out_block: per
// value d * g_out + s * g_in in double (two rounded products and a rounded sum); integers
// truncated toward zero and held at full scale, for 16-bit data times 1/256 first; floats
// rounded to the nearest float and never held. Returns what was held (or, for floats, went
// beyond full scale). An unsupported layout writes nothing.
Clipping MixBlock(const uint8_t* dest_block, const uint8_t* src_block, uint8_t* out_block,
                  FadeGains gains, SampleLayout layout, int64_t n);

// Crossfade width in samples: from xf_width_ms at `rate` Hz when the width is above 0 (the
// product formed in single precision), else `stored_width_samples`. Returns -1 when the
// width in samples is not finite or does not fit a signed 32-bit integer.
int64_t CrossfadeWidth(float xf_width_ms, int32_t rate, int32_t stored_width_samples);

// The gains that shape an entry's region (units: samples of the region, from 0): its level,
// a fade-in over its first fade_in.width_samples and a fade-out over its last
// fade_out.width_samples (each at most the region; type kFadeTypeNone: none), and with `mix`
// the material under it kept at full gain. The fade-in uses the incoming side of its curve,
// the fade-out the outgoing side; where both cover a sample their gains multiply. Past the
// region's end a fade-in has ended (1) and a fade-out too (0).
struct RegionShape {
    double level_factor;  // Gain of the level
    Fade fade_in;         // level_factor unused
    Fade fade_out;
    int64_t region_samples;
    bool mix;
};

// Gains of region samples first .. first + n - 1 (n at most kBlockSamples), each in front of
// MixBlock: g_under (1 with mix, else 0) for what lies under, g_src = level factor × fade
// gains for the source.
void RegionGains(const RegionShape& shape, int64_t first, int64_t n, double* g_under,
                 double* g_src);

// Gains of a crossfade out of the region over the window of `xfout` centred on the region's
// end (window sample 0 is region sample region_samples - width / 2), for window samples
// first .. first + n - 1: the source's side, with its level and fades, takes the outgoing
// side of the curve; what lay under the window before the entry was written takes the
// incoming side, or stays at full gain for a mix.
void XfoutGains(const RegionShape& shape, const Fade& xfout, int64_t first, int64_t n,
                double* g_under, double* g_src);
