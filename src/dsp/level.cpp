// Level adjustment: one gain over a block of samples in place, in slices of kBlockSamples,
// with results held at full scale instead of wrapping.

#include "dsp/dsp.h"

#include <cmath>
#include <cstdint>

double Gain(double level_db)
{
    return std::pow(10.0, level_db / 20.0);
}

// A stored value has a magnitude of at most 2^23, so its product with a gain in
// [0, kDirectGainLimit) lies strictly inside the signed 32-bit range: the conversion
// truncates toward zero and cannot fail, and holding the integer at full scale afterwards
// gives what holding the double before the conversion gives (the bounds are whole numbers).
// The product of a 16-bit stored value s and the gain equals the product of the working value
// 256 s and the gain, times 1/256: scaling by a power of two is exact in binary floating
// point. The results are those of the working-value arithmetic (value times gain, truncated,
// held, and for 16-bit data times 1/256 first), bit for bit.
//
// Each slice goes through three plain loops over one array (decode, scale, encode), so
// none of them carries a branch per value. Stereo values are interleaved and share the gain,
// so a slice is a flat run of sample_count * channels values.
constexpr double kDirectGainLimit = kMaxLevelGain;
constexpr int kSliceValues = kBlockValues;

// Built for the baseline instruction set and, on x86-64 with GCC or Clang and the GNU C
// library, for AVX2 and AVX-512 as well; the widest one the processor has is picked once,
// when the program loads.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
#endif
#ifndef VECTOR_CLONES
#define VECTOR_CLONES
#endif

// The sign bit of a 16-bit and of a 24-bit value. The low bits of a value taken unsigned,
// with this bit flipped and then taken away, give the value with its sign, no shift needed.
constexpr uint32_t kSign16 = 0x8000;
constexpr uint32_t kSign24 = 0x800000;

static inline int32_t Hold(int32_t value, int32_t low, int32_t high)
{
    int32_t raised = value < low ? low : value;
    return raised > high ? high : raised;
}

// value_count values of `values` times gain, truncated and held within [low, high].
static inline void ScaleValues(int32_t* values, int64_t value_count, double gain, int32_t low,
                               int32_t high)
{
    for (int64_t i = 0; i < value_count; i++) {
        double product = static_cast<double>(values[i]) * gain;
        values[i] = Hold(static_cast<int32_t>(product), low, high);
    }
}

VECTOR_CLONES static void DirectSlice16(uint8_t* slice, int64_t value_count, double gain)
{
    int32_t values[kSliceValues];
    for (int64_t i = 0; i < value_count; i++) {
        uint32_t u = slice[2 * i] | uint32_t{slice[2 * i + 1]} << 8;
        values[i] = static_cast<int32_t>(u ^ kSign16) - static_cast<int32_t>(kSign16);
    }
    ScaleValues(values, value_count, gain, static_cast<int32_t>(kMin16),
                static_cast<int32_t>(kMax16));
    for (int64_t i = 0; i < value_count; i++) {
        uint32_t u = static_cast<uint32_t>(values[i]);
        slice[2 * i] = static_cast<uint8_t>(u);
        slice[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
}

VECTOR_CLONES static void DirectSlice24(uint8_t* slice, int64_t value_count, double gain)
{
    int32_t values[kSliceValues];
    for (int64_t i = 0; i < value_count; i++) {
        uint32_t u =
            slice[3 * i] | uint32_t{slice[3 * i + 1]} << 8 | uint32_t{slice[3 * i + 2]} << 16;
        values[i] = static_cast<int32_t>(u ^ kSign24) - static_cast<int32_t>(kSign24);
    }
    ScaleValues(values, value_count, gain, static_cast<int32_t>(kMin24),
                static_cast<int32_t>(kMax24));
    for (int64_t i = 0; i < value_count; i++) {
        uint32_t u = static_cast<uint32_t>(values[i]);
        slice[3 * i] = static_cast<uint8_t>(u);
        slice[3 * i + 1] = static_cast<uint8_t>(u >> 8);
        slice[3 * i + 2] = static_cast<uint8_t>(u >> 16);
    }
}

void NewLevel(uint8_t* block, SampleLayout layout, int64_t sample_count, double level_db)
{
    if (!LayoutSupported(layout) || level_db == 0.0) {
        return;  // unsupported layouts pass unchanged; 0 dB is the identity
    }
    double gain = Gain(level_db);
    if (!(gain >= 0.0 && gain < kDirectGainLimit)) {
        return;  // no task level comes here: "lvl" stays below +24 dB
    }
    int64_t frame_bytes = FrameBytes(layout);
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < kBlockSamples ? sample_count - done : kBlockSamples;
        uint8_t* slice = block + done * frame_bytes;
        if (layout.bytes_per_sample == 2) {
            DirectSlice16(slice, n * layout.channels, gain);
        } else {
            DirectSlice24(slice, n * layout.channels, gain);
        }
        done += n;
    }
}
