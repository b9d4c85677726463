// The meter's true peak, measured on a second thread where one can be started: the costly
// part of a loudness measurement (every channel oversampled four times, about three times the
// work of the loudness itself) runs beside the loudness instead of after it. The values are
// libebur128's, exactly as a meter that measures everything on one thread gives them.
// Used by loudness.cpp only.

#pragma once

#include <cstdint>

struct TruePeakWorker;

// Opens a true-peak meter for a channel count and rate; nullptr when the library refuses it
// (no memory). The thread starts with the first full batch of samples; a meter fed less, or
// one whose thread cannot be started, measures on the feeding thread.
TruePeakWorker* OpenTruePeak(int32_t channels, int32_t sample_rate);

// Takes sample_count samples of interleaved values (full scale 1.0), in order. False once the
// library has failed on any samples fed so far.
bool FeedTruePeak(TruePeakWorker* worker, const double* values, int64_t sample_count);

// The largest true peak of the channels over what was fed (linear, full scale 1.0; 0 for
// silence), once every sample fed is measured; false when the library failed on any of them.
bool ReadTruePeak(TruePeakWorker* worker, double* peak);

// Stops the thread and frees the meter; nullptr is taken.
void CloseTruePeak(TruePeakWorker* worker);
