// Finding the parts of a WAV file: the chunk walk of a RIFF/WAVE file with the scan that takes
// over where the walk cannot pass a chunk, and the window scan for files that are not RIFF
// (units: bytes from the start of the file).

#include "wav/wav_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

static bool IdIs(const uint8_t* bytes, const char* id)
{
    return std::memcmp(bytes, id, 4) == 0;
}

int64_t FindChunk(FILE* file, const char* tag)
{
    int64_t tag_bytes = static_cast<int64_t>(std::strlen(tag));
    if (tag_bytes < 1 || tag_bytes > kScanTagMaxBytes) {
        return -1;
    }
    // The whole window at once: the same answer as a seek and a read at every offset.
    uint8_t window[kScanWindowBytes];
    int64_t got = ReadAt(file, 0, window, kScanWindowBytes);
    for (int64_t at = kScanFirstAt; at <= kScanLastAt && at + tag_bytes <= got; at += kScanStep) {
        if (std::memcmp(window + at, tag, static_cast<size_t>(tag_bytes)) == 0) {
            return at;
        }
    }
    return -1;
}

// A chunk id as writers make them: four letters, digits or blanks.
static bool PlausibleId(const uint8_t* id)
{
    for (int i = 0; i < 4; i++) {
        uint8_t c = id[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != ' ') {
            return false;
        }
    }
    return true;
}

// Chunk ids that WAV writers put in a file. Where an odd body's pad byte is missing and both
// the padded and the unpadded position hold a plausible chunk head, the one with a known id
// is the chunk: the other is a slice of it read one byte off ("ata " inside "data").
constexpr const char* kKnownChunkIds[] = {
    "fmt ", "data", "fact", "LIST", "JUNK", "junk", "bext", "cue ", "ds64", "PEAK",
    "iXML", "smpl", "inst", "id3 ", "ID3 ", "acid", "cart", "axml", "umid", "minf",
    "elm1", "regn", "levl", "plst", "labl", "note", "ltxt", "FLLR", "PAD ", "filr",
    "chna", "dbmd", "afsp", "DISP", "MD5 ", "wavl", "slnt", "ResU", "SyLp", "olym",
};

static bool KnownId(const uint8_t* id)
{
    for (const char* known : kKnownChunkIds) {
        if (IdIs(id, known)) {
            return true;
        }
    }
    return false;
}

// What stands at `at`: whether it is a plausible chunk head (a plausible id and a body that
// fits the file; a data chunk's 0xFFFFFFFF, "to the end", fits any file) and whether its id
// is a known one.
struct HeadCheck {
    bool plausible = false;
    bool known = false;
};

static HeadCheck CheckHeadAt(FILE* file, int64_t at, int64_t file_bytes)
{
    uint8_t head[kChunkHeadBytes];
    if (at < 0 || at > file_bytes - kChunkHeadBytes ||
        ReadAt(file, at, head, kChunkHeadBytes) != kChunkHeadBytes || !PlausibleId(head)) {
        return {};
    }
    int64_t body_bytes = ReadLe4Unsigned(head + 4);
    bool fits = body_bytes <= file_bytes - (at + kChunkHeadBytes) ||
                (IdIs(head, "data") && body_bytes == kSizeToEnd);
    return {.plausible = fits, .known = fits && KnownId(head)};
}

// Where the chunk after a body of body_bytes ending at body_end begins. An odd body is
// followed by a pad byte, but some writers leave it out: the unpadded position is taken when
// the padded one holds no plausible chunk head and the unpadded one does, or the file ends
// there; and when both hold one, when only the unpadded one's id is known.
static int64_t NextChunkAt(FILE* file, int64_t body_end, int64_t body_bytes, int64_t file_bytes)
{
    if (body_bytes % 2 == 0) {
        return body_end;
    }
    if (body_end == file_bytes) {
        return body_end;  // the unpadded end; the padded one lies past the file
    }
    HeadCheck unpadded = CheckHeadAt(file, body_end, file_bytes);
    HeadCheck padded = CheckHeadAt(file, body_end + 1, file_bytes);
    if (unpadded.plausible && (!padded.plausible || (unpadded.known && !padded.known))) {
        return body_end;
    }
    return body_end + 1;
}

