// Conversions through the real tool: "rate", "bits", "channels" and "dither" in task files,
// the destination's bytes against values worked out by hand or against the sweep computed at
// the destination's rate, the notes and hints on standard error, and refusals that leave the
// disk as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wav/wav.h"

namespace
{

// The audio bytes of a WAV file the tool wrote.
Bytes AudioOf(const std::string& path)
{
    SourceFormat format = ReadSourceFormat(path.c_str());
    Bytes all = ReadAll(path);
    auto from = all.begin() + format.audio.data_start;
    return Bytes(from, from + format.audio.data_bytes);
}

// Writes the files into a fresh directory; returns its path.
std::string DirWith(const std::vector<std::pair<std::string, Bytes>>& files)
{
    std::string dir = TempDirForTest();
    for (const auto& [name, bytes] : files) {
        WriteAll(dir + name, bytes);
    }
    return dir;
}

// -100 dB re full scale.
constexpr double kSweepTolerance = 1e-5;

class ConvertSweepTool : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = DirWith({{"sweep.wav", SweepWav(44100)}});
    }
    std::string dir_;
};

TEST_F(ConvertSweepTool, WholeSweepMatchesTheSweepComputedAt48k)
{
    WriteText(dir_ + "task.txt", "rate\t48000\nsrc\tsweep.wav\ndest\tout.wav\n");
    ToolRun run = RunTool(dir_, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tavrin: note: sweep.wav: 44100 Hz converted to 48000 Hz\n");
    Bytes audio = AudioOf(dir_ + "out.wav");
    ASSERT_EQ(audio.size(), 480000u * 8);  // 10 s at 48 kHz, stereo float
    SweepError e = CompareWithSweep(audio, 0);
    EXPECT_LT(e.largest, kSweepTolerance) << "at " << e.at;
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out.wav", "sweep.wav", "task.txt"}));
}

// Regions cut at several instants in seconds, each inserted at its own point: every sample of
// each region, edges included, is the sweep at its instant. Region r starts at xin seconds,
// i.e. converted sample round(xin * 48000), and lands at round(ins * 48000).
TEST_F(ConvertSweepTool, RegionsCutAtInstantsAreTheSweepAtTheirInstants)
{
    struct Region {
        const char* xin;
        const char* xout;
        const char* ins;
        int64_t start;   // round(xin * 48000), worked by hand
        int64_t length;  // round(xout * 48000) - start
        int64_t insert;  // ins * 48000
    };
    const Region regions[] = {
        {"0", "0.1", "0", 0, 4800, 0},
        {"1.23456", "1.5", "0.2", 59259, 72000 - 59259, 9600},
        {"4.000001", "4.3", "0.6", 192000, 206400 - 192000, 28800},
        {"9.99", "10", "1", 479520, 480, 48000},
    };
    std::string task = "src\tsweep.wav\trate\t48000\n";  // the keyword anywhere in the task
    for (const Region& r : regions) {
        task += std::string("src\tsweep.wav\nxin\t") + r.xin + "\nxout\t" + r.xout + "\nins\t" +
                r.ins + "\n";
    }
    // Entry 0 (the whole sweep) is laid first, then the regions over it.
    task += "dest\tout.wav\n";
    WriteText(dir_ + "task.txt", task);
    ToolRun run = RunTool(dir_, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes audio = AudioOf(dir_ + "out.wav");
    const int64_t frame = 8;
    for (const Region& r : regions) {
        SCOPED_TRACE(r.xin);
        auto at = audio.begin() + r.insert * frame;
        Bytes got(at, at + r.length * frame);
        SweepError e = CompareWithSweep(got, r.start);
        EXPECT_LT(e.largest, kSweepTolerance) << "at " << e.at;
    }
}

// In samples mode xin and xout count the source's own samples (44.1 kHz), and so does the
// report's read start and length; the insert point counts the destination's. Source sample
// 12345 lies at 12345 / 44100 s, and the first 48 kHz sample at or after it is
// ceil(12345 * 48000 / 44100) = ceil(13436.73) = 13437; sample 20000 gives ceil(21768.71) =
// 21769.
TEST_F(ConvertSweepTool, SamplesModeCountsTheSourcesOwnSamples)
{
    WriteText(dir_ + "task.txt",
              "using_samples\nrate\t48000\nsrc\tsweep.wav\nxin\t12345\nxout\t20000\nins\t100\n"
              "src\tsweep.wav\nxin\t12345\nxout\t20000\ndest\tout.wav\n");
    ToolRun run = RunTool(dir_, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const int64_t length = 21769 - 13437;
    EXPECT_EQ(run.out, ReportSamples() + ReportRead(2) +
                           ReportBlock(1, 100, "sweep.wav", 12345, 20000 - 12345) +
                           ReportBlock(2, 100 + length, "sweep.wav", 12345, 20000 - 12345) +
                           ReportBuilt("out.wav", 100 + 2 * length, 32, 2, 48000));
    Bytes audio = AudioOf(dir_ + "out.wav");
    for (int64_t insert : {int64_t{100}, 100 + length}) {
        Bytes got(audio.begin() + insert * 8, audio.begin() + (insert + length) * 8);
        SweepError e = CompareWithSweep(got, 13437);
        EXPECT_LT(e.largest, kSweepTolerance) << "at " << e.at;
    }
}

// A 24-bit mono source of values worked by hand, to 16 bits.
const std::vector<int32_t> kValues24 = {
    0,         // 0
    128,       // 0.5 step: a tie, to the even 0
    384,       // 1.5 steps: a tie, to the even 2
    -129,      // -0.504 steps: -1
    0x123456,  // 0x1234 + 0x56 / 256 (0.34 step): 0x1234
    8388607,   // 32767.996 steps: held at 32767
    -8388608,  // -32768 exactly
};

TEST(ConvertDepthTool, TwentyFourToSixteenWithoutDitherRoundsToNearest)
{
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 24, 1, Pcm24(kValues24))}});
    WriteText(dir + "task.txt", "bits\t16\ndither\toff\nsrc\ta.wav\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(AudioOf(dir + "out.wav"), Pcm16({0, 0, 2, -1, 0x1234, 32767, -32768}));
    EXPECT_EQ(run.err.substr(0, run.err.find("out.wav: peak")),
              "tavrin: note: a.wav: 24-bit converted to 16-bit\n"
              "tavrin: warning: task.txt:3: a.wav: 1 samples held at full scale by its "
              "conversion\n"
              "tavrin: warning: task.txt:4: ");
}

