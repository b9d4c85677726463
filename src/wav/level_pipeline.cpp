// Level pipeline: a long levelled run is read ahead on a second thread, so that reading the
// source overlaps the level change and the writing on the first (units: bytes unless a name
// says samples). The reader never ends the run: a read that fails is handed over, and the
// first thread ends the run once the reader has stopped.

#include "wav/wav_internal.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "base/base.h"  // FailFile
#include "dsp/dsp.h"    // ApplyLevel, Clipping

namespace
{

// Transfers in flight: one read while the other is levelled and written. A third gained
// nothing measurable and cost 384 KiB of memory.
constexpr int kSlots = 2;

// Static, so the buffers cost no stack; a page of them costs memory only once touched.
uint8_t slots[kSlots][kTransferBytes];

struct ReadAhead {
    FILE* src;
    AudioSpan span;
    int64_t first_byte;      // the run's first byte within the source's audio
    int64_t total_bytes;     // the run's length
    int64_t transfer_bytes;  // whole samples a transfer
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int64_t filled;   // transfers read, guarded by lock
    int64_t emptied;  // transfers written, guarded by lock
    bool failed;      // the read of transfer `filled` failed, guarded by lock
    bool stopped;     // the writer gave up: read no more, guarded by lock
};

int64_t TransferBytes(const ReadAhead& r, int64_t k)
{
    int64_t left = r.total_bytes - k * r.transfer_bytes;
    return left < r.transfer_bytes ? left : r.transfer_bytes;
}

void* ReadLoop(void* argument)
{
    ReadAhead& r = *static_cast<ReadAhead*>(argument);
    for (int64_t k = 0; k * r.transfer_bytes < r.total_bytes; k++) {
        pthread_mutex_lock(&r.lock);
        while (k - r.emptied >= kSlots && !r.stopped) {
            pthread_cond_wait(&r.changed, &r.lock);  // every slot still waits to be written
        }
        bool stopped = r.stopped;
        pthread_mutex_unlock(&r.lock);
        if (stopped) {
            break;
        }
        bool read = TryReadAudio(r.src, r.span, r.first_byte + k * r.transfer_bytes,
                                 slots[k % kSlots], TransferBytes(r, k));
        pthread_mutex_lock(&r.lock);
        if (read) {
            r.filled = k + 1;
        } else {
            r.failed = true;
        }
        pthread_cond_signal(&r.changed);
        pthread_mutex_unlock(&r.lock);
        if (!read) {
            break;
        }
    }
    return nullptr;
}

// Waits for transfer k to be read; false when its read failed.
bool AwaitFilled(ReadAhead& r, int64_t k)
{
    pthread_mutex_lock(&r.lock);
    while (r.filled <= k && !r.failed) {
        pthread_cond_wait(&r.changed, &r.lock);
    }
    bool filled = r.filled > k;
    pthread_mutex_unlock(&r.lock);
    return filled;
}

// Hands slot k back to the reader, or with `stop` tells it to read no more.
void Release(ReadAhead& r, int64_t k, bool stop)
{
    pthread_mutex_lock(&r.lock);
    r.emptied = k + 1;
    r.stopped = stop;
    pthread_cond_signal(&r.changed);
    pthread_mutex_unlock(&r.lock);
}

// How the writing side of a pipeline ended.
enum class PipelineEnd { kDone, kReadFailed, kWriteFailed };

// Levels and writes every transfer as the reader fills it; stops the reader on a failed
// write. Ends nothing: the caller joins the reader first.
PipelineEnd WriteLoop(ReadAhead& r, const OpenAudio& dest, int64_t dest_byte,
                      const RegionCopy& copy, const SampleLayout& layout, Clipping* clipping)
{
    const int64_t frame_bytes = FrameBytes(layout);
    for (int64_t k = 0; k * r.transfer_bytes < r.total_bytes; k++) {
        if (!AwaitFilled(r, k)) {
            return PipelineEnd::kReadFailed;
        }
        int64_t bytes = TransferBytes(r, k);
        uint8_t* block = slots[k % kSlots];
        AddClipping(*clipping, ApplyLevel(block, layout, bytes / frame_bytes, copy.level_db));
        // After the first transfer the destination goes on where the last one left it.
        bool written = TryWrite(dest.file, dest_byte + k * r.transfer_bytes, block, bytes, k != 0);
        Release(r, k, !written);
        if (!written) {
            return PipelineEnd::kWriteFailed;
        }
    }
    return PipelineEnd::kDone;
}

}  // namespace

bool LevelInPipeline(const SpliceFiles& files, int64_t dest_byte, const RegionCopy& copy,
                     SampleLayout layout, Clipping* clipping)
{
    const int64_t frame_bytes = FrameBytes(layout);
    ReadAhead r = {.src = files.src.file,
                   .span = files.src.audio,
                   .first_byte = copy.read_start * frame_bytes,
                   .total_bytes = copy.sample_count * frame_bytes,
                   .transfer_bytes = kTransferBytes / frame_bytes * frame_bytes,
                   .lock = PTHREAD_MUTEX_INITIALIZER,
                   .changed = PTHREAD_COND_INITIALIZER,
                   .filled = 0,
                   .emptied = 0,
                   .failed = false,
                   .stopped = false};
    pthread_t reader;
    if (pthread_create(&reader, nullptr, ReadLoop, &r) != 0) {
        return false;  // no second thread: the caller copies the run on this one
    }
    PipelineEnd end = WriteLoop(r, files.dest, dest_byte, copy, layout, clipping);
    // The reader has stopped, or stops at its next transfer, before anything ends the run.
    pthread_join(reader, nullptr);
    if (end == PipelineEnd::kReadFailed) {
        FailFile(FileFailure::kRead, copy.src_path);
    }
    if (end == PipelineEnd::kWriteFailed) {
        FailFile(FileFailure::kWrite, copy.dest_path);
    }
    return true;
}
