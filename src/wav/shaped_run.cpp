// Shaped runs: a region written through its level, fades and mix, or the window of its
// crossfade out, block by block through MixBlock (units: samples).

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/base.h"  // FailFile
#include "dsp/dsp.h"    // MixBlock, RegionGains, XfoutGains
#include "wav/wav_internal.h"

// Bytes of each of a run's buffers (under, source, mixed) per transfer.
constexpr int64_t kShapeTransferBytes = 131072;
// Keeps transfer (kShapeTransferBytes / frame_bytes) at one or more samples for any frame up to
// kMaxFrameBytes, so the loop's done += transfer always advances.
static_assert(kShapeTransferBytes >= kMaxFrameBytes, "a transfer holds a whole sample");

void ReadOpenAudio(const OpenAudio& file, const char* path, int64_t first, int64_t count,
                   SampleLayout layout, uint8_t* out)
{
    const int64_t frame_bytes = FrameBytes(layout);
    // Checks both offsets against kMaxFileBytes before first * frame_bytes and count * frame_bytes
    // are multiplied out, so neither product can overflow; a failure ends the run as a read
    // failure.
    if (SampleByte(0, first, frame_bytes) < 0 || SampleByte(0, count, frame_bytes) < 0) {
        FailFile(FileFailure::kRead, path);
    }
    ReadAudioInPlace(file.file, path, file.audio, first * frame_bytes, out, count * frame_bytes);
}

bool TryReadOpenAudio(const OpenAudio& file, int64_t first, int64_t count, SampleLayout layout,
                      uint8_t* out)
{
    const int64_t frame_bytes = FrameBytes(layout);
    if (SampleByte(0, first, frame_bytes) < 0 || SampleByte(0, count, frame_bytes) < 0) {
        // Offsets that would pass kMaxFileBytes fail quietly here, where ReadOpenAudio would end
        // the run.
        return false;
    }
    return TryReadAudioInPlace(file.file, file.audio, first * frame_bytes, out,
                               count * frame_bytes) == AudioRead::kDone;
}

Clipping ShapeOpenRun(const SpliceFiles& files, const ShapedRun& run, SampleLayout layout)
{
    Clipping clipping;
    // A missing source ends the run before the empty-run check, so even a run of 0 samples fails
    // on it.
    if (files.src.file == nullptr) {
        FailFile(FileFailure::kOpen, run.src_path);
    }
    const int64_t frame_bytes = FrameBytes(layout);
    if (run.sample_count <= 0 || !LayoutSupported(layout)) {
        return clipping;
    }
    int64_t dest_byte = SampleByte(files.dest.audio.data_start, run.insert_sample, frame_bytes);
    // Each of the three ranges (destination, source, under) is checked at its start and end here,
    // once, so the loop's (start + done) * frame_bytes products cannot overflow. under_first is
    // checked even when nothing is read from a file.
    bool fits = dest_byte >= 0 && SampleByte(dest_byte, run.sample_count, frame_bytes) >= 0 &&
                SampleByte(0, run.read_start, frame_bytes) >= 0 &&
                SampleByte(run.read_start * frame_bytes, run.sample_count, frame_bytes) >= 0 &&
                SampleByte(0, run.under_first, frame_bytes) >= 0 &&
                SampleByte(run.under_first * frame_bytes, run.sample_count, frame_bytes) >= 0;
    if (!fits) {
        FailFile(FileFailure::kWrite, run.dest_path);
    }
    // Whole samples per pass: 4-byte samples (16-bit stereo) give 131072 / 4 = 32768.
    const int64_t transfer = kShapeTransferBytes / frame_bytes;
    // The run's three buffers, on the heap for the call and left uncleared: every byte a run
    // uses is filled by its reads before it is used, so a short run costs no 384 KiB clear.
    const std::unique_ptr<uint8_t[]> buffers =
        std::make_unique_for_overwrite<uint8_t[]>(3 * kShapeTransferBytes);
    uint8_t* const under = buffers.get();
    uint8_t* const src = under + kShapeTransferBytes;
    uint8_t* const mixed = src + kShapeTransferBytes;
    double g_under[kBlockSamples];
    double g_src[kBlockSamples];
    for (int64_t done = 0; done < run.sample_count; done += transfer) {
        int64_t n = run.sample_count - done < transfer ? run.sample_count - done : transfer;
        int64_t bytes = n * frame_bytes;
        ReadAudio(files.src.file, run.src_path, files.src.audio,
                  (run.read_start + done) * frame_bytes, src, bytes);
        if (run.under_file != nullptr) {
            ReadAudio(run.under_file->file, run.under_path, run.under_file->audio,
                      (run.under_first + done) * frame_bytes, under, bytes);
        } else if (run.under_memory != nullptr) {
            // under_memory holds the whole run from run sample 0, so it is indexed by done alone.
            std::memcpy(under, run.under_memory + done * frame_bytes, static_cast<size_t>(bytes));
        } else {
            // Nothing under: zeros, so the mix is the source times g_src alone.
            std::memset(under, 0, static_cast<size_t>(bytes));
        }
        // Mixed in blocks of at most kBlockSamples, the length of the two gain arrays.
        for (int64_t m = 0; m < n; m += kBlockSamples) {
            int64_t count = n - m < kBlockSamples ? n - m : kBlockSamples;
            if (run.xfout != nullptr) {
                // Gains are asked for at done + m, the run's own sample index, which is the
                // position RegionGains or XfoutGains works from.
                XfoutGains(*run.shape, *run.xfout, done + m, count, g_under, g_src);
            } else {
                RegionGains(*run.shape, done + m, count, g_under, g_src);
            }
            int64_t at = m * frame_bytes;
            AddClipping(clipping, MixBlock(under + at, src + at, mixed + at,
                                           {.g_out = g_under, .g_in = g_src}, layout, count));
        }
        // WriteAt seeks to the absolute offset on every pass.
        WriteAt(files.dest.file, run.dest_path, dest_byte + done * frame_bytes, mixed, bytes);
    }
    return clipping;
}
