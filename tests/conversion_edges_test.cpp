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
