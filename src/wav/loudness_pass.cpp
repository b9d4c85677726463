// Loudness passes: transfers of whole samples read, levelled where asked, fed to a meter and,
// for the gain, written back where they were read.

#include "wav/loudness_pass.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // FailFile
#include "wav/wav_internal.h"

namespace
{

// One transfer's buffer: static, so it costs no stack; the run is single-threaded here.
uint8_t transfer[kTransferBytes];

// Whole samples of a transfer.
int64_t TransferSamples(SampleLayout layout)
{
    return kTransferBytes / FrameBytes(layout);
}

}  // namespace

bool MeterAudio(FILE* file, const char* name, const AudioSpan& span, SampleLayout layout,
                int64_t first_sample, int64_t sample_count, double level_db, LoudnessMeter& meter)
{
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t step = TransferSamples(layout);
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < step ? sample_count - done : step;
        // Every transfer seeks: the file may be read or written by others between calls.
        ReadAudio(file, name, span, (first_sample + done) * frame_bytes, transfer, n * frame_bytes);
        if (level_db != 0.0) {
            ApplyLevel(transfer, layout, n, level_db);
        }
        if (!FeedLoudnessBlock(meter, transfer, layout, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool MeterSilence(SampleLayout layout, int64_t sample_count, LoudnessMeter& meter)
{
    const int64_t step = TransferSamples(layout);
    std::memset(transfer, 0, sizeof transfer);
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < step ? sample_count - done : step;
        if (!FeedLoudnessBlock(meter, transfer, layout, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

Clipping GainAudio(FILE* file, const char* name, const AudioSpan& span, SampleLayout layout,
                   int64_t sample_count, double gain_db, LoudnessMeter* meter)
{
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t step = TransferSamples(layout);
    Clipping clipping;
    for (int64_t done = 0; done < sample_count;) {
        int64_t n = sample_count - done < step ? sample_count - done : step;
        int64_t at = done * frame_bytes;
        ReadAudio(file, name, span, at, transfer, n * frame_bytes);
        AddClipping(clipping, ApplyLevel(transfer, layout, n, gain_db));
        WriteAt(file, name, span.data_start + at, transfer, n * frame_bytes);
        if (meter != nullptr) {
            FeedLoudnessBlock(*meter, transfer, layout, n);
        }
        done += n;
    }
    return clipping;
}
