// Source attributes reader: one source's format from its format chunk, and where its audio
// lies and how many samples it holds.

#include "wav/wav_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // FailFile

namespace
{
// The fields read from the format chunk, counted from its tag.
struct FmtFields {
    int64_t code;  // kFormatPcm or kFormatFloat (also as an extensible sub-format), else as read
    int64_t channels;
    int64_t rate;
    int64_t bits;
    int64_t channel_mask;  // extensible only; else 0
};
}  // namespace

// The format code an extensible chunk's sub-format GUID stands for: kFormatPcm or
// kFormatFloat when the whole GUID is theirs, else kFormatExtensible (not understood).
static int64_t SubFormat(const uint8_t* guid)
{
    int64_t code = ReadLe2(guid);
    bool known_code = code == kFormatPcm || code == kFormatFloat;
    bool known_tail = std::memcmp(guid + 2, kSubFormatGuidTail, sizeof kSubFormatGuidTail) == 0;
    return known_code && known_tail ? code : kFormatExtensible;
}

// Reads the format at fmt_at, whose chunk ends at fmt_end (exclusive). Returns false when
// the chunk is too short for a field it reads or leaves no whole byte per sample value.
// Owns nothing.
static bool ReadFormat(FILE* file, int64_t fmt_at, int64_t fmt_end, FmtFields* format)
{
    uint8_t fmt[kFmtExtensibleBytes];
    int64_t got = ReadAt(file, fmt_at, fmt, kFmtExtensibleBytes);
    if (got > fmt_end - fmt_at) {
        got = fmt_end - fmt_at;
    }
    if (got < kFmtPlainBytes) {
        return false;
    }
    format->code = ReadLe2(fmt + kFmtCodeAt);
    format->channel_mask = 0;
    if (format->code == kFormatExtensible) {
        if (got < kFmtExtensibleBytes) {
            return false;
        }
        format->code = SubFormat(fmt + kFmtSubFormatAt);
        format->channel_mask = ReadLe4Unsigned(fmt + kFmtChannelMaskAt);
    }
    format->channels = ReadLe2(fmt + kFmtChannelsAt);
    format->rate = ReadLe4(fmt + kFmtRateAt);
    format->bits = ReadLe2(fmt + kFmtBitsAt);
    return format->channels > 0 && format->bits >= kMinBits;
}

// Finds and reads the format and the audio (in *found). Returns false, the failure in *failure,
// when either cannot be found; true on a read error, which the caller tells by ferror. Owns
// nothing.
static bool ReadSource(FILE* file, FmtFields* format, ChunkWalk* found, FileFailure* failure)
{
    ChunkWalk& chunks = *found;
    FindChunks(file, &chunks);
    int64_t file_bytes = SizeOf(file);
    if (std::ferror(file) != 0) {
        return true;  // reported by the caller
    }
    int64_t fmt_end = chunks.fmt_at + kChunkHeadBytes + chunks.fmt_bytes;
    if (chunks.fmt_at < 0 ||
        !ReadFormat(file, chunks.fmt_at, fmt_end < file_bytes ? fmt_end : file_bytes, format)) {
        *failure = FileFailure::kNoFormatChunk;
        return false;
    }
    if (chunks.audio.data_start < 0) {
        *failure = FileFailure::kNoDataChunk;
        return false;
    }
    return true;
}

SourceFormat ReadSourceFormat(const char* source_path)
{
    if (IsNamedPipe(source_path)) {
        FailFile(FileFailure::kRead, source_path);
    }
    FILE* file = std::fopen(source_path, "rb");
    if (file == nullptr) {
        FailFile(FileFailure::kNoSource, source_path);
    }
    FmtFields format{};
    ChunkWalk chunks{};
    FileFailure failure = FileFailure::kRead;
    FileIdentity identity;
    // The identity of the file read here, taken from the open file itself: whatever is put
    // at the name later is told apart from it.
    bool found =
        IdentityOf(fileno(file), &identity) && ReadSource(file, &format, &chunks, &failure);
    bool read_error = std::ferror(file) != 0 || identity.size_bytes < 0;
    CloseFile(file, source_path);
    if (read_error) {
        FailFile(FileFailure::kRead, source_path);
    }
    if (!found) {
        FailFile(failure, source_path);
    }
    SourceFormat source{};
    source.format.channels = static_cast<int32_t>(format.channels);     // 1 .. 65535
    source.format.bits_per_sample = static_cast<int32_t>(format.bits);  // 8 .. 65535
    source.format.sample_rate = static_cast<int32_t>(format.rate);      // signed 32-bit
    source.format.sample_type =
        format.code == kFormatFloat ? SampleType::kFloat : SampleType::kInteger;
    source.format.channel_mask = format.channel_mask;
    source.format_code = static_cast<int32_t>(format.code);
    source.audio = chunks.audio;
    source.source_samples = chunks.audio.data_bytes / (format.bits / 8 * format.channels);
    source.finding = chunks.finding;
    source.identity = identity;
    if (chunks.audio.declared_bytes >= 0) {
        source.declared_samples = chunks.audio.declared_bytes / (format.bits / 8 * format.channels);
    }
    return source;
}
