// Level adjustment: one gain over a block of samples in place, in slices of kSliceValues,
// integer results held at full scale instead of wrapping, float results never held; what was
// held is counted.

#include "dsp/dsp.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

double Gain(double level_db)
{
    return std::pow(10.0, level_db / 20.0);
}

// A stored 16-bit or 24-bit value has a magnitude of at most 2^23, so its product with a gain
// in [0, kMaxLevelGain) lies strictly inside the signed 32-bit range: the conversion truncates
// toward zero and cannot fail, and holding the integer at full scale afterwards gives what
// holding the double before the conversion gives (the bounds are whole numbers). The product
// of a 16-bit stored value s and the gain equals the product of the working value 256 s and
// the gain, times 1/256: scaling by a power of two is exact in binary floating point. The
// results are those of the working-value arithmetic (value times gain, truncated, held, and
// for 16-bit data times 1/256 first), bit for bit. A 32-bit product can pass the 32-bit range,
// so it is held as a double first; a double within the range truncates to the same integer.
//
// Each slice goes through plain loops over one array of values (read and scale, then store;
// 24-bit data is unpacked into the array first), so none of them carries a branch per value
// and the compiler vectorises each. Values are interleaved and share the gain, so a slice is
// a flat run of whole samples' values. The scale loop only counts the values it holds; the
// samples they belong to and their peak are worked out again from the slice's bytes, before
// they are overwritten, and only for a slice in which something was held (or, for 32-bit
// and float data, may have been: the fast test there is a little wider than the exact one).
static_assert(kMaxLevelGain * 8388608.0 <= 2147483648.0, "a 24-bit product fits 32 bits");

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

// An integer held within [low, high]: the Saturate family of dsp.h on a product already
// truncated.
static inline int32_t SaturateWithin(int32_t value, int32_t low, int32_t high)
{
    int32_t raised = value < low ? low : value;
    return raised > high ? high : raised;
}

// One value of a slice as stored, on its own scale.
static double StoredValue(const uint8_t* b, SampleLayout layout)
{
    uint32_t u = b[0] | uint32_t{b[1]} << 8;
    if (layout.bytes_per_sample >= 3) {
        u |= uint32_t{b[2]} << 16;
    }
    if (layout.bytes_per_sample == 4) {
        u |= uint32_t{b[3]} << 24;
        return layout.sample_type == SampleType::kFloat
                   ? static_cast<double>(std::bit_cast<float>(u))
                   : static_cast<double>(static_cast<int32_t>(u));
    }
    uint32_t sign = layout.bytes_per_sample == 3 ? kSign24 : kSign16;
    return static_cast<double>(static_cast<int32_t>(u ^ sign) - static_cast<int32_t>(sign));
}

// The samples of a slice (still as read) in which the level holds a value, or for floats takes
// one beyond full scale, and the peak of those values. A value is held when its truncated
// product lies outside [-full, full - 1].
static Clipping SliceClipping(const uint8_t* slice, SampleLayout layout, int64_t sample_count,
                              double gain)
{
    const double full = FullScale(layout);
    const bool is_float = layout.sample_type == SampleType::kFloat;
    Clipping clipping;
    const uint8_t* b = slice;
    for (int64_t i = 0; i < sample_count; i++) {
        bool any = false;
        for (int32_t c = 0; c < layout.channels; c++, b += layout.bytes_per_sample) {
            double product = StoredValue(b, layout) * gain;
            double magnitude = 0.0;
            if (is_float) {
                magnitude = std::fabs(static_cast<double>(static_cast<float>(product)));
                if (!(magnitude > full)) {
                    continue;  // within full scale, or NaN
                }
            } else {
                magnitude = std::fabs(product);
                if (product < full && product > -full - 1.0) {
                    continue;  // truncates into [-full, full - 1]
                }
            }
            any = true;
            clipping.peak = magnitude / full > clipping.peak ? magnitude / full : clipping.peak;
        }
        clipping.samples += any ? 1 : 0;
    }
    return clipping;
}

// Loads and stores of one stored value, low byte first. On a little-endian machine they are
// plain memory accesses (at any alignment), which the compiler turns into vector loads and
// stores; elsewhere the bytes are put together one by one.
static inline uint32_t Load16(const uint8_t* b)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t u;
        std::memcpy(&u, b, 2);
        return u;
    }
    return b[0] | uint32_t{b[1]} << 8;
}

