// Silence writer: zero bytes over a run of samples, in large transfers (units: samples).

#include "wav/wav_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // FailFile

// Writes the zero bytes of `zeros` (zero_bytes of them) over [from, to), in writes of at
// most zero_bytes each. Owns nothing.
static void WriteZeroRange(FILE* file, const char* path, int64_t from, int64_t to,
                           const uint8_t* zeros, int64_t zero_bytes)
{
    for (int64_t at = from; at < to; at += zero_bytes) {
        int64_t count = to - at < zero_bytes ? to - at : zero_bytes;
        if (at == from) {
            WriteAt(file, path, at, zeros, count);
        } else {
            WriteNext(file, path, at, zeros, count);  // goes on from the last write
        }
    }
}

// Writes zero bytes over [first_byte, end_byte) of the file, whose size is file_bytes.
// Bytes at or past the file's end are not written one by one: writing the run's last
// sample extends the file, and the gap before it reads back as zero bytes. On a fresh
// destination that last sample is all there is to write. Owns nothing.
static void WriteZeros(FILE* file, const char* path, int64_t first_byte, int64_t end_byte,
                       int64_t file_bytes, int64_t frame_bytes)
{
    int64_t overwrite_end = end_byte < file_bytes ? end_byte : file_bytes;
    int64_t last_at = end_byte - frame_bytes > first_byte ? end_byte - frame_bytes : first_byte;
    int64_t extend_from = end_byte > file_bytes ? last_at : end_byte;  // empty: nothing to extend
    // Only as much of the buffer is cleared as the longest write uses.
    uint8_t zeros[kTransferBytes];
    int64_t longest = overwrite_end - first_byte > end_byte - extend_from
                          ? overwrite_end - first_byte
                          : end_byte - extend_from;
    int64_t zero_bytes =
        longest < static_cast<int64_t>(sizeof zeros) ? longest : static_cast<int64_t>(sizeof zeros);
    if (zero_bytes <= 0) {
        return;
    }
    std::memset(zeros, 0, static_cast<size_t>(zero_bytes));
    WriteZeroRange(file, path, first_byte, overwrite_end, zeros, zero_bytes);
    WriteZeroRange(file, path, extend_from, end_byte, zeros, zero_bytes);
}

void WriteSilence(FILE* dest, const char* dest_name, int64_t start_sample, SampleLayout layout,
                  int64_t sample_count)
{
    AudioSpan span;
    bool found = FindAudio(dest, &span);
    if (std::ferror(dest) != 0) {
        FailFile(FileFailure::kRead, dest_name);
    }
    if (!found) {
        FailFile(FileFailure::kNoDataChunk, nullptr);
    }
    if (sample_count > 0) {
        int64_t frame_bytes = FrameBytes(layout);
        int64_t first_byte = SampleByte(span.data_start, start_sample, frame_bytes);
        int64_t end_byte = first_byte < 0 ? -1 : SampleByte(first_byte, sample_count, frame_bytes);
        if (end_byte < 0) {
            FailFile(FileFailure::kWrite, dest_name);
        }
        WriteZeros(dest, dest_name, first_byte, end_byte, FileBytes(dest, dest_name), frame_bytes);
    }
}
