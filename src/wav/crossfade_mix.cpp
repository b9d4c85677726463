// Crossfade generation on files: the destination's and the source's windows read block by
// block, mixed, and appended to the scratch file (units: samples unless a name says bytes).

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>

#include "base/base.h"  // Fail, kExitWav
#include "dsp/dsp.h"    // CurveGains, MixBlock

namespace
{

// The scratch file could not be written: never leaves this file.
constexpr int kScratchUnwritable = -1;

// Bytes of each of the mix's three blocks: a stereo block of kBlockSamples at 32 bits.
constexpr int64_t kMixBlockBytes = int64_t{kBlockSamples} * 2 * kMaxBytesPerSample;
static_assert(kMixBlockBytes >= kMaxFrameBytes, "a mix block holds a whole sample");

// The gains of the last window mixed, kept for the next one of the same shape: a task
// usually gives its crossfades one type, width and level, and the curves' sines and cosines
// are a good part of a crossfade's cost. Windows wider than this are not kept.
constexpr int64_t kKeptGainSamples = 8192;
double kept_out[kKeptGainSamples];
double kept_in[kKeptGainSamples];
Fade kept_fade = {.type = kCurveNone, .width_samples = -1, .level_factor = 0.0};

// The gains of a whole window of at most kKeptGainSamples, worked out once for its shape.
// The gains of a sample depend on its place in the window alone, not on the blocks.
void KeepGains(const Fade& fade)
{
    bool same = fade.type == kept_fade.type && fade.width_samples == kept_fade.width_samples &&
                fade.level_factor == kept_fade.level_factor;
    if (same) {
        return;
    }
    for (int64_t m = 0; m < fade.width_samples; m += kBlockSamples) {
        int64_t n = fade.width_samples - m < kBlockSamples ? fade.width_samples - m : kBlockSamples;
        CurveGains(fade, m, n, kept_out + m, kept_in + m);
    }
    kept_fade = fade;
}

// Start of a window (`first` = its first sample) in a file: its byte, or -1 when it lies
// before the audio or past the end of the file.
int64_t WindowStart(const AudioSpan& span, int64_t file_bytes, int64_t first, int64_t frame_bytes)
{
    int64_t at = SampleByte(span.data_start, first, frame_bytes);
    return at < 0 || at > file_bytes ? -1 : at;
}

// Where the mixed window goes: the scratch file (appended block by block), or memory.
struct MixOut {
    FILE* scratch;    // nullptr: memory
    uint8_t* memory;  // window_bytes long at least
};

// A SpliceStatus, or kScratchUnwritable; adds what the mix held to *clipping. Works on open
// files whose audio is known; owns none of them.
int MixWindow(const CrossfadeJob& job, SampleLayout layout, const SpliceFiles& files,
              const MixOut& out, Clipping* clipping)
{
    FILE* dest = files.dest.file;
    FILE* src = files.src.file;
    const AudioSpan& dest_span = files.dest.audio;
    const AudioSpan& src_span = files.src.audio;
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t width = job.fade.width_samples;
    const int64_t half = width / 2;
    const int64_t dest_first = job.insert_sample - half;  // window sample 0 in the destination
    const int64_t src_first = job.read_start - half;      // and in the source
    if (WindowStart(dest_span, SizeOf(dest), dest_first, frame_bytes) < 0) {
        std::printf("Invalid crossfade for destination file\n");
        return static_cast<int>(SpliceStatus::kDestination);
    }
    if (WindowStart(src_span, SizeOf(src), src_first, frame_bytes) < 0) {
        std::printf("Invalid crossfade for source file\n");
        return static_cast<int>(SpliceStatus::kSource);
    }
    // A block is kBlockSamples samples, or fewer when they are wide: its bytes stay within
    // kMixBlockBytes, so that 32 channels do not take the stack three whole blocks deep.
    uint8_t dest_block[kMixBlockBytes];
    uint8_t src_block[kMixBlockBytes];
    uint8_t out_block[kMixBlockBytes];
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    const int64_t wide_block = kMixBlockBytes / frame_bytes;  // at least kSliceValues / 32
    const int64_t block_samples = wide_block < kBlockSamples ? wide_block : kBlockSamples;
    const bool kept = width <= kKeptGainSamples;
    if (kept) {
        KeepGains(job.fade);
    }
    for (int64_t m = 0; m < width;) {
        int64_t n = width - m < block_samples ? width - m : block_samples;
        int64_t block_bytes = n * frame_bytes;
        // Whatever lies past either file's audio reads as silence.
        ReadAudio(dest, job.dest_path, dest_span, (dest_first + m) * frame_bytes, dest_block,
                  block_bytes);
        ReadAudio(src, job.src_path, src_span, (src_first + m) * frame_bytes, src_block,
                  block_bytes);
        FadeGains gains = {.g_out = g_out, .g_in = g_in};
        if (kept) {
            gains = {.g_out = kept_out + m, .g_in = kept_in + m};
        } else {
            CurveGains(job.fade, m, n, g_out, g_in);
        }
        uint8_t* mixed = out.scratch == nullptr ? out.memory + m * frame_bytes : out_block;
        AddClipping(*clipping, MixBlock(dest_block, src_block, mixed, gains, layout, n));
        // The scratch file is open for appending: each block lands after the one before.
        if (out.scratch != nullptr &&
            std::fwrite(out_block, 1, static_cast<size_t>(block_bytes), out.scratch) !=
                static_cast<size_t>(block_bytes)) {
            return kScratchUnwritable;
        }
        m += n;
    }
    return static_cast<int>(SpliceStatus::kDone);
}

// FindAudio on both files, with the line for a missing data chunk; the status for it, or
// kDone.
SpliceStatus FindBothAudio(FILE* dest, FILE* src, SpliceFiles* files)
{
    *files = {.dest = {.file = dest, .audio = {}}, .src = {.file = src, .audio = {}}};
    if (!FindAudio(dest, &files->dest.audio)) {
        std::printf("Data block not found error\n");
        return SpliceStatus::kDestination;
    }
    if (!FindAudio(src, &files->src.audio)) {
        std::printf("Data block not found error\n");
        return SpliceStatus::kSource;
    }
    return SpliceStatus::kDone;
}

}  // namespace

