// Sample encoding: values on the 16-bit or 24-bit scale into sample bytes, low byte first,
// interleaved as given. Each value keeps its low 16 or 24 bits; callers hand over values
// that are already within the format's range.

#include "dsp/dsp.h"

#include <cstdint>

static inline void Put16(int64_t value, uint8_t* out)
{
    uint64_t u = static_cast<uint64_t>(value);  // two's complement, low 16 bits kept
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

void EncodeBlock(const int64_t* values, uint8_t* block, SampleLayout layout, int64_t sample_count)
{
    if (!LayoutSupported(layout) || sample_count <= 0) {
        return;
    }
    int64_t value_count = sample_count * layout.channels;
    if (layout.bytes_per_sample == 3) {
        for (int64_t i = 0; i < value_count; i++) {
            Put24(values[i], block + 3 * i);
        }
    } else {
        for (int64_t i = 0; i < value_count; i++) {
            Put16(values[i], block + 2 * i);
        }
    }
}
