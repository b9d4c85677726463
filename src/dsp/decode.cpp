// Sample decoding: blocks of 16, 24 or 32-bit integer sample bytes, low byte first, into
// working values (16-bit values times 256), and blocks of 32-bit floats into doubles.

#include "dsp/dsp.h"

#include <bit>
#include <cstdint>

// One 24-bit value from its three bytes: low and middle unsigned, high signed.
static inline int64_t Value24(const uint8_t* b)
{
    int64_t high = b[2] < 0x80 ? b[2] : b[2] - 0x100;
    return b[0] + 256 * (b[1] + int64_t{256} * high);
}

// One 16-bit value from its two bytes, times 256.
static inline int64_t Value16(const uint8_t* b)
{
    int64_t high = b[1] < 0x80 ? b[1] : b[1] - 0x100;
    return 256 * (b[0] + 256 * high);
}

// One 32-bit value from its four bytes, the highest signed.
static inline int64_t Value32(const uint8_t* b)
{
    int64_t high = b[3] < 0x80 ? b[3] : b[3] - 0x100;
    return b[0] + 256 * (b[1] + 256 * (b[2] + int64_t{256} * high));
}

// One float from its four bytes, widened to double (exactly: every float is a double).
static inline double ValueFloat(const uint8_t* b)
{
    uint32_t u = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return static_cast<double>(std::bit_cast<float>(u));
}

bool LayoutSupported(SampleLayout layout)
{
    bool width_ok = layout.sample_type == SampleType::kFloat
                        ? layout.bytes_per_sample == 4
                        : layout.bytes_per_sample >= 2 && layout.bytes_per_sample <= 4;
    bool channels_ok = layout.channels >= 1 && layout.channels <= kMaxChannels;
    return width_ok && channels_ok;
}

void DecodeBlock(const uint8_t* block, int64_t* values, SampleLayout layout, int64_t sample_count)
{
    if (!LayoutSupported(layout) || layout.sample_type != SampleType::kInteger ||
        sample_count <= 0) {
        return;
    }
    int64_t value_count = sample_count * layout.channels;
    if (layout.bytes_per_sample == 4) {
        for (int64_t i = 0; i < value_count; i++) {
            values[i] = Value32(block + 4 * i);
        }
    } else if (layout.bytes_per_sample == 3) {
        for (int64_t i = 0; i < value_count; i++) {
            values[i] = Value24(block + 3 * i);
        }
    } else {
        for (int64_t i = 0; i < value_count; i++) {
            values[i] = Value16(block + 2 * i);
        }
    }
}

void DecodeFloatBlock(const uint8_t* block, double* values, SampleLayout layout,
                      int64_t sample_count)
{
    if (!LayoutSupported(layout) || layout.sample_type != SampleType::kFloat || sample_count <= 0) {
        return;
    }
    int64_t value_count = sample_count * layout.channels;
    for (int64_t i = 0; i < value_count; i++) {
        values[i] = ValueFloat(block + 4 * i);
    }
}