// With dither (the default) each value is off by less than 1.5 steps, the error has mean
// about 0 over many values, and the same task gives the same bytes.
TEST(ConvertDepthTool, TwentyFourToSixteenWithDitherIsBoundedAndRepeatable)
{
    std::vector<int32_t> values;
    for (int32_t n = 0; n < 20000; n++) {
        values.push_back(((n * 7919) % 2000001) - 1000000);  // within +-1000000, scattered
    }
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 24, 1, Pcm24(values))}});
    WriteText(dir + "task.txt", "src\ta.wav\nbits\t16\ndest\tout.wav\n");
    ASSERT_EQ(RunTool(dir, "task.txt").status, 0);
    Bytes first = AudioOf(dir + "out.wav");
    ASSERT_EQ(RunTool(dir, "task.txt").status, 0);
    EXPECT_EQ(AudioOf(dir + "out.wav"), first);
    std::vector<int64_t> out = IntsOf(first, 2);
    ASSERT_EQ(out.size(), values.size());
    double sum = 0.0;
    double largest = 0.0;
    int64_t differ_from_rounding = 0;
    for (size_t i = 0; i < values.size(); i++) {
        double exact = values[i] / 256.0;
        double error = static_cast<double>(out[i]) - exact;
        sum += error;
        largest = std::max(largest, std::fabs(error));
        differ_from_rounding += out[i] != std::lround(exact) ? 1 : 0;
    }
    EXPECT_LT(largest, 1.5);
    EXPECT_LT(std::fabs(sum / static_cast<double>(values.size())), 0.02);
    EXPECT_GT(differ_from_rounding, 1000);  // the dither is there
}

struct ExactCase {
    const char* name;
    std::string task_head;  // the conversion keywords
    Bytes source;           // a.wav
    Bytes expected;         // the destination's audio
};

// Exact conversions, each worked by hand: widening, integer to float, and the channel pairs.
// Stereo to mono is the mean (a + b) / 2: 200.5 rounds to the even 200 and -3.5 to -4
// without dither.
TEST(ConvertExactTool, GivesWorkedValues)
{
    const ExactCase cases[] = {
        {"Widen16To24", "bits\t24\n", MakeWav(48000, 16, 1, Pcm16({1, -1, 32767, -32768})),
         Pcm24({256, -256, 32767 * 256, -32768 * 256})},
        {"Widen24To32", "bits\t32\n", MakeWav(48000, 24, 1, Pcm24({1, -8388608})),
         Pcm32({256, -8388608 * 256})},
        {"SixteenToFloat", "bits\tfloat\n", MakeWav(48000, 16, 1, Pcm16({16384, -32768, 1})),
         Float32({0.5f, -1.0f, 0x1p-15f})},
        {"MonoToStereo", "channels\t2\n", MakeWav(48000, 16, 1, Pcm16({100, -200, 32767})),
         Pcm16({100, 100, -200, -200, 32767, 32767})},
        {"StereoToMono", "channels\t1\ndither\toff\n",
         MakeWav(48000, 16, 2, Pcm16({100, 301, -3, -4, 32767, 32767, -32768, -32768})),
         Pcm16({200, -4, 32767, -32768})},
        {"StereoToMonoWider", "channels\t1\nbits\t24\n",
         MakeWav(48000, 16, 2, Pcm16({100, 301, -3, -4})), Pcm24({51328, -896})},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = DirWith({{"a.wav", c.source}});
        WriteText(dir + "task.txt", c.task_head + "src\ta.wav\ndest\tout.wav\n");
        ToolRun run = RunTool(dir, "task.txt");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(AudioOf(dir + "out.wav"), c.expected);
    }
}

