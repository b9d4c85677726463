// Sample encoding: values on the 16-bit or 24-bit scale into sample bytes, low byte first,
// left before right. Each value keeps its low 16 or 24 bits; callers hand over values that
// are already within the format's range.

#include "dsp/dsp.h"

#include <cstdint>

static inline void Put16(int32_t value, uint8_t* out)
{
    uint32_t u = static_cast<uint32_t>(value);  // two's complement, low 16 bits kept
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
}

static inline void Put24(int64_t value, uint8_t* out)
{
    uint64_t u = static_cast<uint64_t>(value);  // two's complement, low 24 bits kept
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
    out[2] = static_cast<uint8_t>(u >> 16);
}

void NUM16MONO_TO_CHAR(const int32_t* values, uint8_t* block, int64_t sample_count)
{
    for (int64_t i = 0; i < sample_count; i++) {
        Put16(values[i], block + 2 * i);
    }
}

void NUM24MONO_TO_CHAR(const int64_t* values, uint8_t* block, int64_t sample_count)
{
    for (int64_t i = 0; i < sample_count; i++) {
        Put24(values[i], block + 3 * i);
    }
}

void NUM16STER_TO_CHAR(const int32_t* left, const int32_t* right, uint8_t* block,
                       int64_t sample_count)
{
    for (int64_t i = 0; i < sample_count; i++) {
        Put16(left[i], block + 4 * i);
        Put16(right[i], block + 4 * i + 2);
    }
}

void NUM24STER_TO_CHAR(const int64_t* left, const int64_t* right, uint8_t* block,
                       int64_t sample_count)
{
    for (int64_t i = 0; i < sample_count; i++) {
        Put24(left[i], block + 6 * i);
        Put24(right[i], block + 6 * i + 3);
    }
}
