// WAV header writer: the header for a format and a length, canonical 44 bytes for integer PCM
// with one or two channels, with a fact chunk for float, WAVE_FORMAT_EXTENSIBLE for more
// channels, and RF64 when the sizes do not fit 32 bits.

#include "wav/wav_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // FailFile
#include "wav/metadata.h"

namespace
{

// The canonical header, all numbers little-endian:
//   0 "RIFF"   4 data size + 36   8 "WAVE"   12 "fmt "   16 16 (format chunk size)
//  20 format code 1 (2 bytes)     22 channels (2)        24 sample rate
//  28 byte rate                   32 block align (2)     34 bits per sample (2)
//  36 "data"  40 data size in bytes
// The others insert chunks or fields (HeaderBytes in wav_internal.h):
//   float:       fmt body 18 bytes: ... bits, cbSize 0 (2); "fact" 4: the length in samples
//   extensible:  fmt body 40 bytes: ... bits, cbSize 22 (2), valid bits (2), channel mask (4),
//                sub-format GUID (16)
//   RF64:        "RF64" 0xFFFFFFFF "WAVE" "ds64" 28: RIFF size (8), data size (8),
//                length (8), table length 0 (4); then as above with 0xFFFFFFFF for the data
//                size and the fact chunk's length
constexpr int64_t kPlainFmtBody = 16;
constexpr int64_t kFloatFmtBody = 18;
constexpr int64_t kExtensibleFmtBody = 40;
constexpr int64_t kExtensionBytes = 22;  // cbSize of the extensible format
constexpr int64_t kFactBody = 4;
constexpr int32_t kMaxPlainChannels = 2;  // more take the extensible format chunk
constexpr int64_t kRiffHeadBytes = 12;    // "RIFF", its size and "WAVE"

// What a format and a length make of the header.
struct HeaderPlan {
    int64_t fmt_body;      // bytes of the format chunk's body
    bool fact;             // float data carries a fact chunk
    bool rf64;             // sizes past 32 bits
    uint64_t data_bytes;   // of the audio
    int64_t header_bytes;  // before the audio
};

// extra_bytes: chunks placed between the fmt (and fact) chunk and the data chunk.
HeaderPlan PlanHeader(const AudioFormat& format, int64_t sample_count, int64_t extra_bytes = 0)
{
    HeaderPlan plan{};
    bool extensible = format.channels > kMaxPlainChannels;
    plan.fact = format.sample_type == SampleType::kFloat;
    plan.fmt_body = extensible ? kExtensibleFmtBody : plan.fact ? kFloatFmtBody : kPlainFmtBody;
    // Formed in 32 bits as the size fields hold it, then widened: any length, no overflow.
    uint32_t bytes = static_cast<uint32_t>(format.bits_per_sample) >> 3;  // of one sample value
    plan.data_bytes = uint64_t{bytes * static_cast<uint32_t>(format.channels)} *
                      static_cast<uint64_t>(sample_count);
    int64_t chunks = kRiffHeadBytes + kChunkHeadBytes + plan.fmt_body +
                     (plan.fact ? kChunkHeadBytes + kFactBody : 0) + extra_bytes + kChunkHeadBytes;
    uint64_t riff_bytes = static_cast<uint64_t>(chunks - kChunkHeadBytes) + plan.data_bytes;
    plan.rf64 = riff_bytes > static_cast<uint64_t>(kMaxRiffBytes);
    plan.header_bytes = chunks + (plan.rf64 ? kChunkHeadBytes + kDs64BodyBytes : 0);
    return plan;
}

// A header being written: its bytes and how many there are so far.
struct HeaderOut {
    uint8_t bytes[kMaxHeaderBytes];
    int64_t length;
};

void PutId(HeaderOut& h, const char* id)
{
    std::memcpy(h.bytes + h.length, id, 4);
    h.length += 4;
}

void Put2(HeaderOut& h, int64_t value)
{
    WriteLe2(value, h.bytes + h.length);
    h.length += 2;
}

void Put4(HeaderOut& h, int64_t value)
{
    WriteLe4(value, h.bytes + h.length);
    h.length += 4;
}

void Put8(HeaderOut& h, int64_t value)
{
    WriteLe8(value, h.bytes + h.length);
    h.length += 8;
}

// Forms the header. The byte rate and the block align are formed in 32 bits as the fields
// keep them (bits / 8 for the byte rate, bits x channels / 8 for the block align). The sizes
// count extra_bytes of chunks the caller places before the data chunk's head.
void FillHeader(HeaderOut& h, const AudioFormat& format, int64_t sample_count,
                int64_t extra_bytes = 0)
{
    const HeaderPlan plan = PlanHeader(format, sample_count, extra_bytes);
    const int32_t bits = format.bits_per_sample;
    uint32_t bytes = static_cast<uint32_t>(bits) >> 3;
    uint32_t channel_count = static_cast<uint32_t>(format.channels);
    uint32_t byte_rate = bytes * static_cast<uint32_t>(format.sample_rate) * channel_count;
    uint32_t block_align = (static_cast<uint32_t>(bits) * channel_count) >> 3;
    const int64_t data_bytes = static_cast<int64_t>(plan.data_bytes);  // below 2^62 for a plan
    const int64_t riff_bytes = plan.header_bytes - kChunkHeadBytes + data_bytes;
    const bool is_float = format.sample_type == SampleType::kFloat;

    h.length = 0;
    PutId(h, plan.rf64 ? "RF64" : "RIFF");
    Put4(h, plan.rf64 ? kSizeToEnd : riff_bytes);
    PutId(h, "WAVE");
    if (plan.rf64) {
        PutId(h, "ds64");
        Put4(h, kDs64BodyBytes);
        Put8(h, riff_bytes);
        Put8(h, data_bytes);
        Put8(h, sample_count);
        Put4(h, 0);  // no table of other chunks' sizes
    }
    PutId(h, "fmt ");
    Put4(h, plan.fmt_body);
    Put2(h, plan.fmt_body == kExtensibleFmtBody ? kFormatExtensible
            : is_float                          ? kFormatFloat
                                                : kFormatPcm);
    Put2(h, format.channels);
    Put4(h, format.sample_rate);
    Put4(h, byte_rate);
    Put2(h, block_align);
    Put2(h, bits);
    if (plan.fmt_body == kFloatFmtBody) {
        Put2(h, 0);  // cbSize: no extension
    } else if (plan.fmt_body == kExtensibleFmtBody) {
        Put2(h, kExtensionBytes);
        Put2(h, bits);  // valid bits: all of them
        Put4(h, format.channel_mask);
        Put2(h, is_float ? kFormatFloat : kFormatPcm);  // the GUID: its code, then the rest
        std::memcpy(h.bytes + h.length, kSubFormatGuidTail, sizeof kSubFormatGuidTail);
        h.length += static_cast<int64_t>(sizeof kSubFormatGuidTail);
    }
    if (plan.fact) {
        PutId(h, "fact");
        Put4(h, kFactBody);
        Put4(h, plan.rf64 ? kSizeToEnd : sample_count);
    }
    PutId(h, "data");
    Put4(h, plan.rf64 ? kSizeToEnd : data_bytes);
}

}  // namespace

