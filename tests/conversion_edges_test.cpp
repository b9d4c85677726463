// Edges of conversion through the real tool: reads of a converted source past its region
// (crossfade out, overlap run-on, a crossfade's window) against the same task on a copy the
// tool converted first, the dry run's loudness and refusal against the build's on a programme
// of converted and mixed entries, and a mono source made stereo that stays dual mono.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wav/wav.h"

namespace
{

constexpr double kPi = 3.14159265358979;

// A sine of `frequency` Hz at `amplitude` of full scale for `samples` at `rate`, the same in
// every channel, as 16-bit values; with `click_every` > 0 one sample in so many is 0.95 of
// full scale (a peak far above the sine's loudness).
std::vector<int32_t> Sine16(int32_t rate, int32_t channels, int64_t samples, double frequency,
                            double amplitude, int64_t click_every = 0)
{
    std::vector<int32_t> values;
    for (int64_t n = 0; n < samples; n++) {
        double x = amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(n) / rate);
        if (click_every > 0 && n % click_every == 100) {
            x = 0.95;
        }
        for (int32_t c = 0; c < channels; c++) {
            values.push_back(static_cast<int32_t>(std::lround(x * 32767.0)));
        }
    }
    return values;
}

// The audio bytes of a WAV file the tool wrote.
Bytes AudioOf(const std::string& path)
{
    SourceFormat format = ReadSourceFormat(path.c_str());
    Bytes all = ReadAll(path);
    auto from = all.begin() + format.audio.data_start;
    return Bytes(from, from + format.audio.data_bytes);
}

// ---------------------------------------------------------------------------------------
// Reads past a converted region.

struct PastRegionCase {
    const char* name;
    std::string entries;  // the entries after a.wav's, "SRC" standing for the drop-in's name
    bool warns_past_source;
};

std::string WithSource(std::string text, const std::string& name)
{
    for (size_t at = text.find("SRC"); at != std::string::npos; at = text.find("SRC", at)) {
        text.replace(at, 3, name);
    }
    return text;
}

// b.wav (44.1 kHz 16-bit mono, 1 s) dropped into a.wav (48 kHz 24-bit stereo) gives the bytes
// the same task gives on b48.wav, b.wav converted whole by a task of its own: every read past
// the region finds the converted source, not the end of what was converted for the region.
// The crossfade out of 400 ms reads 200 ms past its region; only where that passes b.wav's own
// end is it silence, warned of alike.
TEST(ConversionEdges, ReadsPastARegionFindTheConvertedSource)
{
    const PastRegionCase cases[] = {
        {"CrossfadeOut", "src\tSRC\nxin\t0.1\nxout\t0.4\nins\t0.3\nxfout\t400\t2\n", false},
        {"CrossfadeOutMixed",
         "src\tSRC\nxin\t0.2\nxout\t0.5\nins\t0.3\nmix\nlvl\t-6\nxfout\t300\t1\n", false},
        {"CrossfadeOutPastTheSourcesEnd",
         "src\tSRC\nxin\t0.7\nxout\t0.9\nins\t0.3\nxfout\t400\t2\n", true},
        // b.wav's region runs on under the next entry's crossfade of 300 ms: 150 ms past it.
        {"OverlapRunOn",
         "src\tSRC\nxin\t0.1\nxout\t0.3\nins\t0.2\n"
         "src\ta.wav\nxin\t0.5\nxout\t0.8\nxf\t300\t2\toverlap\n",
         false},
        // A crossfade wider than its region reads on past the region's end.
        {"CrossfadeWiderThanTheRegion", "src\tSRC\nxin\t0.3\nxout\t0.35\nins\t0.5\nxf\t300\t1\n",
         false},
    };
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(48000, 24, 2, Pcm24(Tone(24, 2, 48000))));
    WriteAll(dir + "b.wav", MakeWav(44100, 16, 1, Pcm16(Sine16(44100, 1, 44100, 700.0, 0.4))));
    // The dither's seed comes from the name "b.wav" in both.
    WriteText(dir + "convert.txt",
              "rate\t48000\nbits\t24\nchannels\t2\nsrc\tb.wav\ndest\tb48.wav\n");
    ASSERT_EQ(RunTool(dir, "convert.txt").status, 0);
    for (const PastRegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir + "direct.txt", "rate\t48000\nsrc\ta.wav\n" + WithSource(c.entries, "b.wav") +
                                          "dest\tdirect.wav\n");
        WriteText(dir + "copied.txt",
                  "src\ta.wav\n" + WithSource(c.entries, "b48.wav") + "dest\tcopied.wav\n");
        ToolRun direct = RunTool(dir, "direct.txt");
        ASSERT_EQ(direct.status, 0) << direct.err;
        ToolRun copied = RunTool(dir, "copied.txt");
        ASSERT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(ReadAll(dir + "direct.wav"), ReadAll(dir + "copied.wav"));
        const std::string past = "past the end of \"";
        EXPECT_EQ(direct.err.find(past + "b.wav") != std::string::npos, c.warns_past_source)
            << direct.err;
        EXPECT_EQ(copied.err.find(past + "b48.wav") != std::string::npos, c.warns_past_source)
            << copied.err;
    }
}