static inline uint32_t Load32(const uint8_t* b)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t u;
        std::memcpy(&u, b, 4);
        return u;
    }
    return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

static inline void Store16(uint8_t* b, uint32_t u)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t low = static_cast<uint16_t>(u);
        std::memcpy(b, &low, 2);
        return;
    }
    b[0] = static_cast<uint8_t>(u);
    b[1] = static_cast<uint8_t>(u >> 8);
}

static inline void Store32(uint8_t* b, uint32_t u)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(b, &u, 4);
        return;
    }
    b[0] = static_cast<uint8_t>(u);
    b[1] = static_cast<uint8_t>(u >> 8);
    b[2] = static_cast<uint8_t>(u >> 16);
    b[3] = static_cast<uint8_t>(u >> 24);
}

// A 16 or 24-bit value from its low bits taken unsigned.
static inline int32_t Signed16(uint32_t u)
{
    return static_cast<int32_t>((u & 0xffff) ^ kSign16) - static_cast<int32_t>(kSign16);
}

static inline int32_t Signed24(uint32_t u)
{
    return static_cast<int32_t>((u & 0xffffff) ^ kSign24) - static_cast<int32_t>(kSign24);
}

// One value times gain, truncated and held within [low, high]; `changed` gathers the bits in
// which a held value differs from its product (two cheap operations a value, where a count
// would take four).
static inline int32_t ScaleValue(int32_t value, double gain, int32_t low, int32_t high,
                                 int32_t& changed)
{
    int32_t product = static_cast<int32_t>(static_cast<double>(value) * gain);
    int32_t kept = SaturateWithin(product, low, high);
    changed |= product ^ kept;
    return kept;
}

// Each slice function levels sample_count samples (at most kSliceValues values): it scales
// them into an array on the stack, works out what was held from the slice's bytes while they
// are still as read, and then stores the results over the slice.
VECTOR_CLONES static Clipping LevelSlice16(uint8_t* slice, SampleLayout layout,
                                           int64_t sample_count, double gain)
{
    const int64_t value_count = sample_count * layout.channels;
    int32_t values[kSliceValues];
    int32_t changed = 0;
    for (int64_t i = 0; i < value_count; i++) {
        values[i] = ScaleValue(Signed16(Load16(slice + 2 * i)), gain, static_cast<int32_t>(kMin16),
                               static_cast<int32_t>(kMax16), changed);
    }
    Clipping clipping =
        changed != 0 ? SliceClipping(slice, layout, sample_count, gain) : Clipping{};
    for (int64_t i = 0; i < value_count; i++) {
        Store16(slice + 2 * i, static_cast<uint32_t>(values[i]));
    }
    return clipping;
}

// 24-bit values are unpacked four at a time, their twelve bytes as three 32-bit words (whole
// words, which the compiler loads and stores as vectors), and the last few values of a slice
// one by one; they are scaled in the array, and packed again alike.
VECTOR_CLONES static Clipping LevelSlice24(uint8_t* slice, SampleLayout layout,
                                           int64_t sample_count, double gain)
{
    constexpr int32_t kLow = static_cast<int32_t>(kMin24);
    constexpr int32_t kHigh = static_cast<int32_t>(kMax24);
    const int64_t value_count = sample_count * layout.channels;
    const int64_t quad_count = value_count / 4;
    int32_t values[kSliceValues];
    int32_t changed = 0;
    for (int64_t q = 0; q < quad_count; q++) {
        const uint8_t* b = slice + 12 * q;
        uint32_t w0 = Load32(b);
        uint32_t w1 = Load32(b + 4);
        uint32_t w2 = Load32(b + 8);
        values[4 * q] = Signed24(w0);
        values[4 * q + 1] = Signed24(w0 >> 24 | w1 << 8);
        values[4 * q + 2] = Signed24(w1 >> 16 | w2 << 16);
        values[4 * q + 3] = Signed24(w2 >> 8);
    }
    for (int64_t i = 4 * quad_count; i < value_count; i++) {
        const uint8_t* b = slice + 3 * i;
        values[i] = Signed24(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16);
    }
    for (int64_t i = 0; i < value_count; i++) {
        values[i] = ScaleValue(values[i], gain, kLow, kHigh, changed);
    }
    Clipping clipping =
        changed != 0 ? SliceClipping(slice, layout, sample_count, gain) : Clipping{};
    for (int64_t q = 0; q < quad_count; q++) {
        uint32_t v0 = static_cast<uint32_t>(values[4 * q]) & 0xffffff;
        uint32_t v1 = static_cast<uint32_t>(values[4 * q + 1]) & 0xffffff;
        uint32_t v2 = static_cast<uint32_t>(values[4 * q + 2]) & 0xffffff;
        uint32_t v3 = static_cast<uint32_t>(values[4 * q + 3]) & 0xffffff;
        uint8_t* b = slice + 12 * q;
        Store32(b, v0 | v1 << 24);
        Store32(b + 4, v1 >> 8 | v2 << 16);
        Store32(b + 8, v2 >> 16 | v3 << 8);
    }
    for (int64_t i = 4 * quad_count; i < value_count; i++) {
        uint32_t u = static_cast<uint32_t>(values[i]);
        slice[3 * i] = static_cast<uint8_t>(u);
        slice[3 * i + 1] = static_cast<uint8_t>(u >> 8);
        slice[3 * i + 2] = static_cast<uint8_t>(u >> 16);
    }
    return clipping;
}

