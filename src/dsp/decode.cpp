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

bool LayoutSupported(SampleLayout layout)
{
    bool width_ok = layout.bytes_per_sample == 2 || layout.bytes_per_sample == 3;
    bool channels_ok = layout.channels >= 1 && layout.channels <= kMaxChannels;
    return width_ok && channels_ok;
}

void DecodeBlock(const uint8_t* block, int64_t* values, SampleLayout layout, int64_t sample_count)
{
    if (!LayoutSupported(layout) || sample_count <= 0) {
        return;
    }
    int64_t value_count = sample_count * layout.channels;
    if (layout.bytes_per_sample == 3) {
        for (int64_t i = 0; i < value_count; i++) {
            values[i] = Value24(block + 3 * i);
        }
    } else {
        for (int64_t i = 0; i < value_count; i++) {
            values[i] = Value16(block + 2 * i);
        }
    }
}
