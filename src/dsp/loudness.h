// Loudness measurement after ITU-R BS.1770 / EBU R128 (libebur128), and the arithmetic of a
// normalisation to a loudness target under a true-peak ceiling. Levels in dB: loudness in LUFS,
// its range in LU, peaks in dBTP (true peak) and dBFS (sample peak) against full scale 1.0.
// Nothing here opens a file, prints or ends the run.

#pragma once

#include <cstdint>
#include <memory>

#include "dsp/dsp.h"  // SampleLayout, kBlockSamples

// The meter's state (libebur128's, and the windows read so far); defined in loudness.cpp.
struct MeterState;
struct MeterCloser {
    void operator()(MeterState* state) const;
};

// A loudness meter for one programme: open it for a channel count and rate, feed it the
// programme's samples in order, then read the results. Owns its state; nullptr: not opened.
struct LoudnessMeter {
    std::unique_ptr<MeterState, MeterCloser> state;
};

// What the meter is asked to measure. True peak oversamples every channel four times and is
// the costly part: it is measured on a second thread once 64 Ki values have been fed (0.74 s
// of stereo at 44.1 kHz; true_peak.h). Integrated loudness, range, the momentary and short-term
// maxima and the sample peak are always measured.
struct MeterSetup {
    int32_t channels;          // 1 to kMaxChannels
    int32_t sample_rate;       // Hz, above 0
    int64_t channel_mask = 0;  // speaker bits of an extensible format; 0: by channel count
    bool true_peak = true;
};

// How each channel counts in the loudness: speaker positions from the channel mask when it
// names a speaker for every channel (front left/right at weight 1, centre 1, LFE not counted,
// side and back speakers as surrounds at weight 1.41, any other speaker at weight 1); else by
// the channel count in the WAVE order: 1 mono, 2 L R, 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs,
// 6 L R C LFE Ls Rs, 7 L R C LFE Cs Ls Rs, 8 L R C LFE Ls Rs Lss Rss, more: the first 8 so
// and the rest at weight 1. Fills `positions` (libebur128's channel values, one per channel).
void LoudnessChannelMap(const MeterSetup& setup, int32_t* positions);

// Opens a meter; an empty one (state nullptr) when the setup is out of range or the library
// refuses it (no memory).
LoudnessMeter OpenLoudnessMeter(const MeterSetup& setup);

// Feeds sample_count samples of interleaved values (setup.channels per sample, full scale
// 1.0), in order: the meter is fed one programme from its start. Any count is taken, in any
// pieces. Returns false when the meter is empty or the library fails.
bool FeedLoudness(LoudnessMeter& meter, const double* values, int64_t sample_count);

// Feeds sample_count samples of a block of sample bytes in a layout the codecs handle, scaled
// to full scale 1.0 (integers by FullScale), decoded in slices of kSliceValues. Returns false
// for an unsupported layout, a channel count other than the meter's, a negative count, or as
// FeedLoudness.
bool FeedLoudnessBlock(LoudnessMeter& meter, const uint8_t* block, SampleLayout layout,
                       int64_t sample_count);

// The measurement of what was fed. A level that has no finite value (silence, a programme
// too short for a gating block, a peak of 0) is -infinity; a value that was not measured
// (true peak skipped, or the meter empty) is NaN. LoudnessKnown tells the two apart from a
// number.
struct LoudnessResult {
    double integrated_lufs;
    double range_lu;  // EBU Tech 3342 over the short-term loudness every 100 ms (0.01 LU
                      // steps); 0 for a programme shorter than 3 s or of constant loudness
    double true_peak_dbtp;
    double sample_peak_dbfs;
    double max_momentary_lufs;   // largest 400 ms loudness, formed every 100 ms
    double max_short_term_lufs;  // largest 3 s loudness, formed every 100 ms (the windows of
                                 // the first 3 s count the time before the start as silence)
    int64_t samples;             // fed so far
};

// The results so far; every level NaN for an empty meter.
LoudnessResult ReadLoudness(const LoudnessMeter& meter);

// True for a finite level (neither -infinity nor NaN).
bool LoudnessKnown(double level_db);

// The gain in dB that brings integrated loudness to the target: target - integrated. NaN when
// the integrated loudness is not finite (a silent programme has no gain that reaches a target).
double GainToTargetDb(double integrated_lufs, double target_lufs);

// Whether the true peak after gain_db stays at or under the ceiling: true_peak + gain <=
// ceiling. A true peak of -infinity (silence) fits any finite gain; a NaN anywhere does not fit.
bool PeakFits(double true_peak_dbtp, double gain_db, double ceiling_dbtp);

// The loudest integrated loudness a gain can reach while the true peak stays at or under the
// ceiling: integrated + (ceiling - true_peak). NaN when either level is not finite.
double LoudestTarget(double integrated_lufs, double true_peak_dbtp, double ceiling_dbtp);

// What a normalisation to a target under a ceiling comes to.
enum class NormalisationStatus {
    kFits = 0,         // gain_db reaches the target with the true peak at or under the ceiling
    kOverCeiling = 1,  // the gain would lift the true peak over the ceiling; see loudest_lufs
    kSilent = 2,       // no finite integrated loudness: nothing to bring to a target
    kUnmeasured = 3,   // the true peak was not measured (or a level is NaN)
};

struct Normalisation {
    NormalisationStatus status;
    double gain_db;       // target - integrated; NaN unless kFits or kOverCeiling
    double loudest_lufs;  // kOverCeiling: the loudest target reachable; else NaN (also when
                          // the true peak is +infinity: float data beyond any scale)
};

// Plans a normalisation from a measurement (which must include the true peak).
Normalisation PlanNormalisation(const LoudnessResult& measured, double target_lufs,
                                double ceiling_dbtp);
