// Sample processing: blocks of sample bytes to working values and back, level change and
// crossfade. Working values are signed 64-bit on a 24-bit scale: 24-bit data as stored,
// 16-bit data times 256.

#pragma once

#include <cstdint>

constexpr int kBlockSamples = 1024;  // samples per arithmetic block, all channels together
constexpr int kMaxChannels = 2;
constexpr int kMaxBytesPerSample = 3;  // 24-bit
constexpr int kBlockBytes = kBlockSamples * kMaxChannels * kMaxBytesPerSample;

constexpr double kScale16 = 0.00390625;  // 1/256: 16-bit working values back to 16-bit scale
constexpr int64_t kMin16 = -32768;
constexpr int64_t kMax16 = 32767;
constexpr int64_t kMin24 = -8388608;
constexpr int64_t kMax24 = 8388607;

// Crossfade curves: angle = u * kCurveQuarterTurn, u running from 0 toward 1 across the
// window; this decimal value, not pi/2 to full precision, shapes every curve.
constexpr double kCurveQuarterTurn = 1.570796327;
constexpr int32_t kCurveEqualPower = 1;  // cos / sin
constexpr int32_t kCurveLinear = 2;      // 1 - u / 1 - g_out
constexpr int32_t kCurveSlowOut = 3;     // cos / 1 - g_out
constexpr int32_t kCurveFastOut = 4;     // 1 - sin / 1 - g_out

// Decoders: sample_count samples of `block` into working values. bytes_per_sample 2 or 3;
// any other width, or a count of zero or less, writes nothing.
void CHAR_TO_NUM32(const uint8_t* block, int64_t* values, int32_t bytes_per_sample,
                   int64_t sample_count);
void CHAR_TO_NUM32_STEREO(const uint8_t* block, int64_t* left, int64_t* right,
                          int32_t bytes_per_sample, int64_t sample_count);

// Encoders: values on the 16-bit or 24-bit scale into `block`, low byte first, left before
// right; each keeps the low 16 or 24 bits of a value. A count of zero or less writes nothing.
void NUM16MONO_TO_CHAR(const int32_t* values, uint8_t* block, int64_t sample_count);
void NUM24MONO_TO_CHAR(const int64_t* values, uint8_t* block, int64_t sample_count);
void NUM16STER_TO_CHAR(const int32_t* left, const int32_t* right, uint8_t* block,
                       int64_t sample_count);
void NUM24STER_TO_CHAR(const int64_t* left, const int64_t* right, uint8_t* block,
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

// Gain of a level in dB: 10^(level_db / 20).
double Gain(double level_db);

// Applies level_db to sample_count samples of `block` in place (16/24-bit, mono/stereo;
// anything else is left unchanged), saturating at full scale. Any count is taken, in
// slices of kBlockSamples.
void NewLevel(uint8_t* block, int32_t bytes_per_sample, int32_t channels, int64_t sample_count,
              double level_db);

// Crossfade width in samples: from xf_width_ms at `rate` when the width is above 0 (the
// product formed in single precision), else `stored_width_samples`. Returns -1 when the
// width in samples is not finite or does not fit a signed 32-bit integer.
int64_t CrossfadeWidth(float xf_width_ms, uint32_t rate, int32_t stored_width_samples);

// Generates the W mixed samples of a crossfade into the scratch file at temp_path, which
// already holds its header. Returns 0 (done, or W <= 0), 1 (destination), 2 (source) or
// 3 (scratch file); prints a line for a missing data chunk or a window that
// starts outside the destination's or the source's audio. A layout other than 16/24-bit
// mono/stereo returns 1 without a line. Window samples past the end of either file's audio
// mix as silence, and mixed values hold at full scale. Ends the run (kExitWav) only when the
// scratch file cannot be written, having removed it first.
int32_t CROSSFADE(int64_t insert_sample, int64_t read_start, int64_t xf_width_samples,
                  int32_t xf_type, const char* dest_path, const char* src_path, double level_db,
                  const char* temp_path, int32_t channels, int32_t bytes_per_sample);
