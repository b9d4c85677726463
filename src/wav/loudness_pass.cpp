// Loudness passes: transfers of whole samples read, levelled where asked, fed to a meter and,
// for the gain, written back where they were read.

#include "wav/loudness_pass.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/base.h"  // FailFile
#include "wav/wav_internal.h"

namespace
{

// Whole samples of a transfer.
int64_t TransferSamples(SampleLayout layout)
{
    return kTransferBytes / FrameBytes(layout);
}

// One transfer's buffer, on the heap for the pass: a pass feeds a whole region or programme,
// so one allocation is small beside its reads.
std::unique_ptr<uint8_t[]> NewTransfer()
{
    return std::make_unique_for_overwrite<uint8_t[]>(kTransferBytes);
}

}  // namespace

bool MeterAudio(const AudioRun& run, double level_db, LoudnessMeter& meter)
{
    const int64_t frame_bytes = FrameBytes(run.layout);
    const int64_t step = TransferSamples(run.layout);
    const std::unique_ptr<uint8_t[]> transfer = NewTransfer();
    for (int64_t done = 0; done < run.sample_count;) {
        int64_t n = run.sample_count - done < step ? run.sample_count - done : step;
        // Every transfer seeks: the file may be read or written by others between calls.
        ReadAudio(run.file, run.name, run.span, (run.first_sample + done) * frame_bytes,
                  transfer.get(), n * frame_bytes);
        if (level_db != 0.0) {
            ApplyLevel(transfer.get(), run.layout, n, level_db);
        }
        if (!FeedLoudnessBlock(meter, transfer.get(), run.layout, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool MeterSilence(SampleLayout layout, int64_t sample_count, LoudnessMeter& meter)
{
    const int64_t step = TransferSamples(layout);
    const std::unique_ptr<uint8_t[]> transfer = std::make_unique<uint8_t[]>(kTransferBytes);
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < step ? sample_count - done : step;
        if (!FeedLoudnessBlock(meter, transfer.get(), layout, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

Clipping GainAudio(const AudioRun& run, double gain_db, LoudnessMeter* meter)
{
    const int64_t frame_bytes = FrameBytes(run.layout);
    const int64_t step = TransferSamples(run.layout);
    const std::unique_ptr<uint8_t[]> transfer = NewTransfer();
    Clipping clipping;
    for (int64_t done = 0; done < run.sample_count;) {
        int64_t n = run.sample_count - done < step ? run.sample_count - done : step;
        int64_t at = (run.first_sample + done) * frame_bytes;
        ReadAudio(run.file, run.name, run.span, at, transfer.get(), n * frame_bytes);
        AddClipping(clipping, ApplyLevel(transfer.get(), run.layout, n, gain_db));
        WriteAt(run.file, run.name, run.span.data_start + at, transfer.get(), n * frame_bytes);
        if (meter != nullptr) {
            FeedLoudnessBlock(*meter, transfer.get(), run.layout, n);
        }
        done += n;
    }
    return clipping;
}
