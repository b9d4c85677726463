// Loudness meter and normalisation: reference signals against the published definitions of
// BS.1770 / EBU Tech 3341 and 3342, the channel weights, and agreement with ffmpeg's ebur128
// filter on a generated programme.

#include "dsp/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wav/metadata.h"
#include "wav/wav.h"
#include "wav/wav_internal.h"

namespace
{

constexpr int32_t kRate = 48000;
constexpr double kToneHz = 1000.0;

// A stretch of 1 kHz tone: its level in dBFS (its peak against full scale 1.0) and duration.
struct Segment {
    double level_dbfs;
    double seconds;
};

// Feeds a tone of consecutive segments into the channels flagged in `live` (the others
// silent), one block at a time.
LoudnessResult MeasureTone(const MeterSetup& setup, const std::vector<Segment>& segments,
                           const std::vector<bool>& live)
{
    LoudnessMeter meter = OpenLoudnessMeter(setup);
    EXPECT_NE(meter.state, nullptr);
    std::vector<double> block(static_cast<size_t>(kBlockSamples * setup.channels));
    int64_t t = 0;  // samples since the start, for a continuous phase
    for (const Segment& segment : segments) {
        const double amplitude = std::pow(10.0, segment.level_dbfs / 20.0);
        const int64_t count = static_cast<int64_t>(segment.seconds * kRate);
        for (int64_t done = 0; done < count;) {
            int64_t n = count - done < kBlockSamples ? count - done : kBlockSamples;
            for (int64_t i = 0; i < n; i++, t++) {
                double v = amplitude * std::sin(2.0 * std::numbers::pi * kToneHz *
                                                static_cast<double>(t) / kRate);
                for (int32_t c = 0; c < setup.channels; c++) {
                    block[static_cast<size_t>(i * setup.channels + c)] =
                        live[static_cast<size_t>(c)] ? v : 0.0;
                }
            }
            EXPECT_TRUE(FeedLoudness(meter, block.data(), n));
            done += n;
        }
    }
    return ReadLoudness(meter);
}

std::vector<bool> AllLive(int32_t channels)
{
    return std::vector<bool>(static_cast<size_t>(channels), true);
}

}  // namespace

