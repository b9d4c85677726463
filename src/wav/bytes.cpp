// Little-endian numbers in header bytes: the one place that turns bytes into numbers and
// numbers into bytes.

#include "wav/wav_internal.h"

#include <cstdint>

int64_t ReadLe2(const uint8_t* b)
{
    return b[0] + 256 * int64_t{b[1]};
}

int64_t ReadLe4Unsigned(const uint8_t* b)
{
    return b[0] + 256 * (b[1] + 256 * (b[2] + int64_t{256} * b[3]));
}

int64_t ReadLe4(const uint8_t* b)
{
    int64_t u = ReadLe4Unsigned(b);
    return u < 0x80000000 ? u : u - 0x100000000;  // taken as signed 32-bit
}

int64_t ReadLe8(const uint8_t* b)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; i--) {
        u = u << 8 | b[i];
    }
    return static_cast<int64_t>(u);  // taken as signed 64-bit (two's complement)
}

static void WriteLe(int64_t value, uint8_t* out, int byte_count)
{
    uint64_t u = static_cast<uint64_t>(value);  // keep the low bits
    for (int i = 0; i < byte_count; i++) {
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

void WriteLe2(int64_t value, uint8_t* out)
{
    WriteLe(value, out, 2);
}

void WriteLe4(int64_t value, uint8_t* out)
{
    WriteLe(value, out, 4);
}

void WriteLe8(int64_t value, uint8_t* out)
{
    WriteLe(value, out, 8);
}
