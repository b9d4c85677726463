// Broadcast WAV metadata: the bext, cue and LIST/adtl chunks as bytes (layout in metadata.h),
// and the header that places them before the data chunk.

#include "wav/metadata.h"

#include "wav/wav_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// The range a scaled loudness field may hold; Hundredths holds values to it, so a measured level
// never writes 32767, the not-measured value.
constexpr int64_t kMinField16 = -32768;
constexpr int64_t kMaxField16 = 32766;  // 32767 is kBextNotMeasured
constexpr double kHundredths = 100.0;

// Bytes being built.
using Bytes = std::vector<uint8_t>;

// Appends exactly four bytes, so id must have at least four characters; no terminator is written.
void PutId(Bytes& b, const char* id)
{
    // Byte by byte: GCC 12 at -O3 takes a range insert into a vector this young for an overflow.
    for (int i = 0; i < 4; i++) {
        b.push_back(static_cast<uint8_t>(id[i]));
    }
}

// The value is formed in a small buffer and then appended, so the vector grows once per field.
void Put2(Bytes& b, int64_t value)
{
    uint8_t out[2];
    WriteLe2(value, out);
    b.insert(b.end(), out, out + 2);
}

void Put4(Bytes& b, int64_t value)
{
    uint8_t out[4];
    WriteLe4(value, out);
    b.insert(b.end(), out, out + 4);
}

// Callers pass counts of zero or more; PutText's count is never negative because keep never
// exceeds field_bytes.
void PutZeros(Bytes& b, int64_t count_bytes)
{
    b.insert(b.end(), static_cast<size_t>(count_bytes), uint8_t{0});
}

// Text into a field of field_bytes, filled with zero bytes; text too long is cut before the
// first byte that does not fit, and back to the start of a UTF-8 character.
void PutText(Bytes& b, const std::string& text, int64_t field_bytes)
{
    // Example: with a field of 4 bytes, the text "abcé" is 5 bytes, the last two being C3 A9. keep
    // starts at 4, and text[4] is A9, a continuation byte, so keep drops to 3. That writes "abc"
    // and one zero byte.
    size_t keep = text.size();
    if (keep > static_cast<size_t>(field_bytes)) {
        keep = static_cast<size_t>(field_bytes);
        // text[keep] stays inside the text here, since keep is below text.size() in this branch.
        while (keep > 0 && (static_cast<uint8_t>(text[keep]) & 0xC0) == 0x80) {
            keep--;  // text[keep] continues a character: it and its start go
        }
    }
    b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(keep));
    PutZeros(b, field_bytes - static_cast<int64_t>(keep));
}

// A chunk's head for a body that follows; returns where its size field is, to be filled once
// the body is complete by EndChunk, which also pads the body to an even size.
size_t BeginChunk(Bytes& b, const char* id)
{
    PutId(b, id);
    // The offset is taken before the placeholder size, so EndChunk can overwrite those four bytes
    // once the body is known.
    size_t size_at = b.size();
    Put4(b, 0);
    return size_at;
}

void EndChunk(Bytes& b, size_t size_at)
{
    // Counts the bytes after the size field, pad excluded. Example: a "labl" with id 4 and label
    // "ab" plus its zero has a body of 7, so 7 is written and a pad byte follows.
    int64_t body_bytes = static_cast<int64_t>(b.size() - size_at) - 4;
    WriteLe4(body_bytes, b.data() + size_at);
    if (body_bytes % 2 != 0) {
        b.push_back(0);
    }
}

// Example: -23.456 dB gives -2345.6, which rounds to -2346. NaN or an infinity gives
// kBextNotMeasured, and 400 dB gives 40000, held at 32766.
int64_t Hundredths(double level_db)
{
    if (!std::isfinite(level_db)) {
        return kBextNotMeasured;
    }
    double scaled = std::round(level_db * kHundredths);
    if (scaled < static_cast<double>(kMinField16)) {
        return kMinField16;
    }
    if (scaled > static_cast<double>(kMaxField16)) {
        return kMaxField16;
    }
    return static_cast<int64_t>(scaled);  // in range now
}

const char* ModeName(int32_t channels)
{
    // Any count other than 1 or 2, including 0, is named multichannel.
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : "multichannel";
}

}  // namespace

LoudnessResult UnmeasuredLoudness()
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0};
}

std::string CodingHistoryRow(const AudioFormat& format, const std::string& text)
{
    std::string name = text;
    // Rows end with CR LF, so a line break inside a name would end its row early.
    for (char& c : name) {
        c = c == '\r' || c == '\n' ? ' ' : c;
    }
    return "A=PCM,F=" + std::to_string(format.sample_rate) +
           ",W=" + std::to_string(format.bits_per_sample) + ",M=" + ModeName(format.channels) +
           ",T=" + name + "\r\n";
}

void BextLoudnessBytes(const LoudnessResult& loudness, uint8_t* out)
{
    // The same order as the five fields at kBextLoudnessAt.
    const double levels[] = {loudness.integrated_lufs, loudness.range_lu, loudness.true_peak_dbtp,
                             loudness.max_momentary_lufs, loudness.max_short_term_lufs};
    static_assert(sizeof levels / sizeof levels[0] * 2 == kBextLoudnessBytes);
    for (size_t i = 0; i < sizeof levels / sizeof levels[0]; i++) {
        WriteLe2(Hundredths(levels[i]), out + 2 * i);
    }
}