int64_t HeaderBytes(const AudioFormat& format, int64_t sample_count)
{
    return PlanHeader(format, sample_count).header_bytes;
}

void WriteHeader(FILE* file, const char* name, const AudioFormat& format, int64_t sample_count)
{
    HeaderOut header;
    FillHeader(header, format, sample_count);
    WriteAt(file, name, 0, header.bytes, header.length);
}

int64_t HeaderBytesWith(const AudioFormat& format, int64_t sample_count, int64_t chunk_bytes)
{
    return PlanHeader(format, sample_count, chunk_bytes).header_bytes;
}

HeaderWithChunks HeaderWith(const AudioFormat& format, int64_t sample_count,
                            const std::vector<uint8_t>& chunks)
{
    HeaderOut plain;
    const int64_t chunk_bytes = static_cast<int64_t>(chunks.size());
    FillHeader(plain, format, sample_count, chunk_bytes);
    HeaderWithChunks header;
    header.chunks_at = plain.length - kChunkHeadBytes;  // where the data chunk's head stood
    header.bytes.assign(plain.bytes, plain.bytes + header.chunks_at);
    header.bytes.insert(header.bytes.end(), chunks.begin(), chunks.end());
    header.bytes.insert(header.bytes.end(), plain.bytes + header.chunks_at,
                        plain.bytes + plain.length);
    return header;
}
