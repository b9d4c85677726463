// Little-endian numbers in header bytes: the one place that turns bytes into numbers and
// numbers into bytes.

#include "wav/wav.h"

#include <cstdint>

int64_t Assem2(const uint8_t* b)
{
    return b[0] + 256 * int64_t{b[1]};
}

int64_t Assem4Unsigned(const uint8_t* b)
{
    return b[0] + 256 * (b[1] + 256 * (b[2] + int64_t{256} * b[3]));
}

int64_t Assem4(const uint8_t* b)
{
    int64_t u = Assem4Unsigned(b);
    return u < 0x80000000 ? u : u - 0x100000000;  // taken as signed 32-bit
}

int64_t Assem8(const uint8_t* b)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; i--) {
        u = u << 8 | b[i];
    }
    return static_cast<int64_t>(u);  // taken as signed 64-bit (two's complement)
}

static void Decon(int64_t value, uint8_t* out, int byte_count)
{
    uint64_t u = static_cast<uint64_t>(value);  // keep the low bits
    for (int i = 0; i < byte_count; i++) {
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

void Decon2(int64_t value, uint8_t* out)
{
    Decon(value, out, 2);
}

void Decon4(int64_t value, uint8_t* out)
{
    Decon(value, out, 4);
}

void Decon8(int64_t value, uint8_t* out)
{
    Decon(value, out, 8);
}
