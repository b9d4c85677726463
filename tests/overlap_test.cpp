// Overlap crossfades through the real tool: the outgoing region runs on under the fade, so a
// join inside continuous material keeps its level. Where no earlier region ends at the
// splice, "overlap" changes nothing; where one does, the result equals the same task with
// that region lengthened by hand, which is what the extension saves the user from doing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/dsp.h"  // DecodeBlock, SampleLayout
#include "fixtures.h"

namespace
{

constexpr int32_t kRate = 48000;
constexpr int64_t kToneSamples = 4000;
// "xf 5" at 48 kHz: W = 240 samples, h = 120; the outgoing side runs W - h = 120 samples
// past the splice.
constexpr int64_t kWidth = 240;
constexpr int64_t kHalf = kWidth / 2;

std::vector<int64_t> Decoded(const std::vector<uint8_t>& wav, int32_t bits, int32_t channels)
{
    const SampleLayout layout = {.bytes_per_sample = bits / 8, .channels = channels};
    const int64_t samples = (static_cast<int64_t>(wav.size()) - 44) / (bits / 8 * channels);
    std::vector<int64_t> values(static_cast<size_t>(samples * channels));
    for (int64_t done = 0; done < samples; done += kBlockSamples) {
        int64_t n = samples - done < kBlockSamples ? samples - done : kBlockSamples;
        DecodeBlock(wav.data() + 44 + done * (bits / 8) * channels, values.data() + done * channels,
                    layout, n);
    }
    return values;
}

struct ToneCase {
    int32_t bits;
    int32_t channels;
};

// A tone cut at sample 2000 and spliced back to itself with a linear overlap crossfade is the
// uncut tone again, within one step of the last bit (each mix truncates once).
TEST(Overlap, LinearFadeOfATonePieceToItselfGivesTheUncutTone)
{
    for (ToneCase c : {ToneCase{16, 1}, ToneCase{16, 2}, ToneCase{24, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch");
        const std::vector<int32_t> tone = Tone(c.bits, c.channels, kToneSamples);
        TaskRun run = RunTask({{"t.wav", MakeWav(kRate, c.bits, c.channels, Pcm(c.bits, tone))}},
                              "using_samples\nsrc\tt.wav\nxout\t2000\nsrc\tt.wav\nxin\t2000\n"
                              "xf\t5\t2\toverlap\ndest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.out;
        EXPECT_EQ(run.tool.err, "");
        const std::vector<int64_t> got = Decoded(run.dest, c.bits, c.channels);
        ASSERT_EQ(got.size(), tone.size());
        const int64_t step = c.bits == 16 ? 256 : 1;  // one step of the last bit, working scale
        for (size_t i = 0; i < tone.size(); i++) {
            int64_t sample = static_cast<int64_t>(i) / c.channels;
            int64_t want = int64_t{tone[i]} * step;
            bool in_window = sample >= 2000 - kHalf && sample < 2000 + kHalf;
            if (in_window) {
                ASSERT_LE(std::llabs(got[i] - want), step) << "sample " << sample;
            } else {
                ASSERT_EQ(got[i], want) << "sample " << sample;
            }
        }
    }
}

// With equal power the gains sum to between 1 and sqrt(2): over identical material the level
// rises by at most 3 dB across the window and never dips.
TEST(Overlap, EqualPowerFadeOfATonePieceNeverDips)
{
    const std::vector<int32_t> tone = Tone(24, 1, kToneSamples);
    TaskRun run = RunTask({{"t.wav", MakeWav(kRate, 24, 1, Pcm24(tone))}},
                          "using_samples\nsrc\tt.wav\nxout\t2000\nsrc\tt.wav\nxin\t2000\n"
                          "xf\t5\t1\toverlap\ndest\tout.wav\n");
    ASSERT_EQ(run.tool.status, 0);
    const std::vector<int64_t> got = Decoded(run.dest, 24, 1);
    for (int64_t n = 2000 - kHalf; n < 2000 + kHalf; n++) {
        double want = std::fabs(static_cast<double>(tone[static_cast<size_t>(n)]));
        double have = std::fabs(static_cast<double>(got[static_cast<size_t>(n)]));
        ASSERT_GE(have, want - 1.0) << "sample " << n;
        ASSERT_LE(have, want * std::sqrt(2.0) + 1.0) << "sample " << n;
    }
}

// A task and its hand-made equivalent: the same destination bytes and the same report.
struct EquivalentCase {
    const char* name;
    std::string overlap_task;  // with "overlap"
    std::string manual_task;   // the outgoing region lengthened by hand instead, or no overlap
    std::string overlap_err;   // the overlap task's whole standard error
};

void PrintTo(const EquivalentCase& c, std::ostream* os)
{
    *os << c.name;
}

// a.wav, b.wav and c.wav: distinct 16-bit mono ramps of 1000 samples.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Ramps()
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    int32_t base = 1000;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < 1000; i++) {
            values.push_back(base + 7 * i);
        }
        files.push_back({name, MakeWav(kRate, 16, 1, Pcm16(values))});
        base += 10000;
    }
    return files;
}

const std::string kHead = "using_samples\n";
const std::string kDest = "dest\tout.wav\n";

const EquivalentCase kEquivalentCases[] = {
    // The outgoing region ends at the splice: it runs on W - h = 120 samples.
    {"AppendedJoinExtendsTheRegionBefore",
     kHead + "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxf\t5\t3\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxout\t520\nsrc\tb.wav\nxin\t200\nins\t400\nxf\t5\t3\n" + kDest, ""},
    // Its level rides along.
    {"ExtensionKeepsTheOutgoingLevel",
     kHead + "src\ta.wav\nxout\t400\nlvl\t-6\nsrc\tb.wav\nxin\t200\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxout\t520\nlvl\t-6\nsrc\tb.wav\nxin\t200\nins\t400\nxf\t5\t2\n" + kDest,
     ""},
    // Two regions end at 400: the one written later (c.wav, at 300) runs on.
    {"LatestWrittenOfSeveralExtends",
     kHead + "src\ta.wav\nxout\t400\nins\t0\nsrc\tc.wav\nxout\t100\nins\t300\nsrc\tb.wav\n" +
         "xin\t200\nins\t400\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxout\t400\nins\t0\nsrc\tc.wav\nxout\t220\nins\t300\nsrc\tb.wav\n" +
         "xin\t200\nins\t400\nxf\t5\t2\n" + kDest,
     ""},
    // The incoming region is 50 samples long and ends the destination: the extension is cut
    // there.
    {"ExtensionCutAtTheDestinationsEnd",
     kHead + "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxout\t250\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxout\t450\nsrc\tb.wav\nxin\t200\nxout\t250\nins\t400\nxf\t5\t2\n" + kDest,
     ""},
    // The incoming region is 50 samples long inside the destination: its window holds the
    // 50 samples of the run-on after the splice, then what c.wav, written first, left there.
    {"ShortRegionLeavesTheWindowsTailToWhatLiesThere",
     kHead + "src\tc.wav\nxout\t600\nsrc\ta.wav\nxout\t100\nins\t300\nsrc\tb.wav\nxin\t200\n" +
         "xout\t250\nins\t400\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\tc.wav\nxout\t600\nsrc\ta.wav\nxout\t150\nins\t300\nsrc\tb.wav\nxin\t200\n" +
         "xout\t250\nins\t400\nxf\t5\t2\n" + kDest,
     ""},
    // No region ends at the splice (a gap of 100 samples): nothing runs on.
    {"GapBeforeTheSpliceGivesNoExtension",
     kHead + "src\ta.wav\nxout\t300\nsrc\tb.wav\nxin\t200\nins\t400\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxout\t300\nsrc\tb.wav\nxin\t200\nins\t400\nxf\t5\t2\n" + kDest, ""},
    // a.wav is cut at its end (1000 samples of a nominal 1100), so b lands at 1100; c ends
    // there too but is written after b (a head after the leading appends): nothing runs on.
    {"RegionWrittenLaterGivesNoExtension",
     kHead + "src\ta.wav\nxout\t1100\nsrc\tb.wav\nxin\t200\nxf\t5\t2\toverlap\nsrc\tc.wav\n" +
         "xout\t600\nins\t500\n" + kDest,
     kHead + "src\ta.wav\nxout\t1100\nsrc\tb.wav\nxin\t200\nxf\t5\t2\nsrc\tc.wav\n" +
         "xout\t600\nins\t500\n" + kDest,
     "tavrin: warning: task.txt:2: \"a.wav\" ends before the region does: only 1000 samples of "
     "the 1100 samples asked can be read; the next region still lands after all of it, and "
     "silence fills the gap\n"},
    // a's region ends 20 samples before its source's end: 20 samples run on, 100 are silence.
    {"ExtensionPastTheSourcesEndIsSilence",
     kHead + "src\ta.wav\nxin\t500\nxout\t980\nsrc\tb.wav\nxin\t200\nxf\t5\t2\toverlap\n" + kDest,
     kHead + "src\ta.wav\nxin\t500\nxout\t1100\nsrc\tb.wav\nxin\t200\nins\t480\nxf\t5\t2\n" + kDest,
     "tavrin: warning: task.txt:7: b.wav: the overlap runs 100 samples past the end of a.wav; "
     "they are silence\n"},
    // A later "xf" line without "overlap" clears it.
    {"LaterXfLineDecides",
     kHead + "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxf\t5\t2\toverlap\nxf\t5\t2\n" + kDest,
     kHead + "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxf\t5\t2\n" + kDest,
     "tavrin: warning: task.txt:7: \"xf\" is given again for the entry of line 4 (first on line "
     "6); the later value counts\n"
     "tavrin: warning: task.txt:7: the crossfade fades into silence: what is written before "
     "this entry ends at the splice, so the level dips across the join; lengthen the region "
     "before it by half the width (120 samples) and place this entry with \"ins\", or add "
     "\"overlap\" after the crossfade's type\n"},
};

class OverlapEquivalent : public testing::TestWithParam<EquivalentCase>
{
};

TEST_P(OverlapEquivalent, MatchesTheTaskWrittenOutByHand)
{
    const EquivalentCase& c = GetParam();
    TaskRun overlap = RunTask(Ramps(), c.overlap_task);
    TaskRun manual = RunTask(Ramps(), c.manual_task);
    ASSERT_EQ(manual.tool.status, 0) << manual.tool.out;
    EXPECT_EQ(overlap.tool.status, 0);
    // The hand-made task has diagnostics of its own (a region cut at its source's end, a
    // crossfade into silence); the overlap task's are given whole.
    EXPECT_EQ(overlap.tool.err, c.overlap_err);
    EXPECT_EQ(overlap.dest, manual.dest);
}

INSTANTIATE_TEST_SUITE_P(Overlap, OverlapEquivalent, testing::ValuesIn(kEquivalentCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The extension carries the outgoing level, and what that level holds at full scale is
// reported like any region's, at the line of the entry whose crossfade runs it on.
TEST(Overlap, SamplesTheExtensionHoldsAreReported)
{
    std::vector<int32_t> loud;
    for (int32_t i = 0; i < 1000; i++) {
        loud.push_back(20000 + i);  // +6 dB takes every one past 32767
    }
    auto sources = Ramps();
    sources[0] = {"a.wav", MakeWav(kRate, 16, 1, Pcm16(loud))};
    TaskRun run = RunTask(sources, kHead + "src\ta.wav\nxout\t400\nlvl\t6\nsrc\tb.wav\n" +
                                       "xin\t200\nxf\t5\t2\toverlap\n" + kDest);
    EXPECT_EQ(run.tool.status, 0);
    EXPECT_EQ(run.tool.err,
              "tavrin: warning: task.txt:2: a.wav: 400 samples held at full scale by its level\n"
              "tavrin: warning: task.txt:5: a.wav: 120 samples held at full scale by its level, "
              "run on under an overlap crossfade\n"
              "tavrin: warning: task.txt:8: out.wav: peak +1.93 dBFS before holding at full "
              "scale\n");
}

// The report on standard output is the plain crossfade's: "overlap" adds no line.
TEST(Overlap, ReportIsThePlainCrossfades)
{
    const std::string plain =
        kHead + "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxf\t5\t2\n" + kDest;
    TaskRun with = RunTask(Ramps(), kHead +
                                        "src\ta.wav\nxout\t400\nsrc\tb.wav\nxin\t200\nxf\t5\t2\t"
                                        "overlap\n" +
                                        kDest);
    TaskRun without = RunTask(Ramps(), plain);
    EXPECT_EQ(with.tool.out, without.tool.out);
    EXPECT_EQ(with.tool.out, "Reading time values as samples.\n" + ReportRead(2) +
                                 ReportBlock(1, 0, "a.wav", 0, 400) +
                                 ReportBlock(2, 400, "b.wav", 200, 800) +
                                 ReportBuilt("out.wav", 1200, 16, 1, kRate));
}

}  // namespace