// Tech 3341 case 1 in stereo and mono, and its gating case: 10 s at -72, 10 s at -36, 60 s at
// -23, 10 s at -36, 10 s at -72 dBFS. The -72 dBFS parts fall under the absolute gate (-70
// LUFS); the -36 dBFS parts under the relative gate (10 LU under the -24.2 LUFS the rest
// averages). With 10 s at -23 the -36 dBFS parts would pass the gate: -27.3 LUFS.
TEST(Loudness, ReferenceTonesMeasureTheirPublishedLoudness)
{
    struct Case {
        const char* name;
        int32_t channels;
        std::vector<Segment> segments;
        double integrated_lufs;
    };
    const Case cases[] = {
        {"StereoMinus23", 2, {{-23.0, 20.0}}, -23.0},
        {"MonoMinus23", 1, {{-23.0, 20.0}}, -26.0},
        {"Gating", 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessResult r =
            MeasureTone({.channels = c.channels, .sample_rate = kRate, .true_peak = false},
                        c.segments, AllLive(c.channels));
        EXPECT_NEAR(r.integrated_lufs, c.integrated_lufs, 0.1);
    }
}

// Tech 3342 case 1: 20 s at -20 dBFS then 20 s at -30 dBFS span 10 LU. A steady tone spans 0.
TEST(Loudness, RangeOfTwoLevelsIsTheirDifference)
{
    LoudnessResult two = MeasureTone({.channels = 2, .sample_rate = kRate, .true_peak = false},
                                     {{-20.0, 20.0}, {-30.0, 20.0}}, AllLive(2));
    EXPECT_NEAR(two.range_lu, 10.0, 0.1);
    // Short-term loudness of the -20 dBFS part: -20 - 3.01 (a sine's mean square) + 3.01 (two
    // channels) - 0.691 (the filter's reference); the momentary reaches the same.
    EXPECT_NEAR(two.max_short_term_lufs, -20.0, 0.1);
    EXPECT_NEAR(two.max_momentary_lufs, -20.0, 0.1);
    EXPECT_EQ(two.samples, 40 * kRate);
    EXPECT_TRUE(std::isnan(two.true_peak_dbtp));  // not asked for

    LoudnessResult steady = MeasureTone({.channels = 2, .sample_rate = kRate, .true_peak = false},
                                        {{-20.0, 20.0}}, AllLive(2));
    EXPECT_NEAR(steady.range_lu, 0.0, 0.1);
}

// A 12 kHz tone at 48 kHz whose samples fall 45 degrees off its crests: the samples reach
// 0.7071 of the crest (-3.01 dB under it), the true peak the crest itself.
TEST(Loudness, TruePeakFindsTheCrestBetweenSamples)
{
    const double crest = 0.5;  // -6.02 dBFS
    std::vector<double> values;
    for (int64_t t = 0; t < kRate; t++) {
        double v = crest *
                   std::sin(std::numbers::pi / 2.0 * static_cast<double>(t) + std::numbers::pi / 4);
        values.push_back(v);
        values.push_back(-v);
    }
    LoudnessMeter meter = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    ASSERT_TRUE(FeedLoudness(meter, values.data(), kRate));
    LoudnessResult r = ReadLoudness(meter);
    EXPECT_NEAR(r.sample_peak_dbfs, -6.0206 - 3.0103, 0.01);
    EXPECT_NEAR(r.true_peak_dbtp, -6.02, 0.2);
}

// The true peak is measured beside the loudness, in batches on a second thread: read part way
// and at the end, after pieces that straddle the batches, it is what libebur128 gives when one
// state is fed everything at once. The crest stands late in the second channel.
TEST(Loudness, TruePeakOfManyBatchesEqualsOneStateFedAtOnce)
{
    const int64_t samples = 4 * kRate;
    std::vector<double> values;
    uint32_t seed = 7;
    for (int64_t t = 0; t < samples; t++) {
        for (int c = 0; c < 2; c++) {
            seed = seed * 1664525u + 1013904223u;
            values.push_back(0.25 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
        }
    }
    values[static_cast<size_t>(2 * (3 * kRate + 17) + 1)] = 0.9;
    auto reference_db = [&](int64_t count) {
        ebur128_state* one = ebur128_init(2, kRate, EBUR128_MODE_TRUE_PEAK);
        EXPECT_EQ(ebur128_add_frames_double(one, values.data(), static_cast<size_t>(count)),
                  EBUR128_SUCCESS);
        double peak = 0.0;
        for (unsigned c = 0; c < 2; c++) {
            double value = 0.0;
            ebur128_true_peak(one, c, &value);
            peak = value > peak ? value : peak;
        }
        ebur128_destroy(&one);
        return 20.0 * std::log10(peak);
    };
    LoudnessMeter meter = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    const int64_t piece = 10007;  // samples; batches hold 32768
    int64_t fed = 0;
    for (int64_t part_end : {int64_t{kRate} + 5, samples}) {
        while (fed < part_end) {
            int64_t n = part_end - fed < piece ? part_end - fed : piece;
            ASSERT_TRUE(FeedLoudness(meter, values.data() + 2 * fed, n));
            fed += n;
        }
        EXPECT_EQ(ReadLoudness(meter).true_peak_dbtp, reference_db(fed)) << fed << " samples";
    }
}

// Silence has no loudness and no peak: -infinity, never NaN, and no gain reaches a target.
TEST(Loudness, SilenceMeasuresMinusInfinity)
{
    LoudnessResult r = MeasureTone({.channels = 2, .sample_rate = kRate}, {{-23.0, 5.0}},
                                   std::vector<bool>{false, false});
    for (double level : {r.integrated_lufs, r.true_peak_dbtp, r.sample_peak_dbfs,
                         r.max_momentary_lufs, r.max_short_term_lufs}) {
        EXPECT_TRUE(std::isinf(level) && level < 0) << level;
        EXPECT_FALSE(LoudnessKnown(level));
    }
    EXPECT_EQ(r.range_lu, 0.0);
    Normalisation plan = PlanNormalisation(r, -23.0, -1.0);
    EXPECT_EQ(plan.status, NormalisationStatus::kSilent);
    EXPECT_TRUE(std::isnan(plan.gain_db));
}

// Each channel of 5.1 and 7.1 counts by its speaker: a tone in one channel measures -26 LUFS
// at weight 1 (front, centre), -24.5 at weight 1.41 (surrounds: -26 + 10 log10 1.41) and
// nothing in the LFE.
TEST(Loudness, SurroundChannelsCountByTheirSpeaker)
{
    constexpr double kNothing = -INFINITY;
    struct Case {
        const char* name;
        int32_t channels;
        int64_t mask;
        int32_t live_channel;
        double integrated_lufs;
    };
    const Case cases[] = {
        {"FiveOneLeft", 6, 0, 0, -26.0},
        {"FiveOneCentre", 6, 0, 2, -26.0},
        {"FiveOneLfe", 6, 0, 3, kNothing},
        {"FiveOneLeftSurround", 6, 0, 4, -24.51},
        {"FiveOneRightSurround", 6, 0, 5, -24.51},
        {"FiveOneSideByMask", 6, 0x60F, 5, -24.51},
        {"SevenOneLfe", 8, 0x63F, 3, kNothing},
        {"SevenOneSide", 8, 0x63F, 7, -24.51},
        {"QuadBack", 4, 0, 3, -24.51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> live(static_cast<size_t>(c.channels), false);
        live[static_cast<size_t>(c.live_channel)] = true;
        LoudnessResult r = MeasureTone({.channels = c.channels,
                                        .sample_rate = kRate,
                                        .channel_mask = c.mask,
                                        .true_peak = false},
                                       {{-23.0, 10.0}}, live);
        if (std::isinf(c.integrated_lufs)) {
            EXPECT_TRUE(std::isinf(r.integrated_lufs) && r.integrated_lufs < 0);
        } else {
            EXPECT_NEAR(r.integrated_lufs, c.integrated_lufs, 0.1);
        }
    }
}

TEST(Loudness, MeterRefusesWhatItCannotMeasure)
{
    EXPECT_EQ(OpenLoudnessMeter({.channels = 0, .sample_rate = kRate}).state, nullptr);
    EXPECT_EQ(OpenLoudnessMeter({.channels = kMaxChannels + 1, .sample_rate = kRate}).state,
              nullptr);
    EXPECT_EQ(OpenLoudnessMeter({.channels = 2, .sample_rate = 0}).state, nullptr);
    LoudnessMeter empty;
    double value = 0.0;
    EXPECT_FALSE(FeedLoudness(empty, &value, 1));
    EXPECT_TRUE(std::isnan(ReadLoudness(empty).integrated_lufs));
    LoudnessMeter stereo = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    uint8_t block[12] = {};
    EXPECT_FALSE(FeedLoudnessBlock(stereo, block, {.bytes_per_sample = 2, .channels = 1}, 1));
    EXPECT_FALSE(FeedLoudnessBlock(stereo, block, {.bytes_per_sample = 1, .channels = 2}, 1));
}

// The same tone stored as 16-bit, 24-bit, 32-bit and float bytes measures as its values do:
// each layout's scale is brought to full scale 1.0.
TEST(Loudness, BlocksOfEveryLayoutMeasureOnOneScale)
{
    const double amplitude = std::pow(10.0, -23.0 / 20.0);
    struct Case {
        const char* name;
        SampleLayout layout;
    };
    const Case cases[] = {
        {"Pcm16", {.bytes_per_sample = 2, .channels = 2}},
        {"Pcm24", {.bytes_per_sample = 3, .channels = 2}},
        {"Pcm32", {.bytes_per_sample = 4, .channels = 2}},
        {"Float", {.bytes_per_sample = 4, .channels = 2, .sample_type = SampleType::kFloat}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double full = FullScale(c.layout);
        std::vector<int32_t> ints;
        std::vector<float> floats;
        for (int64_t t = 0; t < 10 * kRate; t++) {
            double v = amplitude *
                       std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(t) / kRate);
            for (int ch = 0; ch < 2; ch++) {
                ints.push_back(static_cast<int32_t>(std::lround(v * (full - 1.0))));
                floats.push_back(static_cast<float>(v));
            }
        }
        std::vector<uint8_t> bytes = c.layout.sample_type == SampleType::kFloat ? Float32(floats)
                                     : c.layout.bytes_per_sample == 2           ? Pcm16(ints)
                                     : c.layout.bytes_per_sample == 3           ? Pcm24(ints)
                                                                                : Pcm32(ints);
        LoudnessMeter meter =
            OpenLoudnessMeter({.channels = 2, .sample_rate = kRate, .true_peak = false});
        const int64_t frame_bytes = FrameBytes(c.layout);
        for (int64_t first = 0; first < 10 * kRate; first += kBlockSamples) {
            ASSERT_TRUE(FeedLoudnessBlock(meter, bytes.data() + first * frame_bytes, c.layout,
                                          std::min<int64_t>(kBlockSamples, 10 * kRate - first)));
        }
        LoudnessResult r = ReadLoudness(meter);
        EXPECT_NEAR(r.integrated_lufs, -23.0, 0.1);
        EXPECT_NEAR(r.sample_peak_dbfs, -23.0, 0.01);
    }
}

// Hand-worked normalisations: the gain, the ceiling met exactly, the loudest target reachable.
TEST(Normalisation, GainCeilingAndLoudestTarget)
{
    constexpr double kNaN = NAN;
    struct Case {
        const char* name;
        double integrated, true_peak, target, ceiling;
        NormalisationStatus status;
        double gain_db, loudest_lufs;
    };
    const Case cases[] = {
        {"Down", -20.0, -5.0, -23.0, -1.0, NormalisationStatus::kFits, -3.0, kNaN},
        {"UpToTheCeiling", -20.0, -5.0, -16.0, -1.0, NormalisationStatus::kFits, 4.0, kNaN},
        {"OverTheCeiling", -30.0, -10.0, -16.0, -1.0, NormalisationStatus::kOverCeiling, 14.0,
         -21.0},
        {"JustOver", -20.0, -4.5, -16.0, -1.0, NormalisationStatus::kOverCeiling, 4.0, -16.5},
        {"TruePeakSkipped", -20.0, kNaN, -23.0, -1.0, NormalisationStatus::kUnmeasured, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessResult measured = UnmeasuredLoudness();
        measured.integrated_lufs = c.integrated;
        measured.true_peak_dbtp = c.true_peak;
        Normalisation plan = PlanNormalisation(measured, c.target, c.ceiling);
        EXPECT_EQ(plan.status, c.status);
        if (std::isnan(c.gain_db)) {
            EXPECT_TRUE(std::isnan(plan.gain_db));
        } else {
            EXPECT_DOUBLE_EQ(plan.gain_db, c.gain_db);
        }
        if (std::isnan(c.loudest_lufs)) {
            EXPECT_TRUE(std::isnan(plan.loudest_lufs));
        } else {
            EXPECT_DOUBLE_EQ(plan.loudest_lufs, c.loudest_lufs);
        }
    }
    EXPECT_TRUE(PeakFits(-INFINITY, 30.0, -1.0));  // silence fits under any ceiling
    EXPECT_FALSE(PeakFits(-5.0, NAN, -1.0));
    EXPECT_TRUE(std::isnan(GainToTargetDb(-INFINITY, -23.0)));
    EXPECT_TRUE(std::isnan(LoudestTarget(-20.0, -INFINITY, -1.0)));
}

namespace
{

// A programme that moves: a noise bed and two tones whose level swells and falls (so the
// range's percentiles fall inside the spread, not in a gap between plateaus), with a quiet
// passage from 20 s to 24 s that the gates leave out; deterministic (a linear congruential
// generator).
std::vector<int32_t> Programme24(int64_t samples)
{
    std::vector<int32_t> values;
    uint32_t seed = 12345;
    for (int64_t t = 0; t < samples; t++) {
        double time = static_cast<double>(t) / kRate;
        double level_db = time >= 20.0 && time < 24.0
                              ? -55.0
                              : -24.0 + 8.0 * std::sin(2.0 * std::numbers::pi * time / 17.0) +
                                    3.0 * std::sin(2.0 * std::numbers::pi * time / 5.3);
        double gain = std::pow(10.0, level_db / 20.0);
        for (int ch = 0; ch < 2; ch++) {
            seed = seed * 1664525u + 1013904223u;
            double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5;
            double tone = std::sin(2.0 * std::numbers::pi * (ch == 0 ? 440.0 : 3000.0) * time);
            values.push_back(
                static_cast<int32_t>(std::lround(gain * (0.6 * tone + noise) * 8388607.0)));
        }
    }
    return values;
}

// The last number on the summary line of ffmpeg's ebur128 filter that starts with `label`.
double SummaryValue(const std::string& err, const std::string& label)
{
    size_t summary = err.rfind("Summary:");
    size_t at = err.find(label, summary == std::string::npos ? 0 : summary);
    if (at == std::string::npos) {
        return NAN;
    }
    return std::stod(err.substr(at + label.size()));
}

}  // namespace

// The meter and ffmpeg's ebur128 filter agree on a generated programme, written as a file by
// the header writer (with a bext chunk, which the reader passes over).
TEST(Loudness, AgreesWithFfmpeg)
{
    if (!Have("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string dir = TempDirForTest();
    const AudioFormat format{.sample_rate = kRate, .channels = 2, .bits_per_sample = 24};
    const int64_t samples = 40 * kRate;
    std::vector<uint8_t> audio = Pcm24(Programme24(samples));

    LoudnessMeter meter = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    const SampleLayout layout = LayoutOf(format);
    for (int64_t first = 0; first < samples; first += kBlockSamples) {
        ASSERT_TRUE(FeedLoudnessBlock(meter, audio.data() + first * FrameBytes(layout), layout,
                                      std::min<int64_t>(kBlockSamples, samples - first)));
    }
    LoudnessResult ours = ReadLoudness(meter);

    Metadata metadata;
    metadata.broadcast = true;
    metadata.bext.loudness = ours;
    metadata.bext.programme = format;
    MetadataChunks chunks;
    ASSERT_TRUE(BuildMetadata(metadata, &chunks));
    HeaderWithChunks header = HeaderWith(format, samples, chunks.bytes);
    WriteAll(dir + "programme.wav", Cat({header.bytes, audio}));

    ToolRun run = RunShell(dir, "ffmpeg -nostats -hide_banner -i programme.wav -af "
                                "ebur128=peak=true:framelog=verbose -f null -");
    ASSERT_EQ(run.status, 0) << run.err;
    const double integrated = SummaryValue(run.err, "I:");
    const double range = SummaryValue(run.err, "LRA:");
    const double true_peak = SummaryValue(run.err, "Peak:");
    // ffmpeg prints tenths: its own rounding is within the 0.1 LU allowed.
    EXPECT_NEAR(ours.integrated_lufs, integrated, 0.1) << run.err;
    EXPECT_NEAR(ours.range_lu, range, 0.1) << run.err;
    // The true peaks differ more: the programme's noise is white up to 24 kHz, where
    // libebur128's short interpolation filter reads 0.4 dB under ffmpeg's (and under a 16-times
    // oversampled reading by sox, -12.77 dBFS).
    EXPECT_NEAR(ours.true_peak_dbtp, true_peak, 0.5) << run.err;
    EXPECT_GT(ours.range_lu, 3.0);  // the programme does move
}

// A gain from the plan, applied to the values, brings the programme to the target.
TEST(Normalisation, PlannedGainReachesTheTarget)
{
    const int64_t samples = 30 * kRate;
    std::vector<int32_t> ints = Programme24(samples);
    std::vector<double> values(ints.size());
    for (size_t i = 0; i < ints.size(); i++) {
        values[i] = ints[i] / 8388608.0;
    }
    LoudnessMeter before = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    ASSERT_TRUE(FeedLoudness(before, values.data(), samples));
    Normalisation plan = PlanNormalisation(ReadLoudness(before), -23.0, -1.0);
    ASSERT_EQ(plan.status, NormalisationStatus::kFits);
    const double gain = std::pow(10.0, plan.gain_db / 20.0);
    for (double& v : values) {
        v *= gain;
    }
    LoudnessMeter after = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
    ASSERT_TRUE(FeedLoudness(after, values.data(), samples));
    LoudnessResult r = ReadLoudness(after);
    EXPECT_NEAR(r.integrated_lufs, -23.0, 0.1);
    EXPECT_LE(r.true_peak_dbtp, -1.0);
}

// Float data may hold values far beyond full scale, infinities and NaN: the results stay
// defined (the range a number, no level NaN but a skipped one) and a plan still comes out.
TEST(Loudness, ValuesBeyondAnyScaleGiveDefinedResults)
{
    for (double wild : {1e300, double{INFINITY}, double{NAN}}) {
        SCOPED_TRACE(wild);
        std::vector<double> values(static_cast<size_t>(2 * 5 * kRate), wild);
        LoudnessMeter meter = OpenLoudnessMeter({.channels = 2, .sample_rate = kRate});
        ASSERT_TRUE(FeedLoudness(meter, values.data(), 5 * kRate));
        LoudnessResult r = ReadLoudness(meter);
        EXPECT_TRUE(std::isfinite(r.range_lu));
        EXPECT_FALSE(std::isnan(r.integrated_lufs));
        EXPECT_FALSE(std::isnan(r.max_short_term_lufs));
        Normalisation plan = PlanNormalisation(r, -23.0, -1.0);
        EXPECT_NE(plan.status, NormalisationStatus::kFits);
    }
}