VECTOR_CLONES static Clipping LevelSlice32(uint8_t* slice, SampleLayout layout,
                                           int64_t sample_count, double gain)
{
    constexpr double kLow = static_cast<double>(kMin32);
    constexpr double kHigh = static_cast<double>(kMax32);
    const int64_t value_count = sample_count * layout.channels;
    int32_t values[kSliceValues];
    int32_t changed = 0;
    for (int64_t i = 0; i < value_count; i++) {
        double product = static_cast<double>(static_cast<int32_t>(Load32(slice + 4 * i))) * gain;
        double kept = product < kLow ? kLow : product;
        kept = kept > kHigh ? kHigh : kept;
        changed |= static_cast<int32_t>(kept != product);  // also for a fraction past the end
        values[i] = static_cast<int32_t>(kept);            // in range: truncates toward zero
    }
    Clipping clipping =
        changed != 0 ? SliceClipping(slice, layout, sample_count, gain) : Clipping{};
    for (int64_t i = 0; i < value_count; i++) {
        Store32(slice + 4 * i, static_cast<uint32_t>(values[i]));
    }
    return clipping;
}

// Float: (float)(x * gain), the product formed in double and rounded once to the nearest
// float; NaN, infinities and values beyond full scale go through as IEEE arithmetic gives them.
VECTOR_CLONES static Clipping LevelSliceFloat(uint8_t* slice, SampleLayout layout,
                                              int64_t sample_count, double gain)
{
    const int64_t value_count = sample_count * layout.channels;
    float values[kSliceValues];
    int32_t over = 0;
    for (int64_t i = 0; i < value_count; i++) {
        float value = std::bit_cast<float>(Load32(slice + 4 * i));
        float result = static_cast<float>(static_cast<double>(value) * gain);
        over |= static_cast<int32_t>(std::fabs(result) > 1.0f);
        values[i] = result;
    }
    Clipping clipping = over != 0 ? SliceClipping(slice, layout, sample_count, gain) : Clipping{};
    for (int64_t i = 0; i < value_count; i++) {
        Store32(slice + 4 * i, std::bit_cast<uint32_t>(values[i]));
    }
    return clipping;
}

Clipping ApplyLevel(uint8_t* block, SampleLayout layout, int64_t sample_count, double level_db)
{
    Clipping clipping;
    if (!LayoutSupported(layout) || level_db == 0.0) {
        return clipping;  // unsupported layouts pass unchanged; 0 dB is the identity
    }
    double gain = Gain(level_db);
    if (!(gain >= 0.0 && gain < kMaxLevelGain)) {
        return clipping;  // no task level comes here: "lvl" stays below +24 dB
    }
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t slice_samples = kSliceValues / layout.channels;
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < slice_samples ? sample_count - done : slice_samples;
        uint8_t* slice = block + done * frame_bytes;
        Clipping part;
        if (layout.sample_type == SampleType::kFloat) {
            part = LevelSliceFloat(slice, layout, n, gain);
        } else if (layout.bytes_per_sample == 2) {
            part = LevelSlice16(slice, layout, n, gain);
        } else if (layout.bytes_per_sample == 3) {
            part = LevelSlice24(slice, layout, n, gain);
        } else {
            part = LevelSlice32(slice, layout, n, gain);
        }
        AddClipping(clipping, part);
        done += n;
    }
    return clipping;
}
