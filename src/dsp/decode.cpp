// Sample decoding: blocks of 16-bit or 24-bit sample bytes, low byte first, into working
// values on the 24-bit scale (16-bit values times 256).

#include "dsp/dsp.h"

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

void CHAR_TO_NUM32(const uint8_t* block, int64_t* values, int32_t bytes_per_sample,
                   int64_t sample_count)
{
    if (bytes_per_sample == 3) {
        for (int64_t i = 0; i < sample_count; i++) {
            values[i] = Value24(block + 3 * i);
        }
    } else if (bytes_per_sample == 2) {
        for (int64_t i = 0; i < sample_count; i++) {
            values[i] = Value16(block + 2 * i);
        }
    }
}

void CHAR_TO_NUM32_STEREO(const uint8_t* block, int64_t* left, int64_t* right,
                          int32_t bytes_per_sample, int64_t sample_count)
{
    if (bytes_per_sample == 3) {
        for (int64_t i = 0; i < sample_count; i++) {
            left[i] = Value24(block + 6 * i);
            right[i] = Value24(block + 6 * i + 3);
        }
    } else if (bytes_per_sample == 2) {
        for (int64_t i = 0; i < sample_count; i++) {
            left[i] = Value16(block + 4 * i);
            right[i] = Value16(block + 4 * i + 2);
        }
    }
}
