// Crossfade generation on files: the destination's and the source's windows read block by
// block, mixed, and appended to the scratch file; or, for a window that fits in memory, each
// side read whole by one positioned read and mixed into memory (units: samples unless a name
// says bytes).

#include "wav/wav_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/base.h"  // FailFile
#include "dsp/dsp.h"    // CurveGains, MixBlock

namespace
{

// Bytes of each of the mix's three blocks: a stereo block of kBlockSamples at 32 bits.
constexpr int64_t kMixBlockBytes = int64_t{kBlockSamples} * 2 * kMaxBytesPerSample;
static_assert(kMixBlockBytes >= kMaxFrameBytes, "a mix block holds a whole sample");

// The gains of the last window mixed, kept for the next one of the same shape: a task
// usually gives its crossfades one type, width and level, and the curves' sines and cosines
// are a good part of a crossfade's cost. Windows wider than this are not kept.
constexpr int64_t kKeptGainSamples = 8192;
double kept_out[kKeptGainSamples];
double kept_in[kKeptGainSamples];
Fade kept_fade = {.type = kFadeTypeNone, .width_samples = -1, .level_factor = 0.0};

// The gains of a whole window of at most kKeptGainSamples, worked out once for its shape; a
// wider window keeps none.
// The gains of a sample depend on its place in the window alone, not on the blocks.
void KeepGains(const Fade& fade)
{
    if (fade.width_samples > kKeptGainSamples) {
        return;  // WindowGains works a wide window's gains out block by block
    }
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

// The gains of a window's samples m .. m + n - 1 (n at most kBlockSamples): the kept ones
// where the window is narrow enough (KeepGains has made them for this fade), else worked out
// into g_out and g_in.
FadeGains WindowGains(const Fade& fade, int64_t m, int64_t n, double* g_out, double* g_in)
{
    if (fade.width_samples <= kKeptGainSamples) {
        return {.g_out = kept_out + m, .g_in = kept_in + m};
    }
    CurveGains(fade, m, n, g_out, g_in);
    return {.g_out = g_out, .g_in = g_in};
}

// The two sides of an in-memory window, the destination's and the source's, made once for the
// process: a build may mix thousands of windows. Every byte a window uses is filled by its
// reads before it is used. Windows are mixed on the build's thread alone.
uint8_t* WindowBuffers()
{
    static const std::unique_ptr<uint8_t[]> buffers(new uint8_t[2 * kMixWindowBytes]);
    return buffers.get();
}

// Start of a window (`first` = its first sample) in a file: its byte, or -1 when it lies
// before the audio or past the end of the file.
int64_t WindowStart(const AudioSpan& span, int64_t file_bytes, int64_t first, int64_t frame_bytes)
{
    int64_t at = SampleByte(span.data_start, first, frame_bytes);
    return at < 0 || at > file_bytes ? -1 : at;
}

// An open file's size: the one its caller gave, or asked of the file.
int64_t BytesOf(const OpenAudio& file)
{
    return file.file_bytes >= 0 ? file.file_bytes : SizeOf(file.file);
}

// Where the mixed window goes: the scratch file, appended block by block.
struct MixOut {
    FILE* scratch;
    bool unwritable;  // set when the scratch file could not be written
};

// The window of a job in one file: its first sample there, and the file.
struct WindowSide {
    const OpenAudio& file;
    const char* path;
    int64_t first;  // window sample 0 in the file
};

// The done result, or the one for a window that starts outside either file's audio.
SpliceResult CheckWindows(const WindowSide& dest, const WindowSide& src, int64_t frame_bytes)
{
    if (WindowStart(dest.file.audio, BytesOf(dest.file), dest.first, frame_bytes) < 0) {
        return {.status = SpliceStatus::kDestination, .fault = SpliceFault::kDestinationWindow};
    }
    if (WindowStart(src.file.audio, BytesOf(src.file), src.first, frame_bytes) < 0) {
        return {.status = SpliceStatus::kSource, .fault = SpliceFault::kSourceWindow};
    }
    return {};
}

// Mixes the window block by block into the scratch file; adds what the mix held to
// *clipping. False when the scratch file could not be written. Owns nothing.
bool MixBlocks(const Fade& fade, SampleLayout layout, const WindowSide (&side)[2], MixOut& out,
               Clipping* clipping)
{
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t width = fade.width_samples;
    // A block is kBlockSamples samples, or fewer when they are wide: its bytes stay within
    // kMixBlockBytes, so that 32 channels do not take the stack three whole blocks deep.
    uint8_t blocks[2][kMixBlockBytes];  // the destination's and the source's
    uint8_t out_block[kMixBlockBytes];
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    const int64_t wide_block = kMixBlockBytes / frame_bytes;  // at least kSliceValues / 32
    const int64_t block_samples = wide_block < kBlockSamples ? wide_block : kBlockSamples;
    KeepGains(fade);
    for (int64_t m = 0; m < width; m += block_samples) {
        int64_t n = width - m < block_samples ? width - m : block_samples;
        int64_t block_bytes = n * frame_bytes;
        for (int k = 0; k < 2; k++) {  // whatever lies past a file's audio reads as silence
            ReadAudio(side[k].file.file, side[k].path, side[k].file.audio,
                      (side[k].first + m) * frame_bytes, blocks[k], block_bytes);
        }
        const FadeGains gains = WindowGains(fade, m, n, g_out, g_in);
        AddClipping(*clipping, MixBlock(blocks[0], blocks[1], out_block, gains, layout, n));
        // The scratch file is open for appending: each block lands after the one before.
        if (std::fwrite(out_block, 1, static_cast<size_t>(block_bytes), out.scratch) !=
            static_cast<size_t>(block_bytes)) {
            return false;
        }
    }
    return true;
}

// Mixes a window that fits in memory: the destination's side into under.samples, around the
// part the caller filled, and the source's side each by one positioned read; the mix into
// `window`. Adds what the mix held to *clipping. Owns nothing.
void MixInMemory(const Fade& fade, SampleLayout layout, const WindowSide (&side)[2],
                 const WindowUnder& under, uint8_t* window, Clipping* clipping)
{
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t width = fade.width_samples;
    uint8_t* const dest = under.samples;
    uint8_t* const src = WindowBuffers() + kMixWindowBytes;
    // The destination's samples before and after the caller's part; whatever lies past a
    // file's audio reads as silence.
    const int64_t lead = under.filled_count > 0 ? under.filled_first : width;
    const int64_t tail = under.filled_count > 0 ? under.filled_first + under.filled_count : width;
    const OpenAudio& dest_file = side[0].file;
    ReadAudioInPlace(dest_file.file, side[0].path, dest_file.audio, side[0].first * frame_bytes,
                     dest, lead * frame_bytes);
    ReadAudioInPlace(dest_file.file, side[0].path, dest_file.audio,
                     (side[0].first + tail) * frame_bytes, dest + tail * frame_bytes,
                     (width - tail) * frame_bytes);
    ReadAudioInPlace(side[1].file.file, side[1].path, side[1].file.audio,
                     side[1].first * frame_bytes, src, width * frame_bytes);
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    KeepGains(fade);
    for (int64_t m = 0; m < width; m += kBlockSamples) {
        int64_t n = width - m < kBlockSamples ? width - m : kBlockSamples;
        const FadeGains gains = WindowGains(fade, m, n, g_out, g_in);
        int64_t at = m * frame_bytes;
        AddClipping(*clipping, MixBlock(dest + at, src + at, window + at, gains, layout, n));
    }
}

// Checks the window and mixes it into the scratch file; sets out.unwritable when the scratch
// file could not be written. Works on open files whose audio is known; owns none of them.
SpliceResult MixWindow(const CrossfadeJob& job, SampleLayout layout, const SpliceFiles& files,
                       MixOut& out, Clipping* clipping)
{
    const int64_t half = job.fade.width_samples / 2;
    const WindowSide side[2] = {
        {.file = files.dest, .path = job.dest_path, .first = job.insert_sample - half},
        {.file = files.src, .path = job.src_path, .first = job.read_start - half}};
    SpliceResult result = CheckWindows(side[0], side[1], FrameBytes(layout));
    if (result.status == SpliceStatus::kDone && !MixBlocks(job.fade, layout, side, out, clipping)) {
        out.unwritable = true;
    }
    return result;
}

// FindAudio on both files; the result for a missing data chunk, or done.
SpliceResult FindBothAudio(FILE* dest, FILE* src, SpliceFiles* files)
{
    *files = {.dest = {.file = dest, .audio = {}}, .src = {.file = src, .audio = {}}};
    if (!FindAudio(dest, &files->dest.audio)) {
        return {.status = SpliceStatus::kDestination, .fault = SpliceFault::kNoDataChunk};
    }
    if (!FindAudio(src, &files->src.audio)) {
        return {.status = SpliceStatus::kSource, .fault = SpliceFault::kNoDataChunk};
    }
    return {};
}

}  // namespace

// Mixes the window of two open files whose audio `found` gives into the scratch file
// job.temp_path (appended to its header); a result other than kDone leaves `found` unused.
// Ends the run (kExitWav) when the scratch file cannot be written, having removed it first.
static SpliceResult MixToScratch(const SpliceFiles& files, SpliceResult found,
                                 const CrossfadeJob& job, SampleLayout layout, Clipping* clipping)
{
    MixOut out = {.scratch = std::fopen(job.temp_path, "ab"), .unwritable = false};
    SpliceResult result = found;
    if (files.src.file == nullptr) {
        result = {.status = SpliceStatus::kSource, .fault = SpliceFault::kNone};
    } else if (out.scratch == nullptr) {
        result = {.status = SpliceStatus::kScratch, .fault = SpliceFault::kNone};
    } else if (!LayoutSupported(layout)) {
        result = {.status = SpliceStatus::kDestination, .fault = SpliceFault::kNone};
    } else if (result.status == SpliceStatus::kDone) {
        result = MixWindow(job, layout, files, out, clipping);
    }
    if (out.scratch != nullptr && std::fclose(out.scratch) != 0) {
        out.unwritable = true;  // the last blocks did not reach the disk
    }
    if (out.unwritable) {
        const int write_error = errno;  // the reason to print, whatever the removal says
        std::remove(job.temp_path);
        errno = write_error;
        FailFile(FileFailure::kWrite, job.temp_path);
    }
    return result;
}

SpliceResult MixCrossfade(FILE* dest, const CrossfadeJob& job, SampleLayout layout,
                          Clipping* clipping)
{
    FILE* src = std::fopen(job.src_path, "rb");
    SpliceFiles files = {.dest = {.file = dest, .audio = {}}, .src = {.file = src, .audio = {}}};
    SpliceResult found;
    if (src != nullptr) {
        // Every block read starts with a seek, which would throw a read buffer away.
        std::setvbuf(src, nullptr, _IONBF, 0);
        found = FindBothAudio(dest, src, &files);
    }
    SpliceResult result = MixToScratch(files, found, job, layout, clipping);
    if (src != nullptr) {
        std::fclose(src);
    }
    return result;
}

SpliceResult MixOpenCrossfadeToFile(const SpliceFiles& files, const CrossfadeJob& job,
                                    SampleLayout layout, Clipping* clipping)
{
    return MixToScratch(files, SpliceResult{}, job, layout, clipping);
}

SpliceResult MixOpenCrossfadeOver(const SpliceFiles& files, const CrossfadeJob& job,
                                  SampleLayout layout, const WindowUnder& under, uint8_t* window,
                                  Clipping* clipping)
{
    if (files.src.file == nullptr) {
        return {.status = SpliceStatus::kSource, .fault = SpliceFault::kNone};
    }
    const int64_t width = job.fade.width_samples;
    if (!LayoutSupported(layout) || width * FrameBytes(layout) > kMixWindowBytes) {
        return {.status = SpliceStatus::kDestination, .fault = SpliceFault::kNone};
    }
    const bool filled_inside =
        under.filled_count == 0 || (under.filled_first >= 0 && under.filled_count > 0 &&
                                    under.filled_count <= width - under.filled_first);
    if (!filled_inside) {
        return {.status = SpliceStatus::kDestination, .fault = SpliceFault::kNone};
    }
    const int64_t half = width / 2;
    const WindowSide side[2] = {
        {.file = files.dest, .path = job.dest_path, .first = job.insert_sample - half},
        {.file = files.src, .path = job.src_path, .first = job.read_start - half}};
    SpliceResult result = CheckWindows(side[0], side[1], FrameBytes(layout));
    if (result.status == SpliceStatus::kDone && width > 0) {
        MixInMemory(job.fade, layout, side, under, window, clipping);
    }
    return result;
}

SpliceResult MixOpenCrossfade(const SpliceFiles& files, const CrossfadeJob& job,
                              SampleLayout layout, uint8_t* window, Clipping* clipping)
{
    const WindowUnder under = {.samples = WindowBuffers(), .filled_first = 0, .filled_count = 0};
    return MixOpenCrossfadeOver(files, job, layout, under, window, clipping);
}