SpliceStatus MixCrossfade(FILE* dest, const CrossfadeJob& job, SampleLayout layout,
                          Clipping* clipping)
{
    FILE* src = std::fopen(job.src_path, "rb");
    FILE* scratch = std::fopen(job.temp_path, "ab");
    int status = static_cast<int>(SpliceStatus::kDone);
    SpliceFiles files;
    if (src == nullptr) {
        status = static_cast<int>(SpliceStatus::kSource);
    } else if (scratch == nullptr) {
        status = static_cast<int>(SpliceStatus::kScratch);
    } else if (!LayoutSupported(layout)) {
        status = static_cast<int>(SpliceStatus::kDestination);
    } else {
        // Every block read starts with a seek, which would throw a read buffer away.
        std::setvbuf(src, nullptr, _IONBF, 0);
        status = static_cast<int>(FindBothAudio(dest, src, &files));
        if (status == static_cast<int>(SpliceStatus::kDone)) {
            status =
                MixWindow(job, layout, files, {.scratch = scratch, .memory = nullptr}, clipping);
        }
    }
    if (scratch != nullptr && std::fclose(scratch) != 0) {
        status = kScratchUnwritable;  // the last blocks did not reach the disk
    }
    if (src != nullptr) {
        std::fclose(src);
    }
    if (status == kScratchUnwritable) {
        std::remove(job.temp_path);
        Fail(kExitWav, "Cannot write file %s\n", job.temp_path);
    }
    return static_cast<SpliceStatus>(status);
}

SpliceStatus MixOpenCrossfade(const SpliceFiles& files, const CrossfadeJob& job,
                              SampleLayout layout, uint8_t* window, Clipping* clipping)
{
    if (files.src.file == nullptr) {
        return SpliceStatus::kSource;
    }
    if (!LayoutSupported(layout) || job.fade.width_samples * FrameBytes(layout) > kMixWindowBytes) {
        return SpliceStatus::kDestination;
    }
    return static_cast<SpliceStatus>(
        MixWindow(job, layout, files, {.scratch = nullptr, .memory = window}, clipping));
}

SpliceStatus Crossfade(const CrossfadeJob& job, SampleLayout layout, Clipping* clipping)
{
    FILE* dest = std::fopen(job.dest_path, "rb");
    if (dest == nullptr) {
        return SpliceStatus::kDestination;
    }
    std::setvbuf(dest, nullptr, _IONBF, 0);  // every block read starts with a seek
    SpliceStatus status = MixCrossfade(dest, job, layout, clipping);
    std::fclose(dest);
    return status;
}
