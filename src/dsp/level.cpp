// Level adjustment: one gain over a block of samples in place, in slices of kBlockSamples,
// with results held at full scale instead of wrapping.

#include "dsp/dsp.h"

#include <cmath>
#include <cstdint>

int32_t Saturate16(double value)
{
    double held = value == value ? value : 0.0;  // NaN carries no level: silence
    held = held < static_cast<double>(kMin16) ? static_cast<double>(kMin16) : held;
    held = held > static_cast<double>(kMax16) ? static_cast<double>(kMax16) : held;
    return static_cast<int32_t>(held);  // in range now; the conversion truncates toward zero
}

int64_t Saturate24(double value)
{
    double held = value == value ? value : 0.0;
    held = held < static_cast<double>(kMin24) ? static_cast<double>(kMin24) : held;
    held = held > static_cast<double>(kMax24) ? static_cast<double>(kMax24) : held;
    return static_cast<int32_t>(held);  // a 24-bit value fits 32 bits, which vectorises
}

double Gain(double level_db)
{
    return std::pow(10.0, level_db / 20.0);
}

// Working values are decoded 24-bit numbers, so they pass through 32 bits unchanged; the
// narrower conversions to and from double vectorise where 64-bit ones do not.

// 24-bit: working value times gain, in place.
static void Scale24(int64_t* values, int64_t sample_count, double gain)
{
    for (int64_t i = 0; i < sample_count; i++) {
        double v = static_cast<int32_t>(values[i]);
        values[i] = Saturate24(v * gain);
    }
}

// 16-bit: working value times gain, back to the 16-bit scale.
static void Scale16(const int64_t* values, int32_t* results, int64_t sample_count, double gain)
{
    for (int64_t i = 0; i < sample_count; i++) {
        double v = static_cast<int32_t>(values[i]);
        results[i] = Saturate16(v * gain * kScale16);
    }
}

// One slice of at most kBlockSamples samples; the layout is picked once for the slice.
static void LevelSlice(uint8_t* slice, int32_t bytes_per_sample, int32_t channels,
                       int64_t sample_count, double gain)
{
    int64_t left[kBlockSamples];
    int64_t right[kBlockSamples];
    int32_t left16[kBlockSamples];
    int32_t right16[kBlockSamples];
    if (channels == 1) {
        CHAR_TO_NUM32(slice, left, bytes_per_sample, sample_count);
        if (bytes_per_sample == 3) {
            Scale24(left, sample_count, gain);
            NUM24MONO_TO_CHAR(left, slice, sample_count);
        } else {
            Scale16(left, left16, sample_count, gain);
            NUM16MONO_TO_CHAR(left16, slice, sample_count);
        }
    } else {
        CHAR_TO_NUM32_STEREO(slice, left, right, bytes_per_sample, sample_count);
        if (bytes_per_sample == 3) {
            Scale24(left, sample_count, gain);
            Scale24(right, sample_count, gain);
            NUM24STER_TO_CHAR(left, right, slice, sample_count);
        } else {
            Scale16(left, left16, sample_count, gain);
            Scale16(right, right16, sample_count, gain);
            NUM16STER_TO_CHAR(left16, right16, slice, sample_count);
        }
    }
}

void NewLevel(uint8_t* block, int32_t bytes_per_sample, int32_t channels, int64_t sample_count,
              double level_db)
{
    bool width_ok = bytes_per_sample == 2 || bytes_per_sample == 3;
    bool channels_ok = channels == 1 || channels == 2;
    if (!width_ok || !channels_ok || level_db == 0.0) {
        return;  // unsupported layouts pass unchanged; 0 dB is the identity
    }
    double gain = Gain(level_db);
    int64_t frame_bytes = int64_t{bytes_per_sample} * channels;
    int64_t done = 0;
    while (done < sample_count) {
        int64_t n = sample_count - done < kBlockSamples ? sample_count - done : kBlockSamples;
        LevelSlice(block + done * frame_bytes, bytes_per_sample, channels, n, gain);
        done += n;
    }
}