// ---------------------------------------------------------------------------------------
// The dry run's loudness.

// A programme of converted and mixed entries (rate 48000, bits 24): a 22.05 kHz mono voice
// as entry 0 (a sine at half of full scale with clicks near full scale) and a 44.1 kHz stereo
// bed mixed under it from 0 at -18 dB. The voice and the bed together measure -9.75 LUFS with
// a true peak of -0.82 dBTP; the bed alone, which a timeline of winning entries would measure,
// -27.05 LUFS.
class ConversionEdgesDryRun : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = TempDirForTest();
        WriteAll(dir_ + "voice.wav",
                 MakeWav(22050, 16, 1, Pcm16(Sine16(22050, 1, 3 * 22050, 300.0, 0.5, 11025))));
        WriteAll(dir_ + "bed.wav",
                 MakeWav(44100, 16, 2, Pcm16(Sine16(44100, 2, 3 * 44100, 1000.0, 0.5))));
        ASSERT_EQ(mkdir((dir_ + "tmp").c_str(), 0700), 0);
    }
    void WriteTask(const std::string& delivery)
    {
        WriteText(dir_ + "task.txt", "rate\t48000\nbits\t24\nsrc\tvoice.wav\nsrc\tbed.wav\nins\t0\n"
                                     "mix\nlvl\t-18\n" +
                                         delivery + "dest\tout.wav\n");
    }
    // The tool with its temporary directory inside the test's.
    ToolRun Run(const std::string& args)
    {
        return RunShell(dir_, "TMPDIR=" + dir_ + "tmp exec " + QuotedTool() + " " + args);
    }
    std::string dir_;
};

// The dry run's table is the build's, figure for figure (only the programme's note differs),
// and it leaves nothing behind, in the temporary directory either.
TEST_F(ConversionEdgesDryRun, LoudnessTableIsTheBuilds)
{
    WriteTask("");
    const DirContents before = Contents(dir_);
    ToolRun dry = Run("-n --loudness task.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    ExpectOnlyWritten(dir_, before, {});
    ToolRun built = Run("--loudness task.txt");
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string note = "  planned: rehearsed as built";
    std::string dry_out = dry.out;
    const size_t at = dry_out.find(note);
    ASSERT_NE(at, std::string::npos) << dry_out;
    dry_out.erase(at, note.size());
    EXPECT_EQ(dry_out, built.out);
    EXPECT_NE(built.out.find("Programme          -9.75      0.00       -0.82        -1.03\n"),
              std::string::npos)
        << built.out;
    EXPECT_EQ(dry.err, built.err);
}

// With a target the dry run's gain is the build's; a target whose gain would lift the true
// peak over the ceiling is refused by the dry run as by the build, with the same line and
// status, and leaves nothing behind.
TEST_F(ConversionEdgesDryRun, NormalisationAndRefusalAreTheBuilds)
{
    const std::string notes = "tavrin: note: voice.wav: 22050 Hz, 16-bit converted to 48000 Hz, "
                              "24-bit\n"
                              "tavrin: note: bed.wav: 44100 Hz, 16-bit, stereo converted to "
                              "48000 Hz, 24-bit, mono\n";
    WriteTask("loudness\t-23\n");
    ToolRun dry = Run("-n task.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, notes + "tavrin: note: task.txt:8: loudness: -9.75 LUFS measured "
                               "(planned), gain -13.25 dB to -23.00 LUFS (true peak -14.07 dBTP, "
                               "ceiling -1.00 dBTP)\n");
    ToolRun built = Run("task.txt");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, notes + "tavrin: note: task.txt:8: loudness: -9.75 LUFS measured, "
                                 "gain -13.25 dB to -23.00 LUFS (true peak -14.07 dBTP, "
                                 "ceiling -1.00 dBTP)\n");
    EXPECT_EQ(dry.out, built.out);

    WriteTask("loudness\t-8\n");
    const DirContents before = Contents(dir_);
    const std::string refusal =
        notes + "tavrin: error: task.txt:8: loudness: -9.75 LUFS measured, true peak -0.82 "
                "dBTP: the gain of +1.75 dB to -8.00 LUFS would lift the true peak to 0.93 dBTP, "
                "over the ceiling of -1.00 dBTP less its 0.5 dB margin; the loudest target "
                "reachable is -10.43 LUFS\n";
    ToolRun refused[2] = {Run("-n task.txt"), Run("task.txt")};
    for (const ToolRun& run : refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, refusal);
        ExpectOnlyWritten(dir_, before, {});
    }
    EXPECT_EQ(refused[0].out, refused[1].out);
}

