// Sample encoding: values on the 16, 24 or 32-bit scale into integer sample bytes, low byte
// first, and doubles into 32-bit floats, interleaved as given. Each integer keeps its low 16,
// 24 or 32 bits; callers hand over values that are already within the format's range.

#include "dsp/dsp.h"

#include <bit>
#include <cstdint>

// The low `width` bytes of a value's two's complement, low byte first.
static inline void PutLow(int64_t value, uint8_t* out, int width)
{
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < width; i++) {
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

void EncodeBlock(const int64_t* values, uint8_t* block, SampleLayout layout, int64_t sample_count)
{
    if (!LayoutSupported(layout) || layout.sample_type != SampleType::kInteger ||
        sample_count <= 0) {
        return;
    }
    const int width = layout.bytes_per_sample;
    int64_t value_count = sample_count * layout.channels;
    for (int64_t i = 0; i < value_count; i++) {
        PutLow(values[i], block + width * i, width);
    }
}

void EncodeFloatBlock(const double* values, uint8_t* block, SampleLayout layout,
                      int64_t sample_count)
{
    if (!LayoutSupported(layout) || layout.sample_type != SampleType::kFloat || sample_count <= 0) {
        return;
    }
    int64_t value_count = sample_count * layout.channels;
    for (int64_t i = 0; i < value_count; i++) {
        // Rounded to nearest; a double beyond the float range becomes an infinity.
        uint32_t u = std::bit_cast<uint32_t>(static_cast<float>(values[i]));
        PutLow(u, block + 4 * i, 4);
    }
}