bool BextChunk(const BextFields& fields, std::vector<uint8_t>* chunk)
{
    // Cleared first, so a refusal leaves the chunk empty.
    chunk->clear();
    if (fields.time_reference_samples < 0) {
        return false;
    }
    Bytes& b = *chunk;
    size_t size_at = BeginChunk(b, "bext");
    PutText(b, fields.description, kBextDescriptionBytes);
    PutText(b, fields.originator, kBextOriginatorBytes);
    PutText(b, fields.originator_reference, kBextOriginatorReferenceBytes);
    PutText(b, fields.origination_date, kBextOriginationDateBytes);
    PutText(b, fields.origination_time, kBextOriginationTimeBytes);
    // Checked as not negative above, so the split into low and high 32 bits keeps the value whole.
    uint64_t time_reference = static_cast<uint64_t>(fields.time_reference_samples);
    Put4(b, static_cast<int64_t>(time_reference & 0xFFFFFFFF));
    Put4(b, static_cast<int64_t>(time_reference >> 32));
    Put2(b, kBextVersion);
    PutZeros(b, kBextUmidBytes);
    uint8_t loudness[kBextLoudnessBytes];
    BextLoudnessBytes(fields.loudness, loudness);
    b.insert(b.end(), loudness, loudness + kBextLoudnessBytes);
    PutZeros(b, kBextReservedBytes);
    // Points into fields.sources. A repeated name writes no second row, and the first occurrence's
    // format is the one kept.
    std::vector<const std::string*> written;
    for (const BextSource& source : fields.sources) {
        bool seen = false;
        for (const std::string* name : written) {
            seen = seen || *name == source.name;
        }
        if (!seen) {
            written.push_back(&source.name);
            std::string row = CodingHistoryRow(source.format, source.name);
            b.insert(b.end(), row.begin(), row.end());
        }
    }
    std::string own = CodingHistoryRow(fields.programme, kCodingHistoryTool);
    b.insert(b.end(), own.begin(), own.end());
    EndChunk(b, size_at);
    return true;
}

// Every marker is checked before any byte is written, so a refusal leaves *chunks empty.
bool MarkerChunks(const std::vector<Marker>& markers, std::vector<uint8_t>* chunks)
{
    chunks->clear();
    for (const Marker& marker : markers) {
        if (marker.sample < 0 || marker.sample > kMaxCueSample) {
            return false;
        }
    }
    Bytes& b = *chunks;
    size_t cue_size_at = BeginChunk(b, "cue ");
    Put4(b, static_cast<int64_t>(markers.size()));
    int64_t id = 1;
    for (const Marker& marker : markers) {
        Put4(b, id++);
        Put4(b, marker.sample);  // position: the play order, here the sample
        PutId(b, "data");
        Put4(b, 0);  // chunk start
        Put4(b, 0);  // block start
        Put4(b, marker.sample);
    }
    EndChunk(b, cue_size_at);
    size_t list_size_at = BeginChunk(b, "LIST");
    PutId(b, "adtl");
    // The labl ids restart at 1, so each label matches its cue point by position in the markers.
    id = 1;
    for (const Marker& marker : markers) {
        size_t labl_size_at = BeginChunk(b, "labl");
        Put4(b, id++);
        b.insert(b.end(), marker.label.begin(), marker.label.end());
        b.push_back(0);
        EndChunk(b, labl_size_at);
    }
    EndChunk(b, list_size_at);
    return true;
}

bool BuildMetadata(const Metadata& metadata, MetadataChunks* chunks)
{
    chunks->bytes.clear();
    chunks->bext_at = -1;
    if (metadata.broadcast) {
        if (!BextChunk(metadata.bext, &chunks->bytes)) {
            return false;
        }
        chunks->bext_at = 0;
    }
    if (!metadata.markers.empty()) {
        Bytes markers;
        if (!MarkerChunks(metadata.markers, &markers)) {
            // The bext bytes are dropped too, so a refusal leaves nothing half built.
            chunks->bytes.clear();
            chunks->bext_at = -1;
            return false;
        }
        chunks->bytes.insert(chunks->bytes.end(), markers.begin(), markers.end());
    }
    return true;
}

int64_t WriteHeaderWith(FILE* file, const char* name, const AudioFormat& format,
                        int64_t sample_count, const MetadataChunks& chunks)
{
    HeaderWithChunks header = HeaderWith(format, sample_count, chunks.bytes);
    WriteAt(file, name, 0, header.bytes.data(), static_cast<int64_t>(header.bytes.size()));
    if (chunks.bext_at < 0) {
        return -1;
    }
    // chunks_at is where the data chunk's head stood. Example: for stereo PCM without RF64 the
    // chunks start at 36, and since bext_at is 0, the fields sit at 36 + 8 + 412 = 456.
    return header.chunks_at + chunks.bext_at + kChunkHeadBytes + kBextLoudnessAt;
}

void PatchBextLoudness(FILE* file, const char* name, int64_t loudness_at,
                       const LoudnessResult& loudness)
{
    uint8_t fields[kBextLoudnessBytes];
    // The same encoding BextChunk wrote, so a patch replaces only these ten bytes.
    BextLoudnessBytes(loudness, fields);
    WriteAt(file, name, loudness_at, fields, kBextLoudnessBytes);
}