// A programme with nothing to rehearse but its loudness (regions copied as they are) is
// rehearsed for it: the report is the plain dry run's, the table the build's, and the
// temporary directory is left empty.
TEST_F(ConversionEdgesDryRun, APlainProgrammeIsRehearsedForItsLoudness)
{
    WriteText(dir_ + "task.txt", "src\tvoice.wav\nsrc\tvoice.wav\nins\t1\ndest\tout.wav\n");
    const DirContents before = Contents(dir_);
    ToolRun plain = Run("-n task.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ToolRun dry = Run("-n --loudness task.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    ExpectOnlyWritten(dir_, before, {});
    ToolRun built = Run("--loudness task.txt");
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(dry.out.substr(0, plain.out.size()), plain.out);
    const std::string note = "  planned: rehearsed as built";
    std::string table = dry.out.substr(plain.out.size());
    const size_t at = table.find(note);
    ASSERT_NE(at, std::string::npos) << table;
    EXPECT_EQ(table.erase(at, note.size()), built.out.substr(plain.out.size()));
    EXPECT_EQ(dry.err, "");
}

// ---------------------------------------------------------------------------------------
// Dual mono.

// A mono source made stereo gives both channels the same bytes, where its conversion rounds
// (a narrower depth, a rate change) and so is dithered; a stereo source whose channels are
// equal keeps a dither of its own in each channel.
TEST(ConversionEdges, MonoMadeStereoStaysDualMono)
{
    struct DualCase {
        const char* name;
        Bytes source;
        std::string keywords;
        bool channels_equal;
    };
    std::vector<int32_t> mono;
    for (int32_t n = 0; n < 4800; n++) {
        mono.push_back(((n * 7919) % 2000001) - 1000000);  // within +-1000000, scattered
    }
    std::vector<int32_t> stereo;
    for (int32_t v : mono) {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    const DualCase cases[] = {
        {"NarrowerDepth", MakeWav(48000, 24, 1, Pcm24(mono)), "channels\t2\nbits\t16\n", true},
        {"RateChange", MakeWav(44100, 16, 1, Pcm16(Sine16(44100, 1, 4410, 700.0, 0.4))),
         "channels\t2\nrate\t48000\n", true},
        {"StereoOfEqualChannels", MakeWav(48000, 24, 2, Pcm24(stereo)), "bits\t16\n", false},
    };
    const std::string dir = TempDirForTest();
    for (const DualCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir + "a.wav", c.source);
        WriteText(dir + "task.txt", c.keywords + "src\ta.wav\ndest\tout.wav\n");
        ToolRun run = RunTool(dir, "task.txt");
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<int64_t> values = IntsOf(AudioOf(dir + "out.wav"), 2);
        ASSERT_GT(values.size(), 1000u);
        int64_t differ = 0;
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            differ += values[i] != values[i + 1] ? 1 : 0;
        }
        if (c.channels_equal) {
            EXPECT_EQ(differ, 0);
        } else {
            EXPECT_GT(differ, static_cast<int64_t>(values.size()) / 8);
        }
    }
}

}  // namespace