// The ds64 chunk's data size, or -1 when its body is too short or the size is negative.
static int64_t Ds64DataBytes(FILE* file, int64_t body_at, int64_t body_bytes)
{
    uint8_t size[8];
    if (body_bytes < kDs64DataSizeAt + 8 || ReadAt(file, body_at + kDs64DataSizeAt, size, 8) != 8) {
        return -1;
    }
    int64_t data_bytes = ReadLe8(size);
    return data_bytes >= 0 ? data_bytes : -1;
}

// Records where and why the walk stopped: the chunk at `at`, whose head is `head` when the
// head could be read (nullptr otherwise).
static void MarkStuck(ChunkWalk* walk, int64_t at, ChunkBreak why, const uint8_t* head)
{
    walk->stuck_at = at;
    walk->finding.chunk_break = why;
    walk->finding.break_at = at;
    walk->finding.break_id[0] = '\0';
    if (head != nullptr && PlausibleId(head)) {
        size_t id_bytes = 4;
        while (id_bytes > 0 && head[id_bytes - 1] == ' ') {
            id_bytes--;
        }
        std::memcpy(walk->finding.break_id, head, id_bytes);
        walk->finding.break_id[id_bytes] = '\0';
    }
}

// The file's head: "RIFF", "RF64" or "BW64", then "WAVE"; sets *rf64 for the two 64-bit ones.
// False when the head cannot be read or names another kind of file.
static bool ReadFileHead(FILE* file, bool* rf64)
{
    uint8_t riff[kChunkListAt];
    if (ReadAt(file, 0, riff, kChunkListAt) != kChunkListAt || !IdIs(riff + kWaveIdAt, "WAVE")) {
        return false;
    }
    *rf64 = IdIs(riff, "RF64") || IdIs(riff, "BW64");
    return *rf64 || IdIs(riff, "RIFF");
}

bool WalkChunks(FILE* file, ChunkWalk* walk)
{
    *walk = {.fmt_at = -1,
             .fmt_bytes = 0,
             .audio = {.data_start = -1, .data_bytes = 0},
             .stuck_at = -1,
             .finding = {}};
    int64_t file_bytes = SizeOf(file);
    bool rf64 = false;
    if (file_bytes < 0 || !ReadFileHead(file, &rf64)) {
        return false;
    }
    int64_t ds64_data_bytes = -1;  // the data size an RF64 file's ds64 chunk gives
    // Every step moves on by at least one chunk head, so the walk ends at the file's end or
    // after kMaxChunks chunks, whatever the size fields say.
    int64_t at = kChunkListAt;
    for (int64_t walked = 0; at < file_bytes; walked++) {
        uint8_t head[kChunkHeadBytes];
        if (walked == kMaxChunks) {
            MarkStuck(walk, at, ChunkBreak::kTooManyChunks, nullptr);
            return true;
        }
        if (at > file_bytes - kChunkHeadBytes ||
            ReadAt(file, at, head, kChunkHeadBytes) != kChunkHeadBytes) {
            MarkStuck(walk, at, ChunkBreak::kHeadCut, nullptr);
            return true;
        }
        int64_t body_at = at + kChunkHeadBytes;
        int64_t body_bytes = ReadLe4Unsigned(head + 4);  // at most 2^32 - 1
        if (rf64 && IdIs(head, "ds64")) {
            ds64_data_bytes = Ds64DataBytes(file, body_at, body_bytes);
        }
        if (walk->fmt_at < 0 && IdIs(head, "fmt ")) {
            walk->fmt_at = at;
            walk->fmt_bytes = body_bytes;
        } else if (walk->audio.data_start < 0 && IdIs(head, "data")) {
            bool sized_by_ds64 = body_bytes == kSizeToEnd && rf64 && ds64_data_bytes >= 0;
            if (sized_by_ds64) {
                body_bytes = ds64_data_bytes;
            }
            bool to_end =
                (body_bytes == kSizeToEnd && !sized_by_ds64) || body_bytes > file_bytes - body_at;
            bool cut = body_bytes != kSizeToEnd && body_bytes > file_bytes - body_at;
            walk->audio = {.data_start = body_at,
                           .data_bytes = to_end ? file_bytes - body_at : body_bytes,
                           .declared_bytes = cut ? body_bytes : -1};
            if (to_end) {
                return true;  // the audio fills the rest of the file: no chunk follows it
            }
        }
        if (walk->fmt_at >= 0 && walk->audio.data_start >= 0) {
            return true;
        }
        int64_t body_end = body_at + body_bytes;
        if (body_end > file_bytes) {
            MarkStuck(walk, at, ChunkBreak::kBodyPastEnd, head);
            return true;
        }
        at = NextChunkAt(file, body_end, body_bytes, file_bytes);  // at most file_bytes
    }
    return true;
}

