// Crossfade arithmetic on blocks in memory: the width in samples, the curves' gains and the
// mix of the destination's and the source's windows (units: samples).

#include "dsp/dsp.h"

#include <bit>
#include <cmath>
#include <cstdint>

int64_t CrossfadeWidth(float xf_width_ms, int32_t rate, int32_t stored_width_samples)
{
    if (!(xf_width_ms > 0.0f)) {
        return stored_width_samples;  // 0, negative or NaN: the stored width
    }
    // The product is formed in single precision: 44100 * 0.22675736 is exactly 10000 there.
    float product = static_cast<float>(rate) * xf_width_ms;
    double width = static_cast<double>(product) / 1000.0;
    if (!(width < 2147483648.0)) {
        return -1;  // infinite, or beyond a signed 32-bit count
    }
    return static_cast<int64_t>(width);
}

void CurveGains(const Fade& fade, int64_t first, int64_t n, double* g_out, double* g_in)
{
    const double width = static_cast<double>(fade.width_samples);
    switch (fade.type) {
    case kFadeTypeEqualPower:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = std::cos(angle);
            g_in[i] = std::sin(angle);
        }
        break;
    case kFadeTypeLinear:
        for (int64_t i = 0; i < n; i++) {
            g_out[i] = 1.0 - static_cast<double>(first + i) / width;
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    case kFadeTypeSlowOut:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = std::cos(angle);
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    case kFadeTypeFastOut:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = 1.0 - std::sin(angle);
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    default:
        for (int64_t i = 0; i < n; i++) {
            g_out[i] = 1.0;
            g_in[i] = 0.0;
        }
        break;
    }
    if (fade.level_factor != 1.0) {
        for (int64_t i = 0; i < n; i++) {
            g_in[i] *= fade.level_factor;  // the level rides on the incoming side only
        }
    }
}

// Integer working values fit 32 bits (24-bit numbers, 16-bit ones times 256, and 32-bit ones),
// so they pass through 32 bits unchanged; the narrower conversion to double vectorises where
// the 64-bit one does not.
static inline double Working(int64_t value)
{
    return static_cast<double>(static_cast<int32_t>(value));
}

// Values of an integer slice: its six arrays of them stay within the first level of the
// processor's cache, through the several passes over them.
constexpr int64_t kIntegerSliceValues = 256;
static_assert(kIntegerSliceValues >= kMaxChannels, "an integer slice holds a whole sample");

// One slice of a mix: its blocks and gains, each starting at the slice's first sample.
struct MixSlice {
    const uint8_t* dest;
    const uint8_t* src;
    uint8_t* out;
    const double* g_out;
    const double* g_in;
};

// Saturate16, Saturate24 or Saturate32 for kBytes bytes a value, the held value kept as a
// double: the conversion to int32_t that follows truncates it as they do.
template <int kBytes> static inline double HeldDouble(double value)
{
    constexpr double kMin =
        kBytes == 2 ? static_cast<double>(kMin16)
                    : (kBytes == 3 ? static_cast<double>(kMin24) : static_cast<double>(kMin32));
    constexpr double kMax =
        kBytes == 2 ? static_cast<double>(kMax16)
                    : (kBytes == 3 ? static_cast<double>(kMax24) : static_cast<double>(kMax32));
    double held = value == value ? value : 0.0;  // NaN carries no level: silence
    held = held < kMin ? kMin : held;
    return held > kMax ? kMax : held;
}

// The mix of a slice's values on the integer layout of kBytes bytes a value, each value with
// its sample's gains (given per value here): d and s hold the destination's and the source's
// working values as doubles; d takes the mixed values, held within the format's range (still
// to be truncated), and s a mark per value, 1.0 where it lay outside [-full, full - 1] and was
// held, else 0.0. Loads, arithmetic and stores of doubles alone, with no branch and no sum
// carried from one value to the next, so that the loop vectorises.
template <int kBytes>
static void MixValues(double* d, double* s, const double* g_out, const double* g_in,
                      int64_t value_count)
{
    constexpr double kFull = static_cast<double>(uint64_t{1} << (8 * kBytes - 1));
    for (int64_t v = 0; v < value_count; v++) {
        double out_part = d[v] * g_out[v];
        double in_part = s[v] * g_in[v];
        double value = kBytes == 2 ? (out_part + in_part) * kScale16 : out_part + in_part;
        d[v] = HeldDouble<kBytes>(value);
        s[v] = ((value < kFull) & (value > -kFull - 1.0)) ? 0.0 : 1.0;
    }
}

