// Region insert: a run of samples from one WAV file into another, in large transfers, with
// the level change on the way when one is asked for (units: samples).

#include "wav/wav_internal.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "base/base.h"  // FailFile
#include "dsp/dsp.h"    // ApplyLevel, Clipping

// copy_file_range: Linux (glibc 2.27 and later) and FreeBSD 13 declare it in unistd.h.
#if defined(__linux__) || defined(__FreeBSD__)
#define HAVE_COPY_FILE_RANGE 1
#endif

int64_t KernelCopy(FILE* src, int64_t src_byte, FILE* dest, int64_t dest_byte, int64_t count_bytes)
{
    int64_t copied = 0;
#ifdef HAVE_COPY_FILE_RANGE
    int src_descriptor = src == nullptr ? -1 : fileno(src);
    int dest_descriptor = dest == nullptr ? -1 : fileno(dest);
    if (src_descriptor < 0 || dest_descriptor < 0 || src_byte < 0 || dest_byte < 0) {
        return 0;
    }
    // Explicit offsets: neither descriptor's position moves, so the streams' idea of where
    // they stand stays true. A call copies at most what fits a size_t and may copy less.
    off_t src_at = static_cast<off_t>(src_byte);
    off_t dest_at = static_cast<off_t>(dest_byte);
    while (copied < count_bytes) {
        ssize_t done = copy_file_range(src_descriptor, &src_at, dest_descriptor, &dest_at,
                                       static_cast<size_t>(count_bytes - copied), 0);
        if (done <= 0) {
            break;  // the source's end, or a refusal: the caller's loop takes the rest
        }
        copied += done;
    }
#else
    (void)src;
    (void)src_byte;
    (void)dest;
    (void)dest_byte;
    (void)count_bytes;
#endif
    return copied;
}

// Copies sample_count samples from source audio sample read_start to destination byte
// dest_byte; returns what the level held. Owns nothing.
static Clipping CopyRun(const SpliceFiles& files, int64_t dest_byte, const RegionCopy& copy,
                        SampleLayout layout)
{
    FILE* dest = files.dest.file;
    FILE* src = files.src.file;
    const AudioSpan& src_span = files.src.audio;
    const char* dest_path = copy.dest_path;
    const char* src_path = copy.src_path;
    const int64_t read_start = copy.read_start;
    const int64_t sample_count = copy.sample_count;
    int64_t frame_bytes = FrameBytes(layout);
    bool leveled = copy.level_db != 0.0;
    // A 0 dB run goes inside the kernel as far as it lies inside the source's audio; the loop
    // below takes the rest (silence past the audio), or all of it when the kernel refuses.
    int64_t first = 0;
    if (!leveled) {
        int64_t src_at = read_start * frame_bytes;  // within the audio; checked by the caller
        int64_t inside = src_span.data_bytes - src_at;
        int64_t run_bytes = sample_count * frame_bytes;
        inside = inside < run_bytes ? inside : run_bytes;
        if (inside > 0) {
            first = KernelCopy(src, src_span.data_start + src_at, dest, dest_byte, inside) /
                    frame_bytes;  // a sample cut short is copied again below
        }
    }
    Clipping clipping;
    if (leveled && sample_count * frame_bytes >= kPipelineMinBytes &&
        LevelInPipeline(files, dest_byte, copy, layout, &clipping)) {
        return clipping;
    }
    uint8_t block[kTransferBytes];
    int64_t transfer_samples = static_cast<int64_t>(sizeof block) / frame_bytes;
    for (int64_t done = first; done < sample_count; done += transfer_samples) {
        int64_t n = sample_count - done < transfer_samples ? sample_count - done : transfer_samples;
        int64_t src_at = (read_start + done) * frame_bytes;
        int64_t dest_at = dest_byte + done * frame_bytes;
        // After the first transfer each file goes on where the last one left it.
        if (done == first) {
            ReadAudio(src, src_path, src_span, src_at, block, n * frame_bytes);
        } else {
            ReadAudioNext(src, src_path, src_span, src_at, block, n * frame_bytes);
        }
        if (leveled) {
            AddClipping(clipping, ApplyLevel(block, layout, n, copy.level_db));
        }
        if (done == first) {
            WriteAt(dest, dest_path, dest_at, block, n * frame_bytes);
        } else {
            WriteNext(dest, dest_path, dest_at, block, n * frame_bytes);
        }
    }
    return clipping;
}

// Checks the run's offsets and copies it; returns what the level held. Owns nothing.
static Clipping CheckedRun(const SpliceFiles& files, const RegionCopy& copy, SampleLayout layout)
{
    const int64_t read_start = copy.read_start;
    const int64_t sample_count = copy.sample_count;
    if (sample_count <= 0) {
        return Clipping{};
    }
    int64_t frame_bytes = FrameBytes(layout);
    int64_t dest_byte = SampleByte(files.dest.audio.data_start, copy.insert_sample, frame_bytes);
    int64_t dest_end = dest_byte < 0 ? -1 : SampleByte(dest_byte, sample_count, frame_bytes);
    // The source run's offsets within its audio, checked alike.
    int64_t src_end = SampleByte(0, read_start, frame_bytes) < 0
                          ? -1
                          : SampleByte(read_start * frame_bytes, sample_count, frame_bytes);
    if (dest_end < 0 || src_end < 0 || frame_bytes > kMaxFrameBytes) {
        FailFile(FileFailure::kWrite, copy.dest_path);
    }
    return CopyRun(files, dest_byte, copy, layout);
}

Clipping CopyOpenRegion(const SpliceFiles& files, const RegionCopy& copy, SampleLayout layout)
{
    if (files.src.file == nullptr) {
        FailFile(FileFailure::kOpen, copy.src_path);
    }
    return CheckedRun(files, copy, layout);
}

Clipping CopyRegion(FILE* dest, const RegionCopy& copy, SampleLayout layout)
{
    const char* dest_path = copy.dest_path;
    const char* src_path = copy.src_path;
    FILE* src = OpenSource(src_path);
    if (src == nullptr) {
        FailFile(FileFailure::kOpen, src_path);
    }
    AudioSpan dest_span;
    AudioSpan src_span;
    bool dest_found = FindAudio(dest, &dest_span);
    bool dest_error = std::ferror(dest) != 0;
    bool src_found = dest_found && !dest_error && FindAudio(src, &src_span);
    bool src_error = std::ferror(src) != 0;
    if (dest_error || src_error || !src_found) {
        std::fclose(src);
        if (dest_error || src_error) {
            FailFile(FileFailure::kRead, dest_error ? dest_path : src_path);
        }
        FailFile(FileFailure::kNoDataChunk, nullptr);
    }
    Clipping clipping = CheckedRun(
        {.dest = {.file = dest, .audio = dest_span}, .src = {.file = src, .audio = src_span}}, copy,
        layout);
    CloseFile(src, src_path);
    return clipping;
}