// True when the size field of the "data" tag at tag_at fits the file from the chunk's body on,
// or is 0 or 0xFFFFFFFF (a file written while streaming).
static bool DataSizeFits(FILE* file, int64_t tag_at, int64_t file_bytes)
{
    uint8_t size[4];
    if (ReadAt(file, tag_at + 4, size, 4) != 4) {
        return false;
    }
    int64_t body_bytes = ReadLe4Unsigned(size);
    return body_bytes == 0 || body_bytes == kSizeToEnd ||
           body_bytes <= file_bytes - (tag_at + kChunkHeadBytes);
}

// Scans for the chunks the walk did not find, at every offset from `from` on (through the
// same number of offsets as the window scan): the first "fmt ", and the first "data" whose
// size fits the file, else the first "data". Text inside a chunk the walk could not pass (a
// LIST chunk's "data" followed by more words) seldom holds a size that fits.
static void ScanFrom(FILE* file, int64_t from, ChunkWalk* chunks)
{
    int64_t file_bytes = SizeOf(file);
    uint8_t window[kScanWindowBytes];
    int64_t got = file_bytes < 0 ? 0 : ReadAt(file, from, window, kScanWindowBytes);
    const bool want_data = chunks->audio.data_start < 0;
    int64_t first_data_at = -1;
    int64_t fitting_data_at = -1;
    for (int64_t i = 0; i + kScanTagMaxBytes <= got; i++) {
        if (chunks->fmt_at < 0 && IdIs(window + i, "fmt ")) {
            chunks->fmt_at = from + i;
            chunks->fmt_bytes = i + kChunkHeadBytes <= got ? ReadLe4Unsigned(window + i + 4) : 0;
        } else if (want_data && fitting_data_at < 0 && IdIs(window + i, "data")) {
            first_data_at = first_data_at < 0 ? from + i : first_data_at;
            fitting_data_at = DataSizeFits(file, from + i, file_bytes) ? from + i : -1;
        }
        if (chunks->fmt_at >= 0 && (!want_data || fitting_data_at >= 0)) {
            break;
        }
    }
    int64_t data_at = fitting_data_at >= 0 ? fitting_data_at : first_data_at;
    if (data_at >= 0) {
        // Its size is not to be trusted where the walk failed: the audio runs to the end.
        int64_t data_start = data_at + kChunkHeadBytes;
        chunks->audio = {.data_start = data_start,
                         .data_bytes = file_bytes > data_start ? file_bytes - data_start : 0};
        chunks->finding.data_tag_at = data_at;
    }
}

void FindChunks(FILE* file, ChunkWalk* chunks)
{
    if (WalkChunks(file, chunks)) {
        bool missing = chunks->fmt_at < 0 || chunks->audio.data_start < 0;
        if (missing && chunks->stuck_at >= 0) {
            ScanFrom(file, chunks->stuck_at, chunks);
        }
        return;
    }
    // Not RIFF: no chunk list to trust, only the tags in the window; the format's fields and
    // the audio run to the end of the file.
    int64_t file_bytes = SizeOf(file);
    int64_t fmt_at = FindChunk(file, "fmt");
    int64_t data_at = FindChunk(file, "data");
    if (file_bytes < 0) {
        return;
    }
    if (fmt_at >= 0) {
        chunks->fmt_at = fmt_at;
        chunks->fmt_bytes = file_bytes - (fmt_at + kChunkHeadBytes);
    }
    if (data_at >= 0) {
        int64_t data_start = data_at + kChunkHeadBytes;
        chunks->audio = {.data_start = data_start,
                         .data_bytes = file_bytes > data_start ? file_bytes - data_start : 0};
        chunks->finding = {.chunk_break = ChunkBreak::kNotRiff, .data_tag_at = data_at};
    }
}

bool FindAudio(FILE* file, AudioSpan* span)
{
    ChunkWalk chunks;
    FindChunks(file, &chunks);
    if (chunks.audio.data_start < 0) {
        return false;
    }
    *span = chunks.audio;
    return true;
}
