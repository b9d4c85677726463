// Finding the parts of a WAV file: the chunk walk of a RIFF/WAVE file, and the window scan
// for files that are not one (units: bytes from the start of the file).

#include "wav/wav.h"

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

bool WalkChunks(FILE* file, ChunkWalk* walk)
{
    int64_t file_bytes = SizeOf(file);
    uint8_t riff[kChunkListAt];
    if (file_bytes < 0 || ReadAt(file, 0, riff, kChunkListAt) != kChunkListAt ||
        !IdIs(riff, "RIFF") || !IdIs(riff + kWaveIdAt, "WAVE")) {
        return false;
    }
    bool have_fmt = false;
    bool have_data = false;
    // Every step moves on by at least one chunk head, so the walk ends at the file's end
    // or after kMaxChunks chunks, whatever the size fields say.
    int64_t at = kChunkListAt;
    for (int64_t walked = 0; walked < kMaxChunks && at <= file_bytes - kChunkHeadBytes; walked++) {
        uint8_t head[kChunkHeadBytes];
        if (ReadAt(file, at, head, kChunkHeadBytes) != kChunkHeadBytes) {
            return false;
        }
        int64_t body_at = at + kChunkHeadBytes;
        int64_t body_bytes = Assem4Unsigned(head + 4);  // at most 2^32 - 1
        if (!have_fmt && IdIs(head, "fmt ")) {
            walk->fmt_at = at;
            walk->fmt_bytes = body_bytes;
            have_fmt = true;
        } else if (!have_data && IdIs(head, "data")) {
            walk->audio.data_start = body_at;
            bool to_end = body_bytes == kSizeToEnd || body_bytes > file_bytes - body_at;
            walk->audio.data_bytes = to_end ? file_bytes - body_at : body_bytes;
            have_data = true;
            if (to_end) {
                break;  // the audio fills the rest of the file: no chunk follows it
            }
        }
        if (have_fmt && have_data) {
            break;
        }
        at = body_at + body_bytes + body_bytes % 2;  // bodies are padded to an even length
    }
    return have_fmt && have_data;
}

bool FindAudio(FILE* file, AudioSpan* span)
{
    ChunkWalk walk;
    if (WalkChunks(file, &walk)) {
        *span = walk.audio;
        return true;
    }
    int64_t tag_at = FindChunk(file, "data");
    int64_t file_bytes = SizeOf(file);
    if (tag_at < 0 || file_bytes < 0) {
        return false;
    }
    // Without a chunk list the audio runs from the data tag's body to the end of the file.
    span->data_start = tag_at + kChunkHeadBytes;
    span->data_bytes = file_bytes > span->data_start ? file_bytes - span->data_start : 0;
    return true;
}