// True when one of the marks MixValues left is 1.0 (any bits set), by a sweep that vectorises.
static bool AnyMarked(const double* marks, int64_t value_count)
{
    uint64_t any = 0;
    for (int64_t v = 0; v < value_count; v++) {
        any |= std::bit_cast<uint64_t>(marks[v]);
    }
    return any != 0;
}

// The mixed values, held within range, truncated toward zero into `mixed`.
static void StoreMix(const double* held, int64_t* mixed, int64_t value_count)
{
    for (int64_t v = 0; v < value_count; v++) {
        mixed[v] = static_cast<int32_t>(held[v]);
    }
}

// What the mix of a slice held: the samples with a value outside [-full, full - 1], and the
// largest magnitude such a value had. Works each value out again as MixValues does, from
// the working values.
static Clipping HeldInSlice(const int64_t* d, const int64_t* s, const MixSlice& slice,
                            SampleLayout layout, int64_t count)
{
    const int64_t channels = layout.channels;
    const bool is16 = layout.bytes_per_sample == 2;
    const double full = FullScale(layout);
    Clipping clipping;
    for (int64_t i = 0; i < count; i++) {
        bool held = false;
        for (int64_t c = 0; c < channels; c++) {
            int64_t v = i * channels + c;
            double out_part = Working(d[v]) * slice.g_out[i];
            double in_part = Working(s[v]) * slice.g_in[i];
            double value = is16 ? (out_part + in_part) * kScale16 : out_part + in_part;
            // Held when the truncated value lies outside [-full, full - 1].
            if (!(value < full && value > -full - 1.0)) {
                held = true;
                double magnitude = std::fabs(value) / full;
                clipping.peak = magnitude > clipping.peak ? magnitude : clipping.peak;
            }
        }
        clipping.samples += held ? 1 : 0;
    }
    return clipping;
}

// The working values of 16-bit sample bytes as doubles, straight from the bytes: the values
// DecodeBlock gives (each value times 256) as Working converts them.
static void Working16(const uint8_t* bytes, int64_t value_count, double* working)
{
    for (int64_t v = 0; v < value_count; v++) {
        const auto value = static_cast<int16_t>(bytes[2 * v] | bytes[2 * v + 1] << 8);
        working[v] = static_cast<double>(value * 256);
    }
}

