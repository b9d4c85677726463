// True peak on a second thread: the samples fed are copied into one of two batches; a full
// batch is handed to the thread, which feeds it to its own libebur128 state while the next
// batch fills. That state measures the true peak alone: every channel is marked unused, so
// the library skips its loudness filter, and the peaks are those of the whole meter.

#include "dsp/true_peak.h"

#include <ebur128.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace
{

constexpr int64_t kBatchValues = 65536;  // values of one batch: 512 KiB, two of them
constexpr int kBatches = 2;

}  // namespace

struct TruePeakWorker {
    ebur128_state* meter = nullptr;
    int32_t channels = 0;
    int64_t batch_samples = 0;  // whole samples a batch holds
    std::unique_ptr<double[]> batches[kBatches];
    int64_t batch_fill[kBatches] = {};  // samples in each batch
    // Shared with the thread, under `lock`: batches are handed in order, and batch k is in
    // batches[k % kBatches] until the thread has measured it.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    int64_t handed = 0;
    int64_t measured = 0;
    bool failed = false;
    bool stop = false;
    // The feeding thread's own.
    bool started = false;     // the thread runs
    bool one_thread = false;  // it could not be started: batches are measured as handed
    pthread_t thread{};
};

namespace
{

bool Measure(TruePeakWorker& w, int64_t batch)
{
    const int slot = static_cast<int>(batch % kBatches);
    return ebur128_add_frames_double(w.meter, w.batches[slot].get(),
                                     static_cast<size_t>(w.batch_fill[slot])) == EBUR128_SUCCESS;
}

void* MeasureLoop(void* argument)
{
    TruePeakWorker& w = *static_cast<TruePeakWorker*>(argument);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (w.measured == w.handed && !w.stop) {
            pthread_cond_wait(&w.changed, &w.lock);
        }
        if (w.measured == w.handed) {
            break;  // told to stop, and nothing is left
        }
        const int64_t batch = w.measured;
        pthread_mutex_unlock(&w.lock);
        const bool measured = Measure(w, batch);
        pthread_mutex_lock(&w.lock);
        w.failed = w.failed || !measured;
        w.measured++;
        pthread_cond_broadcast(&w.changed);
    }
    pthread_mutex_unlock(&w.lock);
    return nullptr;
}

// Starts the thread with every signal blocked in it: the run's signals are handled by the
// thread that owns its files, also once it has blocked them itself.
bool Start(TruePeakWorker& w)
{
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    const bool started = pthread_create(&w.thread, nullptr, MeasureLoop, &w) == 0;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    return started;
}

// Waits until the thread has measured batch `batch` and every batch before it.
void AwaitMeasured(TruePeakWorker& w, int64_t batch)
{
    pthread_mutex_lock(&w.lock);
    while (w.measured <= batch) {
        pthread_cond_wait(&w.changed, &w.lock);
    }
    pthread_mutex_unlock(&w.lock);
}

// Hands the batch being filled over: to the thread when it runs (started by a full batch),
// else measured here. The next batch's slot is free once this returns.
void Hand(TruePeakWorker& w, bool full)
{
    const int64_t batch = w.handed;
    if (!w.started && full && !w.one_thread) {
        w.started = Start(w);
        w.one_thread = !w.started;
    }
    if (!w.started) {
        w.failed = w.failed || !Measure(w, batch);
        w.handed++;
        w.measured++;
    } else {
        pthread_mutex_lock(&w.lock);
        w.handed++;
        pthread_cond_broadcast(&w.changed);
        pthread_mutex_unlock(&w.lock);
        if (batch >= 1) {
            AwaitMeasured(w, batch - 1);  // the slot batch + 1 fills was batch - 1's
        }
    }
    w.batch_fill[w.handed % kBatches] = 0;
}

bool Failed(TruePeakWorker& w)
{
    pthread_mutex_lock(&w.lock);
    const bool failed = w.failed;
    pthread_mutex_unlock(&w.lock);
    return failed;
}

}  // namespace

TruePeakWorker* OpenTruePeak(int32_t channels, int32_t sample_rate)
{
    ebur128_state* meter =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sample_rate),
                     EBUR128_MODE_TRUE_PEAK);
    if (meter == nullptr) {
        return nullptr;
    }
    for (int32_t c = 0; c < channels; c++) {
        ebur128_set_channel(meter, static_cast<unsigned>(c), EBUR128_UNUSED);
    }
    TruePeakWorker* w = new TruePeakWorker;
    w->meter = meter;
    w->channels = channels;
    w->batch_samples = kBatchValues / channels;
    for (auto& batch : w->batches) {
        batch = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(kBatchValues));
    }
    return w;
}

bool FeedTruePeak(TruePeakWorker* w, const double* values, int64_t sample_count)
{
    int64_t done = 0;
    while (done < sample_count) {
        const int slot = static_cast<int>(w->handed % kBatches);
        int64_t& fill = w->batch_fill[slot];
        int64_t step = w->batch_samples - fill;
        step = step < sample_count - done ? step : sample_count - done;
        std::memcpy(w->batches[slot].get() + fill * w->channels, values + done * w->channels,
                    static_cast<size_t>(step * w->channels) * sizeof(double));
        fill += step;
        done += step;
        if (fill == w->batch_samples) {
            Hand(*w, true);
        }
    }
    return !Failed(*w);
}

bool ReadTruePeak(TruePeakWorker* w, double* peak)
{
    if (w->batch_fill[w->handed % kBatches] > 0) {
        Hand(*w, false);
    }
    if (w->started && w->handed > 0) {
        AwaitMeasured(*w, w->handed - 1);
    }
    double largest = 0.0;
    for (int32_t c = 0; c < w->channels; c++) {
        double value = 0.0;
        if (ebur128_true_peak(w->meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS &&
            value > largest) {
            largest = value;
        }
    }
    *peak = largest;
    return !Failed(*w);
}

void CloseTruePeak(TruePeakWorker* w)
{
    if (w == nullptr) {
        return;
    }
    if (w->started) {
        pthread_mutex_lock(&w->lock);
        w->stop = true;
        pthread_cond_broadcast(&w->changed);
        pthread_mutex_unlock(&w->lock);
        pthread_join(w->thread, nullptr);
    }
    ebur128_destroy(&w->meter);
    delete w;
}
