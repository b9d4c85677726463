// WAV header writer: the canonical 44-byte integer PCM header for a format and a length.

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // Fail, kExitWav

// The header, all numbers little-endian:
//   0 "RIFF"   4 data size + 36   8 "WAVE"   12 "fmt "   16 16 (format chunk size)
//  20 format code 1 (2 bytes)     22 channels (2)        24 sample rate
//  28 byte rate                   32 block align (2)     34 bits per sample (2)
//  36 "data"  40 data size in bytes
constexpr int64_t kFmtBodyBytes = 16;
constexpr int64_t kRiffSizeBeyondData = kHeaderBytes - kChunkHeadBytes;  // 36

// Forms the header. The sizes and the byte rate are formed modulo 2^32 as the fields keep
// only their low 32 bits; unsigned arithmetic keeps any length free of overflow.
static void FillHeader(uint8_t* h, const AudioFormat& format, int64_t sample_count)
{
    const int32_t bits = format.bits_per_sample;
    uint32_t bytes = static_cast<uint32_t>(bits) >> 3;  // of one sample value
    uint32_t channel_count = static_cast<uint32_t>(format.channels);
    uint32_t byte_rate = bytes * static_cast<uint32_t>(format.sample_rate) * channel_count;
    uint32_t block_align = (static_cast<uint32_t>(bits) * channel_count) >> 3;
    uint64_t data_bytes = uint64_t{bytes * channel_count} * static_cast<uint64_t>(sample_count);

    std::memcpy(h + 0, "RIFF", 4);
    Decon4(static_cast<int64_t>(data_bytes + kRiffSizeBeyondData), h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Decon4(kFmtBodyBytes, h + 16);
    Decon2(kFormatPcm, h + 20);
    Decon2(format.channels, h + 22);
    Decon4(format.sample_rate, h + 24);
    Decon4(byte_rate, h + 28);
    Decon2(block_align, h + 32);
    Decon2(bits, h + 34);
    std::memcpy(h + 36, "data", 4);
    Decon4(static_cast<int64_t>(data_bytes), h + 40);
}

void WriteHeader(FILE* file, const char* name, const AudioFormat& format, int64_t sample_count)
{
    uint8_t header[kHeaderBytes];
    FillHeader(header, format, sample_count);
    WriteAt(file, name, 0, header, kHeaderBytes);
}

void MakeHeader(const char* path, const AudioFormat& format, int64_t sample_count)
{
    FILE* file = OpenFile(path, "wb");
    WriteHeader(file, path, format, sample_count);
    CloseFile(file, path);
}
