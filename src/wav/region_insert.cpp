// Region insert: a run of samples from one WAV file into another, in large transfers, with
// the level change on the way when one is asked for (units: samples).

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>

#include "driver/driver.h"  // Fail, kExitWav
#include "dsp/dsp.h"        // kBlockBytes, NewLevel

// Copies sample_count samples from source audio sample read_start to destination byte
// dest_byte. Owns nothing.
static void CopyRun(FILE* dest, const char* dest_path, FILE* src, const char* src_path,
                    const AudioSpan& src_span, int64_t read_start, int64_t dest_byte,
                    int32_t bytes_per_sample, int32_t channels, int64_t sample_count,
                    double level_db)
{
    uint8_t block[kTransferBlocks * kBlockBytes];
    int64_t frame_bytes = int64_t{bytes_per_sample} * channels;
    int64_t transfer_samples = static_cast<int64_t>(sizeof block) / frame_bytes;
    bool leveled = level_db != 0.0;
    for (int64_t done = 0; done < sample_count; done += transfer_samples) {
        int64_t n = sample_count - done < transfer_samples ? sample_count - done : transfer_samples;
        int64_t src_at = (read_start + done) * frame_bytes;
        int64_t dest_at = dest_byte + done * frame_bytes;
        // After the first transfer each file goes on where the last one left it.
        if (done == 0) {
            READ_AUDIO(src, src_path, src_span, src_at, block, n * frame_bytes);
        } else {
            READ_AUDIO_NEXT(src, src_path, src_span, src_at, block, n * frame_bytes);
        }
        if (leveled) {
            NewLevel(block, bytes_per_sample, channels, n, level_db);
        }
        if (done == 0) {
            WRITE_AT(dest, dest_path, dest_at, block, n * frame_bytes);
        } else {
            WRITE_NEXT(dest, dest_path, dest_at, block, n * frame_bytes);
        }
    }
}

void INSERT_FILE(const char* dest_path, const char* src_path, int64_t insert_sample,
                 int32_t bytes_per_sample, int32_t channels, int64_t sample_count, double level_db,
                 int64_t read_start)
{
    FILE* dest = OPEN_FILE(dest_path, "rb+");
    FILE* src = std::fopen(src_path, "rb");
    if (src == nullptr) {
        std::fclose(dest);
        Fail(kExitWav, "Cannot open file %s\n", src_path);
    }
    // Large transfers go straight to and from the files.
    std::setvbuf(dest, nullptr, _IONBF, 0);
    std::setvbuf(src, nullptr, _IONBF, 0);
    AudioSpan dest_span;
    AudioSpan src_span;
    bool dest_found = FIND_AUDIO(dest, &dest_span);
    bool dest_error = std::ferror(dest) != 0;
    bool src_found = dest_found && !dest_error && FIND_AUDIO(src, &src_span);
    bool src_error = std::ferror(src) != 0;
    if (dest_error || src_error || !src_found) {
        std::fclose(src);
        std::fclose(dest);
        if (dest_error || src_error) {
            Fail(kExitWav, "Cannot read file %s\n", dest_error ? dest_path : src_path);
        }
        Fail(kExitWav, "Can't find data block in wave file!\n");
    }
    if (sample_count > 0) {
        int64_t frame_bytes = int64_t{bytes_per_sample} * channels;
        int64_t dest_byte = SampleByte(dest_span.data_start, insert_sample, frame_bytes);
        int64_t dest_end = dest_byte < 0 ? -1 : SampleByte(dest_byte, sample_count, frame_bytes);
        // The source run's offsets within its audio, checked alike.
        int64_t src_end = SampleByte(0, read_start, frame_bytes) < 0
                              ? -1
                              : SampleByte(read_start * frame_bytes, sample_count, frame_bytes);
        if (dest_end < 0 || src_end < 0 || frame_bytes > kMaxChannels * kMaxBytesPerSample) {
            std::fclose(src);
            std::fclose(dest);
            Fail(kExitWav, "Cannot write file %s\n", dest_path);
        }
        CopyRun(dest, dest_path, src, src_path, src_span, read_start, dest_byte, bytes_per_sample,
                channels, sample_count, level_db);
    }
    CLOSE_FILE(src, src_path);
    CLOSE_FILE(dest, dest_path);
}
