// Silence writer: zero bytes over a run of samples, in large transfers (units: samples).

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"  // Fail, kExitWav
#include "dsp/dsp.h"        // kBlockBytes

// Writes zero bytes over [first_byte, end_byte) of the file, whose size is file_bytes.
// Bytes at or past the file's end are not written one by one: writing the run's last
// sample extends the file, and the gap before it reads back as zero bytes. Owns nothing.
static void WriteZeros(FILE* file, const char* path, int64_t first_byte, int64_t end_byte,
                       int64_t file_bytes, int64_t frame_bytes)
{
    uint8_t zeros[kTransferBlocks * kBlockBytes];
    int64_t transfer_bytes = static_cast<int64_t>(sizeof zeros);
    std::memset(zeros, 0, sizeof zeros);
    int64_t overwrite_end = end_byte < file_bytes ? end_byte : file_bytes;
    for (int64_t at = first_byte; at < overwrite_end; at += transfer_bytes) {
        int64_t count = overwrite_end - at < transfer_bytes ? overwrite_end - at : transfer_bytes;
        WRITE_AT(file, path, at, zeros, count);
    }
    if (end_byte > file_bytes) {
        int64_t last_at = end_byte - frame_bytes > first_byte ? end_byte - frame_bytes : first_byte;
        WRITE_AT(file, path, last_at, zeros, end_byte - last_at);
    }
}

void PAD_FILE(const char* dest_path, int64_t start_sample, int32_t bytes_per_sample,
              int32_t channels, int64_t sample_count)
{
    FILE* file = OPEN_FILE(dest_path, "rb+");
    std::setvbuf(file, nullptr, _IONBF, 0);  // large transfers go straight to the file
    AudioSpan span;
    bool found = FIND_AUDIO(file, &span);
    if (std::ferror(file) != 0) {
        std::fclose(file);
        Fail(kExitWav, "Cannot read file %s\n", dest_path);
    }
    if (!found) {
        std::fclose(file);
        Fail(kExitWav, "Can't find data block in wave file!\n");
    }
    if (sample_count > 0) {
        int64_t frame_bytes = int64_t{bytes_per_sample} * channels;
        int64_t first_byte = SampleByte(span.data_start, start_sample, frame_bytes);
        int64_t end_byte = first_byte < 0 ? -1 : SampleByte(first_byte, sample_count, frame_bytes);
        if (end_byte < 0) {
            std::fclose(file);
            Fail(kExitWav, "Cannot write file %s\n", dest_path);
        }
        WriteZeros(file, dest_path, first_byte, end_byte, FILE_BYTES(file, dest_path), frame_bytes);
    }
    CLOSE_FILE(file, dest_path);
}