// A source that matches the requested format is copied bit for bit, whatever else converts.
TEST(ConvertMatchingTool, MatchingSourceIsCopiedExactly)
{
    Bytes a = Pcm24(Pattern(3000, 2, 24, 5));
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 24, 2, a)},
                               {"b.wav", MakeWav(44100, 16, 1, Pcm16(Tone(16, 1, 441)))}});
    WriteText(dir + "task.txt", "src\tb.wav\nsrc\ta.wav\nrate\t48000\nbits\t24\nchannels\t2\n"
                                "dest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.err,
        "tavrin: note: b.wav: 44100 Hz, 16-bit, mono converted to 48000 Hz, 24-bit, stereo\n");
    Bytes audio = AudioOf(dir + "out.wav");
    ASSERT_EQ(audio.size(), (480u + 3000u) * 6);  // 441 samples at 44.1 kHz: 480 at 48 kHz
    EXPECT_EQ(Bytes(audio.begin() + 480 * 6, audio.end()), a);
}

// Levels, crossfades and overlaps on a converted source give what they give on the same
// source converted first by a task of its own: the span converted for a region, with its
// lead-in and run-on, is the whole conversion cut there, dither noise included.
TEST(ConvertMatchingTool, CrossfadesWorkOnConvertedSamplesAsOnAMatchingSource)
{
    std::vector<int32_t> tone = Tone(16, 1, 44100);
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 24, 2, Pcm24(Tone(24, 2, 48000)))},
                               {"b.wav", MakeWav(44100, 16, 1, Pcm16(tone))}});
    // b.wav converted whole into b48.wav; the dither's seed comes from the name "b.wav" in both.
    WriteText(dir + "convert.txt",
              "rate\t48000\nbits\t24\nchannels\t2\nsrc\tb.wav\ndest\tb48.wav\n");
    ASSERT_EQ(RunTool(dir, "convert.txt").status, 0);
    // b.wav fades in under a.wav run on, and runs on under a.wav's fade-in.
    const std::string body = "\tlvl\t-3\txf\t20\t2\toverlap\nsrc\ta.wav\txin\t0.4\txout\t0.6\t"
                             "lvl\t2\txf\t30\t1\toverlap\n";
    WriteText(dir + "direct.txt",
              "rate\t48000\nsrc\ta.wav\nxout\t0.3\nsrc\tb.wav\txin\t0.25\txout\t0.7" + body +
                  "dest\tdirect.wav\n");
    WriteText(dir + "copied.txt", "src\ta.wav\nxout\t0.3\nsrc\tb48.wav\txin\t0.25\txout\t0.7" +
                                      body + "dest\tcopied.wav\n");
    ToolRun direct = RunTool(dir, "direct.txt");
    ASSERT_EQ(direct.status, 0) << direct.err;
    ToolRun copied = RunTool(dir, "copied.txt");
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(ReadAll(dir + "direct.wav"), ReadAll(dir + "copied.wav"));
}

// A pair of channel counts that cannot be converted is refused before anything is written.
TEST(ConvertRefusalTool, ChannelPairIsRefusedAndTheDestinationStays)
{
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 16, 2, Pcm16({1, 2}))},
                               {"b.wav", MakeWav(48000, 16, 3, Pcm16({1, 2, 3}))},
                               {"out.wav", Text("an older destination")}});
    WriteText(dir + "task.txt", "channels\t2\nsrc\ta.wav\nsrc\tb.wav\ndest\tout.wav\n");
    DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, ReportRead(2) + "Cannot convert 3 channels to 2 for b.wav\n");
    ExpectOnlyWritten(dir, before, {});
}

