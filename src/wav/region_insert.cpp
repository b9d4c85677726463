// Region insert: a run of samples from one WAV file into another, in large transfers, with
// the level change on the way when one is asked for (units: samples).

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>

#include "base/base.h"  // Fail, kExitWav
#include "dsp/dsp.h"    // NewLevel, Clipping

// Copies sample_count samples from source audio sample read_start to destination byte
// dest_byte; returns what the level held. Owns nothing.
static Clipping CopyRun(FILE* dest, FILE* src, const AudioSpan& src_span, int64_t dest_byte,
                        const RegionCopy& copy, SampleLayout layout)
{
    const char* dest_path = copy.dest_path;
    const char* src_path = copy.src_path;
    const int64_t read_start = copy.read_start;
    const int64_t sample_count = copy.sample_count;
    uint8_t block[kTransferBytes];
    int64_t frame_bytes = FrameBytes(layout);
    int64_t transfer_samples = static_cast<int64_t>(sizeof block) / frame_bytes;
    bool leveled = copy.level_db != 0.0;
    Clipping clipping;
    for (int64_t done = 0; done < sample_count; done += transfer_samples) {
        int64_t n = sample_count - done < transfer_samples ? sample_count - done : transfer_samples;
        int64_t src_at = (read_start + done) * frame_bytes;
        int64_t dest_at = dest_byte + done * frame_bytes;
        // After the first transfer each file goes on where the last one left it.
        if (done == 0) {
            ReadAudio(src, src_path, src_span, src_at, block, n * frame_bytes);
        } else {
            ReadAudioNext(src, src_path, src_span, src_at, block, n * frame_bytes);
        }
        if (leveled) {
            AddClipping(clipping, NewLevel(block, layout, n, copy.level_db));
        }
        if (done == 0) {
            WriteAt(dest, dest_path, dest_at, block, n * frame_bytes);
        } else {
            WriteNext(dest, dest_path, dest_at, block, n * frame_bytes);
        }
    }
    return clipping;
}

Clipping CopyRegion(FILE* dest, const RegionCopy& copy, SampleLayout layout)
{
    Clipping clipping;
    const char* dest_path = copy.dest_path;
    const char* src_path = copy.src_path;
    const int64_t read_start = copy.read_start;
    const int64_t sample_count = copy.sample_count;
    FILE* src = std::fopen(src_path, "rb");
    if (src == nullptr) {
        Fail(kExitWav, "Cannot open file %s\n", src_path);
    }
    std::setvbuf(src, nullptr, _IONBF, 0);  // large transfers go straight from the file
    AudioSpan dest_span;
    AudioSpan src_span;
    bool dest_found = FindAudio(dest, &dest_span);
    bool dest_error = std::ferror(dest) != 0;
    bool src_found = dest_found && !dest_error && FindAudio(src, &src_span);
    bool src_error = std::ferror(src) != 0;
    if (dest_error || src_error || !src_found) {
        std::fclose(src);
        if (dest_error || src_error) {
            Fail(kExitWav, "Cannot read file %s\n", dest_error ? dest_path : src_path);
        }
        Fail(kExitWav, "Can't find data block in wave file!\n");
    }
    if (sample_count > 0) {
        int64_t frame_bytes = FrameBytes(layout);
        int64_t dest_byte = SampleByte(dest_span.data_start, copy.insert_sample, frame_bytes);
        int64_t dest_end = dest_byte < 0 ? -1 : SampleByte(dest_byte, sample_count, frame_bytes);
        // The source run's offsets within its audio, checked alike.
        int64_t src_end = SampleByte(0, read_start, frame_bytes) < 0
                              ? -1
                              : SampleByte(read_start * frame_bytes, sample_count, frame_bytes);
        if (dest_end < 0 || src_end < 0 || frame_bytes > kMaxFrameBytes) {
            std::fclose(src);
            Fail(kExitWav, "Cannot write file %s\n", dest_path);
        }
        clipping = CopyRun(dest, src, src_span, dest_byte, copy, layout);
    }
    CloseFile(src, src_path);
    return clipping;
}

Clipping InsertFile(const RegionCopy& copy, SampleLayout layout)
{
    FILE* dest = OpenFile(copy.dest_path, "rb+");
    std::setvbuf(dest, nullptr, _IONBF, 0);  // large transfers go straight to the file
    Clipping clipping = CopyRegion(dest, copy, layout);
    CloseFile(dest, copy.dest_path);
    return clipping;
}