// Held 16-bit values, truncated toward zero, straight into their bytes, low byte first: what
// StoreMix and EncodeBlock give for them.
static void Store16(const double* held, int64_t value_count, uint8_t* bytes)
{
    for (int64_t v = 0; v < value_count; v++) {
        const auto value = static_cast<int32_t>(held[v]);
        bytes[2 * v] = static_cast<uint8_t>(value & 0xff);
        bytes[2 * v + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
}

// The working values of a slice on a layout other than 16 bits: decoded into d and s, and as
// doubles into dw and sw.
static inline void DecodeWorking(const MixSlice& slice, SampleLayout layout, int64_t count,
                                 int64_t* d, int64_t* s, double* dw, double* sw)
{
    const int64_t value_count = count * layout.channels;
    DecodeBlock(slice.dest, d, layout, count);
    DecodeBlock(slice.src, s, layout, count);
    for (int64_t v = 0; v < value_count; v++) {
        dw[v] = Working(d[v]);
        sw[v] = Working(s[v]);
    }
}

// Each sample's gains repeated for each of its values, when it has more than one channel.
static inline void SpreadGains(const MixSlice& slice, int64_t channels, int64_t count,
                               double* g_out, double* g_in)
{
    if (channels == 2) {
        for (int64_t i = 0; i < count; i++) {
            g_out[2 * i] = slice.g_out[i];
            g_out[2 * i + 1] = slice.g_out[i];
            g_in[2 * i] = slice.g_in[i];
            g_in[2 * i + 1] = slice.g_in[i];
        }
    } else if (channels > 2) {
        for (int64_t i = 0; i < count; i++) {
            for (int64_t c = 0; c < channels; c++) {
                g_out[i * channels + c] = slice.g_out[i];
                g_in[i * channels + c] = slice.g_in[i];
            }
        }
    }
}

// Mixes the values of `count` samples (at most kIntegerSliceValues values). 16-bit values go
// between their bytes and doubles directly; the others through DecodeBlock and EncodeBlock.
static Clipping MixIntegerSlice(const MixSlice& slice, SampleLayout layout, int64_t count)
{
    int64_t d[kIntegerSliceValues];
    int64_t s[kIntegerSliceValues];
    double dw[kIntegerSliceValues];  // the working values as doubles; then the mix, and the marks
    double sw[kIntegerSliceValues];
    double g_out[kIntegerSliceValues];  // the gains of each value's sample
    double g_in[kIntegerSliceValues];
    const int64_t channels = layout.channels;
    const int64_t value_count = count * channels;
    const bool is16 = layout.bytes_per_sample == 2;
    if (is16) {
        Working16(slice.dest, value_count, dw);
        Working16(slice.src, value_count, sw);
    } else {
        DecodeWorking(slice, layout, count, d, s, dw, sw);
    }
    const double* out_gains = slice.g_out;
    const double* in_gains = slice.g_in;
    SpreadGains(slice, channels, count, g_out, g_in);
    if (channels >= 2) {
        out_gains = g_out;
        in_gains = g_in;
    }
    if (is16) {
        MixValues<2>(dw, sw, out_gains, in_gains, value_count);
    } else if (layout.bytes_per_sample == 3) {
        MixValues<3>(dw, sw, out_gains, in_gains, value_count);
    } else {
        MixValues<4>(dw, sw, out_gains, in_gains, value_count);
    }
    Clipping clipping;
    if (AnyMarked(sw, value_count)) {
        if (is16) {  // the working values, decoded now for the count
            DecodeBlock(slice.dest, d, layout, count);
            DecodeBlock(slice.src, s, layout, count);
        }
        clipping = HeldInSlice(d, s, slice, layout, count);
    }
    if (is16) {
        Store16(dw, value_count, slice.out);
    } else {
        StoreMix(dw, d, value_count);
        EncodeBlock(d, slice.out, layout, count);
    }
    return clipping;
}

// The same for floats: never held; values beyond full scale are counted.
static Clipping MixFloatSlice(const MixSlice& slice, SampleLayout layout, int64_t count)
{
    double d[kSliceValues];
    double s[kSliceValues];
    double mixed[kSliceValues];
    DecodeFloatBlock(slice.dest, d, layout, count);
    DecodeFloatBlock(slice.src, s, layout, count);
    const int64_t channels = layout.channels;
    Clipping clipping;
    for (int64_t i = 0; i < count; i++) {
        bool over = false;
        for (int64_t c = 0; c < channels; c++) {
            int64_t v = i * channels + c;
            double out_part = d[v] * slice.g_out[i];
            double in_part = s[v] * slice.g_in[i];
            // Rounded to the float the file will hold, so that what is counted is what it holds.
            double result = static_cast<double>(static_cast<float>(out_part + in_part));
            mixed[v] = result;
            double magnitude = std::fabs(result);
            if (magnitude > 1.0) {
                over = true;
                clipping.peak = magnitude > clipping.peak ? magnitude : clipping.peak;
            }
        }
        clipping.samples += over ? 1 : 0;
    }
    EncodeFloatBlock(mixed, slice.out, layout, count);
    return clipping;
}

Clipping MixBlock(const uint8_t* dest_block, const uint8_t* src_block, uint8_t* out_block,
                  FadeGains gains, SampleLayout layout, int64_t n)
{
    Clipping clipping;
    if (!LayoutSupported(layout) || n <= 0) {
        return clipping;
    }
    const int64_t frame_bytes = FrameBytes(layout);
    const bool is_float = layout.sample_type == SampleType::kFloat;
    const int64_t slice_samples = (is_float ? kSliceValues : kIntegerSliceValues) / layout.channels;
    for (int64_t first = 0; first < n; first += slice_samples) {
        int64_t count = n - first < slice_samples ? n - first : slice_samples;
        int64_t at = first * frame_bytes;
        const MixSlice slice = {.dest = dest_block + at,
                                .src = src_block + at,
                                .out = out_block + at,
                                .g_out = gains.g_out + first,
                                .g_in = gains.g_in + first};
        AddClipping(clipping, is_float ? MixFloatSlice(slice, layout, count)
                                       : MixIntegerSlice(slice, layout, count));
    }
    return clipping;
}
