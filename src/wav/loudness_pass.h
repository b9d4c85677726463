// Passes over a file's audio for loudness: a run of samples fed to a meter (read at a level,
// as a region of a source is written), and one gain over a whole programme in place, its
// result fed to a meter as it is written (units: samples unless a name says bytes).

#pragma once

#include <cstdint>
#include <cstdio>

#include "dsp/dsp.h"       // SampleLayout, Clipping
#include "dsp/loudness.h"  // LoudnessMeter
#include "wav/wav.h"       // AudioSpan

// The run of an open file's audio that a pass goes over: sample_count samples from sample
// first_sample of the audio that `span` places in the file, in `layout`; `name` is the file
// as a failure line names it.
struct AudioRun {
    FILE* file = nullptr;
    const char* name = "";
    AudioSpan span;
    SampleLayout layout{};
    int64_t first_sample = 0;
    int64_t sample_count = 0;
};

// Feeds the run to the meter, each transfer through ApplyLevel first when level_db is not 0
// (what the region copy writes). Samples outside the audio feed silence. Ends the run
// (kExitWav, naming the file) when a read fails; returns false when the meter refuses the
// samples.
bool MeterAudio(const AudioRun& run, double level_db, LoudnessMeter& meter);

// Feeds sample_count samples of silence to the meter; false when it refuses them.
bool MeterSilence(SampleLayout layout, int64_t sample_count, LoudnessMeter& meter);

// Applies gain_db to the run's samples in place, transfer by transfer (ApplyLevel: integers
// truncated toward zero and held at full scale, floats never held), and feeds each transfer as
// written to `meter` when it is not nullptr. Returns what was held (for floats: what went beyond
// full scale). Ends the run (kExitWav, naming the file) when a read or a write fails.
Clipping GainAudio(const AudioRun& run, double gain_db, LoudnessMeter* meter);
