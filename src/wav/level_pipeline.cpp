// Level pipeline: a long levelled run is cut into transfers that two threads take in turn,
// each reading its transfer from the source, levelling it and writing it to the destination
// (units: bytes unless a name says samples). While one thread writes, the other reads and
// levels; a transfer stays in the cache of the processor that read it until it is written,
// where handing it from a reading thread to a writing one would move every byte between
// processors. Both threads read and write at explicit offsets (pread, pwrite, in file_io.cpp),
// which leave the streams' positions as they were. Neither thread ends the run: the first failure
// is noted, both stop taking transfers, and the first thread ends the run once the second one has
// stopped.

#include "wav/wav_internal.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/base.h"  // FailFile
#include "dsp/dsp.h"    // ApplyLevel, Clipping

namespace
{

// Threads that take transfers: the first thread and one more. A third gained nothing on two
// processors and would cost another 384 KiB of memory.
constexpr int kWorkers = 2;

// Static, so the buffers cost no stack; a page of them costs memory only once touched.
uint8_t slots[kWorkers][kTransferBytes];

// How a pipeline ended: the first failure noted, which ends the run.
enum class PipelineEnd { kDone, kReadFailed, kSourceCut, kWriteFailed };

struct Pipeline {
    FILE* src;   // read by TryReadAudioInPlace and written by TryWriteInPlace only: positioned
    FILE* dest;  // calls, which either thread may make
    AudioSpan span;
    int64_t first_byte;      // the run's first byte within the source's audio
    int64_t dest_byte;       // where the run lands in the destination file
    int64_t total_bytes;     // the run's length
    int64_t transfer_bytes;  // whole samples a transfer
    SampleLayout layout;
    double level_db;
    pthread_mutex_t lock;
    int64_t next;     // the next transfer to take, guarded by lock
    PipelineEnd end;  // guarded by lock; once it is not kDone, no transfer is taken
    int error;        // guarded by lock: errno of the failure `end` notes, on whichever thread
};

// One thread's part: its buffer and what the level held in the transfers it took.
struct Worker {
    Pipeline* pipeline;
    uint8_t* slot;
    Clipping clipping;
};

// The next transfer for a thread to take, or -1 when there is none left or a failure ended
// the pipeline. Notes `failure` (not kDone) and its errno first, unless an earlier failure
// was noted.
int64_t TakeTransfer(Pipeline& p, PipelineEnd failure, int error)
{
    pthread_mutex_lock(&p.lock);
    if (failure != PipelineEnd::kDone && p.end == PipelineEnd::kDone) {
        p.end = failure;
        p.error = error;
    }
    int64_t k = -1;
    if (p.end == PipelineEnd::kDone && p.next * p.transfer_bytes < p.total_bytes) {
        k = p.next++;
    }
    pthread_mutex_unlock(&p.lock);
    return k;
}

// Takes transfers until none is left or one fails: reads, levels and writes each.
void* WorkLoop(void* argument)
{
    Worker& w = *static_cast<Worker*>(argument);
    Pipeline& p = *w.pipeline;
    const int64_t frame_bytes = FrameBytes(p.layout);
    PipelineEnd failure = PipelineEnd::kDone;
    int error = 0;
    for (int64_t k = TakeTransfer(p, failure, error); k >= 0; k = TakeTransfer(p, failure, error)) {
        int64_t at = k * p.transfer_bytes;
        int64_t left = p.total_bytes - at;
        int64_t bytes = left < p.transfer_bytes ? left : p.transfer_bytes;
        const AudioRead read = TryReadAudioInPlace(p.src, p.span, p.first_byte + at, w.slot, bytes);
        if (read != AudioRead::kDone) {
            failure = read == AudioRead::kCut ? PipelineEnd::kSourceCut : PipelineEnd::kReadFailed;
            error = read == AudioRead::kCut ? 0 : errno;
            continue;
        }
        AddClipping(w.clipping, ApplyLevel(w.slot, p.layout, bytes / frame_bytes, p.level_db));
        if (!TryWriteInPlace(p.dest, p.dest_byte + at, w.slot, bytes)) {
            failure = PipelineEnd::kWriteFailed;
            error = errno;
        }
    }
    return nullptr;
}

}  // namespace

bool LevelInPipeline(const SpliceFiles& files, int64_t dest_byte, const RegionCopy& copy,
                     SampleLayout layout, Clipping* clipping)
{
    const int src_fd = fileno(files.src.file);
    const int dest_fd = fileno(files.dest.file);
    if (src_fd < 0 || dest_fd < 0 || (fcntl(dest_fd, F_GETFL) & O_APPEND) != 0) {
        // A stream with no descriptor, or a destination open for appending (where pwrite
        // ignores the offset): the caller copies the run through the streams.
        return false;
    }
    // What the destination's stream holds goes out before the positioned writes.
    if (std::fflush(files.dest.file) != 0) {
        FailFile(FileFailure::kWrite, copy.dest_path);
    }
    const int64_t frame_bytes = FrameBytes(layout);
    Pipeline p = {.src = files.src.file,
                  .dest = files.dest.file,
                  .span = files.src.audio,
                  .first_byte = copy.read_start * frame_bytes,
                  .dest_byte = dest_byte,
                  .total_bytes = copy.sample_count * frame_bytes,
                  .transfer_bytes = kTransferBytes / frame_bytes * frame_bytes,
                  .layout = layout,
                  .level_db = copy.level_db,
                  .lock = PTHREAD_MUTEX_INITIALIZER,
                  .next = 0,
                  .end = PipelineEnd::kDone,
                  .error = 0};
    Worker workers[kWorkers];
    for (int i = 0; i < kWorkers; i++) {
        workers[i] = Worker{.pipeline = &p, .slot = slots[i], .clipping = Clipping{}};
    }
    pthread_t second;
    if (pthread_create(&second, nullptr, WorkLoop, &workers[1]) != 0) {
        return false;  // no second thread: the caller copies the run on this one
    }
    WorkLoop(&workers[0]);
    // The second thread has stopped, or stops after its transfer, before anything ends the run.
    pthread_join(second, nullptr);
    errno = p.error;  // the failure line gives the system's reason, from either thread
    if (p.end == PipelineEnd::kReadFailed) {
        FailFile(FileFailure::kRead, copy.src_path);
    }
    if (p.end == PipelineEnd::kSourceCut) {
        FailFile(FileFailure::kChanged, copy.src_path);  // errno 0: no call failed
    }
    if (p.end == PipelineEnd::kWriteFailed) {
        FailFile(FileFailure::kWrite, copy.dest_path);
    }
    for (const Worker& w : workers) {
        AddClipping(*clipping, w.clipping);
    }
    return true;
}