// A converted copy that cannot be written ends the run with the destination's failure line,
// and no scratch file stays behind. The copy needs 9600 bytes; 4096 may be written.
TEST(ConvertRefusalTool, FailedConversionLeavesNoScratchFile)
{
    std::string dir = DirWith({{"b.wav", MakeWav(44100, 16, 1, Pcm16(Tone(16, 1, 4410)))}});
    WriteText(dir + "task.txt", "rate\t48000\nsrc\tb.wav\ndest\tout.wav\n");
    DirContents before = Contents(dir);
    ToolRun run = RunShell(dir, "trap '' XFSZ; ulimit -f 4; exec " + QuotedTool() + " task.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, ReportRead(1) + "Cannot write file out.wav\n");
    ExpectOnlyWritten(dir, before, {});
}

// Without the keywords the refusal stays as it was, and hints name the keyword with entry 0's
// values.
TEST(ConvertRefusalTool, MismatchWithoutKeywordsHints)
{
    std::string dir = DirWith({{"a.wav", MakeWav(48000, 24, 2, Pcm24({1, 2}))},
                               {"b.wav", MakeWav(44100, 16, 1, Pcm16({1}))}});
    WriteText(dir + "task.txt", "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 1);
    const std::string hints =
        "tavrin: hint: add \"rate 48000\" to the task to convert every source to one rate\n"
        "tavrin: hint: add \"bits 24\" to the task to convert every source to one sample depth\n"
        "tavrin: hint: add \"channels 2\" to the task to convert every source to one channel "
        "count\n";
    ASSERT_GE(run.err.size(), hints.size());
    EXPECT_EQ(run.err.substr(run.err.size() - hints.size()), hints);
}

// A dry run notes the conversions and writes nothing.
TEST(ConvertDryRunTool, NotesConversionsAndWritesNothing)
{
    std::string dir = DirWith({{"a.wav", MakeWav(44100, 16, 1, Pcm16(Pattern(441, 1, 16, 1)))}});
    WriteText(dir + "task.txt", "src\ta.wav\ndest\tout.wav\nrate\t48000\n");
    DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "-n task.txt");
    EXPECT_EQ(run.status, 0);
    // The conversion is rehearsed, so the held samples are foretold as a real run gives them.
    EXPECT_EQ(run.err, "tavrin: note: a.wav: 44100 Hz converted to 48000 Hz\n"
                       "tavrin: warning: task.txt:1: a.wav: 27 samples held at full scale by "
                       "its conversion\n"
                       "tavrin: warning: task.txt:2: out.wav: peak +1.11 dBFS before holding at "
                       "full scale\n");
    EXPECT_EQ(run.out, ReportRead(1) + "Task 1\tInsert point 0.000 sec\n\tFile a.wav\n"
                                       "\tRead start 0.000 sec\n\tRead length 0.010 sec\n"
                                       "\tLevel 0.000 dB\n\tDone\n\n"
                                       "Built\tout.wav\n\tLength 0.010 sec\n\tBits 16\n"
                                       "\tChannels 1\n\tSample rate 48000\n\n");
    ExpectOnlyWritten(dir, before, {});
}

// The keywords stand anywhere; one given twice warns and the later counts; a bad value warns
// and is ignored.
TEST(ConvertKeywordsTool, RepeatsAndBadValuesWarn)
{
    std::string dir = DirWith({{"a.wav", MakeWav(44100, 16, 2, Pcm16(Pattern(441, 2, 16, 1)))}});
    WriteText(dir + "task.txt", "rate\t96000\nsrc\ta.wav\nrate\t48000\nbits\t12\n"
                                "channels\t33\ndither\tmaybe\nrate\t7999\ndest\tout.wav\n"
                                "bits\tfloat\n");
    ToolRun run = RunTool(dir, "-n task.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "tavrin: warning: task.txt:3: \"rate\" is given again (first on line 1); the later "
              "value counts\n"
              "tavrin: warning: task.txt:4: bits \"12\" is not 16, 24, 32 or \"float\"; it is "
              "ignored\n"
              "tavrin: warning: task.txt:5: channels \"33\" is not a whole number from 1 to 32; "
              "it is ignored\n"
              "tavrin: warning: task.txt:6: dither \"maybe\" is not \"off\" or \"on\"; it is "
              "ignored\n"
              "tavrin: warning: task.txt:7: \"rate\" is given again (first on line 3); the later "
              "value counts\n"
              "tavrin: warning: task.txt:7: rate \"7999\" is not a whole number of Hz from 8000 "
              "to 384000; it is ignored\n"
              "tavrin: warning: task.txt:9: \"bits\" is given again (first on line 4); the later "
              "value counts\n"
              "tavrin: note: a.wav: 44100 Hz, 16-bit converted to 48000 Hz, 32-bit float\n"
              "tavrin: warning: task.txt:2: a.wav: 30 samples over full scale after its "
              "conversion\n"
              "tavrin: warning: task.txt:8: out.wav: peak +0.98 dBFS\n");
    EXPECT_NE(run.out.find("\tBits 32\n\tChannels 2\n\tSample rate 48000\n"), std::string::npos);
}

}  // namespace
