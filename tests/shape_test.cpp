// Shaping through the real tool: "mix" adds an entry to what lies under it, "fadein" and
// "fadeout" ramp its gain over the ends of its region, "xfout" crossfades from its end back
// to what lay there before. Expected values are worked out by hand from the curves (u = window
// sample / width, angle = u × pi/2; 1: cos/sin, 2: 1 - u/u, 3: cos/1 - cos, 4: 1 - sin/sin)
// at 8 kHz, where 1 ms is 8 samples.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace
{

constexpr int32_t kRate = 8000;

// A 16-bit mono file of `count` samples of one value.
std::vector<uint8_t> Constant(int32_t value, int64_t count)
{
    return MakeWav(kRate, 16, 1, Pcm16(std::vector<int32_t>(static_cast<size_t>(count), value)));
}

std::vector<uint8_t> FloatWav(const std::vector<float>& values)
{
    return Riff({FmtChunk(kRate, 32, 1, 3), Chunk("data", Float32(values))});
}

// The 16-bit mono samples of a canonical file.
std::vector<int32_t> Samples16(const std::vector<uint8_t>& wav)
{
    std::vector<int32_t> out;
    for (size_t at = 44; at + 1 < wav.size(); at += 2) {
        out.push_back(static_cast<int16_t>(wav[at] | wav[at + 1] << 8));
    }
    return out;
}

// The float samples after a file's "data" chunk head.
std::vector<float> SamplesFloat(const std::vector<uint8_t>& wav)
{
    std::vector<float> out;
    for (size_t at = 12; at + 8 <= wav.size(); at++) {
        if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            for (size_t v = at + 8; v + 4 <= wav.size(); v += 4) {
                float f = 0.0f;
                std::memcpy(&f, wav.data() + v, 4);
                out.push_back(f);
            }
            break;
        }
    }
    return out;
}

std::vector<int32_t> Same(int32_t value, int64_t count)
{
    return std::vector<int32_t>(static_cast<size_t>(count), value);
}

std::vector<int32_t> Join(const std::vector<std::vector<int32_t>>& parts)
{
    std::vector<int32_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A bed of 10000 for 32 samples, and 8000 mixed over samples 8 .. 15 at `level`.
TEST(Mix, AddsToWhatLiesUnderHeldAtFullScaleAndCounted)
{
    struct Case {
        int32_t bed;
        int32_t voice;
        const char* level;
        int32_t mixed;  // worked out by hand
        const char* err;
    };
    const Case cases[] = {
        {10000, 8000, "0", 18000, ""},
        // 8000 × 10^(-6/20) = 4009.4979; 10000 + that truncates to 14009. 40000 is held at
        // 32767: 40000 / 32768 is +1.73 dBFS.
        {10000, 8000, "-6", 14009, ""},
        {-10000, -8000, "-6", -14009, ""},
        {20000, 20000, "0", 32767,
         "tavrin: warning: task.txt:3: v.wav: 8 samples held at full scale by its mix\n"
         "tavrin: warning: task.txt:7: out.wav: peak +1.73 dBFS before holding at full scale\n"},
        {-20000, -20000, "0", -32768,
         "tavrin: warning: task.txt:3: v.wav: 8 samples held at full scale by its mix\n"
         "tavrin: warning: task.txt:7: out.wav: peak +1.73 dBFS before holding at full scale\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bed) + " + " + std::to_string(c.voice) + " at " + c.level);
        TaskRun run = RunTask({{"bed.wav", Constant(c.bed, 32)}, {"v.wav", Constant(c.voice, 8)}},
                              std::string("using_samples\nsrc\tbed.wav\nsrc\tv.wav\nins\t8\nmix\n"
                                          "lvl\t") +
                                  c.level + "\ndest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.out << run.tool.err;
        EXPECT_EQ(run.tool.err, c.err);
        EXPECT_EQ(Samples16(run.dest), Join({Same(c.bed, 8), Same(c.mixed, 8), Same(c.bed, 16)}));
    }
}

// The voice written first (at the same insert point, earlier in the task) and the bed mixed
// over it gives the same sum.
TEST(Mix, WorksInEitherOrder)
{
    TaskRun run = RunTask({{"bed.wav", Constant(1000, 32)}, {"v.wav", Constant(8000, 8)}},
                          "using_samples\nsrc\tv.wav\nins\t0\nsrc\tbed.wav\nins\t0\nmix\n"
                          "dest\tout.wav\n");
    ASSERT_EQ(run.tool.status, 0) << run.tool.err;
    EXPECT_EQ(Samples16(run.dest), Join({Same(9000, 8), Same(1000, 24)}));
}

// Floats are rounded, never held; values beyond full scale are counted.
TEST(Mix, FloatIsNotHeld)
{
    TaskRun run = RunTask(
        {{"bed.wav", FloatWav({0.75f, 0.75f, 0.75f, 0.75f})}, {"v.wav", FloatWav({0.5f, -0.5f})}},
        "using_samples\nsrc\tbed.wav\nsrc\tv.wav\nins\t1\nmix\ndest\tout.wav\n");
    ASSERT_EQ(run.tool.status, 0) << run.tool.err;
    EXPECT_EQ(SamplesFloat(run.dest), (std::vector<float>{0.75f, 1.25f, 0.25f, 0.75f}));
    EXPECT_EQ(run.tool.err,
              "tavrin: warning: task.txt:3: v.wav: 1 samples over full scale after its mix\n"
              "tavrin: warning: task.txt:6: out.wav: peak +1.94 dBFS\n");
}

// Over silence a mix entry writes what the plain entry writes, byte for byte, at any level.
TEST(Mix, OverSilenceEqualsAPlainEntry)
{
    const std::vector<uint8_t> source = MakeWav(kRate, 24, 2, Pcm24(Pattern(3000, 2, 24, 5)));
    for (const char* level : {"0", "-3", "5"}) {
        SCOPED_TRACE(level);
        std::string task = std::string("using_samples\nsrc\ts.wav\nins\t100\nlvl\t") + level +
                           "\n%s\ndest\tout.wav\n";
        TaskRun plain = RunTask({{"s.wav", source}}, std::string("using_samples\nsrc\ts.wav\nins\t"
                                                                 "100\nlvl\t") +
                                                         level + "\ndest\tout.wav\n");
        TaskRun mixed = RunTask({{"s.wav", source}}, std::string("using_samples\nsrc\ts.wav\nins\t"
                                                                 "100\nmix\nlvl\t") +
                                                         level + "\ndest\tout.wav\n");
        ASSERT_EQ(plain.tool.status, 0);
        ASSERT_EQ(mixed.tool.status, 0);
        EXPECT_EQ(mixed.dest, plain.dest);
        EXPECT_EQ(mixed.tool.out, plain.tool.out);
    }
}

// A source of 16000 for 16 samples with an 8-sample fade-in or fade-out (1 ms): the gains at
// region samples 0, 2, 4, 6, 7 (fade-in) and at ramp samples 0, 2, 4, 6, 7 (fade-out).
TEST(Fade, EachCurveAtAFewPoints)
{
    struct Case {
        int32_t type;
        std::vector<int32_t> in;   // 16000 × sin, u, 1 - cos, sin
        std::vector<int32_t> out;  // 16000 × cos, 1 - u, cos, 1 - sin
    };
    const Case cases[] = {
        {1, {0, 6122, 11313, 14782, 15692}, {16000, 14782, 11313, 6122, 3121}},
        {2, {0, 4000, 8000, 12000, 14000}, {16000, 12000, 8000, 4000, 2000}},
        {3, {0, 1217, 4686, 9877, 12878}, {16000, 14782, 11313, 6122, 3121}},
        {4, {0, 6122, 11313, 14782, 15692}, {16000, 9877, 4686, 1217, 307}},
    };
    const int64_t points[] = {0, 2, 4, 6, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        for (const char* keyword : {"fadein", "fadeout"}) {
            SCOPED_TRACE(keyword);
            bool in = std::string(keyword) == "fadein";
            TaskRun run = RunTask({{"s.wav", Constant(16000, 16)}},
                                  std::string("src\ts.wav\n") + keyword + "\t1\t" +
                                      std::to_string(c.type) + "\ndest\tout.wav\n");
            ASSERT_EQ(run.tool.status, 0) << run.tool.err;
            EXPECT_EQ(run.tool.err, "");
            const std::vector<int32_t> got = Samples16(run.dest);
            ASSERT_EQ(got.size(), 16u);
            for (size_t k = 0; k < 5; k++) {
                size_t at = static_cast<size_t>(points[k]) + (in ? 0 : 8);
                EXPECT_EQ(got[at], in ? c.in[k] : c.out[k]) << "at " << at;
            }
            for (size_t at = in ? 8 : 0; at < (in ? 16u : 8u); at++) {
                EXPECT_EQ(got[at], 16000) << "outside the ramp, at " << at;
            }
        }
    }
}

// The fade rides after the level; a ramp wider than the region covers the region; a width of
// 0 or a bad type leaves the entry as it is, with a warning.
TEST(Fade, LevelWidthAndRefusals)
{
    struct Case {
        const char* keywords;
        size_t at;
        int32_t value;
        const char* err;
    };
    const Case cases[] = {
        // 16000 × 10^(-6/20) × 0.5 = 4009.4979.
        {"lvl\t-6\nfadein\t1\t2\n", 4, 4009, ""},
        // 10 ms is 80 samples: the ramp is the region's 16, sample 4 at u = 1/4.
        {"fadein\t10\t2\n", 4, 4000,
         "tavrin: warning: task.txt:2: \"fadein\" width 10 ms is longer than the region (2.0 "
         "ms); the ramp covers the region\n"},
        {"fadeout\t10\t2\n", 4, 12000,
         "tavrin: warning: task.txt:2: \"fadeout\" width 10 ms is longer than the region (2.0 "
         "ms); the ramp covers the region\n"},
        {"fadein\t0\t2\n", 0, 16000,
         "tavrin: warning: task.txt:2: \"fadein\" width \"0\" ms is not above 0; no fade is "
         "made\n"},
        {"fadeout\t1\t5\n", 15, 16000,
         "tavrin: warning: task.txt:2: \"fadeout\" type \"5\" is not 1 to 4; no fade is made\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        TaskRun run = RunTask({{"s.wav", Constant(16000, 16)}},
                              std::string("src\ts.wav\n") + c.keywords + "dest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.err;
        EXPECT_EQ(run.tool.err, c.err);
        EXPECT_EQ(Samples16(run.dest).at(c.at), c.value);
    }
}

// The window of "xfout 2 T" (16 samples, half 8) centred on the end of a region at 16 .. 31
// over a bed of 10000: samples 24 .. 39 mix the entry's source (4000, read on past its read
// end) fading out with the bed fading in. Window samples 0, 4, 8, 12, 15.
TEST(Xfout, OverAConstantBed)
{
    struct Case {
        int32_t type;
        std::vector<int32_t> window;  // 10000 × g_in + 4000 × g_out
    };
    const Case cases[] = {
        {1, {4000, 7522, 9899, 10769, 10343}},
        {2, {4000, 5500, 7000, 8500, 9625}},
        {3, {4000, 4456, 5757, 7703, 9411}},
        {4, {4000, 6296, 8242, 9543, 9971}},
    };
    const size_t points[] = {0, 4, 8, 12, 15};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        TaskRun run = RunTask({{"bed.wav", Constant(10000, 64)}, {"c.wav", Constant(4000, 48)}},
                              "using_samples\nsrc\tbed.wav\nsrc\tc.wav\nxout\t16\nins\t16\n"
                              "xfout\t2\t" +
                                  std::to_string(c.type) + "\ndest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.err;
        EXPECT_EQ(run.tool.err, "");
        const std::vector<int32_t> got = Samples16(run.dest);
        ASSERT_EQ(got.size(), 64u);
        for (size_t k = 0; k < 5; k++) {
            EXPECT_NEAR(got[24 + points[k]], c.window[k], c.type == 2 ? 0 : 1) << k;
        }
        EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 24),
                  Join({Same(10000, 16), Same(4000, 8)}));
        EXPECT_EQ(std::vector<int32_t>(got.begin() + 40, got.end()), Same(10000, 24));
    }
}

// The entry the same as what lies under it: the window is 10000 × (g_out + g_in), the sum of
// gains of the curve: a bump of up to sqrt(2) for equal power, flat for the others.
TEST(Xfout, SumOfGainsOverTheSameSignal)
{
    for (int32_t type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        TaskRun run = RunTask({{"bed.wav", Constant(10000, 64)}},
                              "using_samples\nsrc\tbed.wav\nsrc\tbed.wav\nxout\t16\nins\t16\n"
                              "xfout\t2\t" +
                                  std::to_string(type) + "\ndest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.err;
        const std::vector<int32_t> got = Samples16(run.dest);
        // Window sample 8: cos + sin at pi/4 = 1.41421; window sample 4: 0.92388 + 0.38268.
        EXPECT_NEAR(got[24 + 8], type == 1 ? 14142 : 10000, 1);
        EXPECT_NEAR(got[24 + 4], type == 1 ? 13065 : 10000, 1);
    }
}

// At a source's end: the source ends with the region, so the window's second half has the
// entry's side silent (a warning), and the bed fades in alone. At the destination's end: the
// window stops there (a warning). Where nothing lay under the end, the entry fades to silence.
TEST(Xfout, AtTheSourcesEndTheDestinationsEndAndOverSilence)
{
    struct Case {
        const char* name;
        const char* task;
        size_t length;
        std::vector<std::pair<size_t, int32_t>> samples;
        const char* err;
    };
    const Case cases[] = {
        {"source's end",
         "src\tbed.wav\nsrc\tshort.wav\nins\t16\nxfout\t2\t2\n",
         64,
         // Window sample 8 (32): 10000 × 0.5; 12 (36): 7500; 4 (28): 2500 + 3000.
         {{28, 5500}, {32, 5000}, {36, 7500}, {40, 10000}},
         "tavrin: warning: task.txt:5: the crossfade out reads 8 samples past the end of "
         "\"short.wav\"; they are silence\n"},
        {"destination's end",
         "src\tbed.wav\nxout\t32\nsrc\tc.wav\nxout\t16\nins\t16\nxfout\t2\t2\n",
         32,
         {{24, 4000}, {28, 5500}, {31, 6625}},
         "tavrin: warning: task.txt:7: the crossfade out's window runs 8 samples past the "
         "destination's end, which it does not lengthen; that part is left out\n"},
        {"over silence",
         "src\tc.wav\nxout\t16\nins\t0\nxfout\t2\t2\nsrc\tbed.wav\nxout\t8\nins\t56\n",
         64,
         {{4, 4000}, {8, 4000}, {12, 3000}, {16, 2000}, {20, 1000}, {23, 250}, {24, 0}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRun run = RunTask({{"bed.wav", Constant(10000, 64)},
                               {"c.wav", Constant(4000, 48)},
                               {"short.wav", Constant(4000, 16)}},
                              std::string("using_samples\n") + c.task + "dest\tout.wav\n");
        ASSERT_EQ(run.tool.status, 0) << run.tool.err;
        EXPECT_EQ(run.tool.err, c.err);
        const std::vector<int32_t> got = Samples16(run.dest);
        ASSERT_EQ(got.size(), c.length);
        for (const auto& [at, value] : c.samples) {
            EXPECT_EQ(got[at], value) << "at " << at;
        }
    }
}

// --strict refuses a task whose shaping is warned of, before anything is written.
TEST(Shape, StrictRefusesItsWarnings)
{
    TaskRun run = RunTask({{"s.wav", Constant(16000, 16)}},
                          "src\ts.wav\nfadein\t10\t2\n"
                          "dest\tout.wav\n",
                          "--strict");
    EXPECT_EQ(run.tool.status, 1);  // refused with the plan
    EXPECT_TRUE(run.dest.empty());
    EXPECT_NE(run.tool.err.find("the ramp covers the region"), std::string::npos) << run.tool.err;
}

}  // namespace

namespace
{

// A sine of `hz` at `amplitude` of full scale, 16-bit at 48 kHz, `seconds` long.
std::vector<int32_t> Sine(double hz, double amplitude, double seconds)
{
    std::vector<int32_t> out(static_cast<size_t>(seconds * 48000.0));
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = static_cast<int32_t>(std::lround(
            amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0)));
    }
    return out;
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// A programme from generated material: a 200 Hz bed written first at -12 dB, fading in over
// 500 ms (equal power) and out over 500 ms (linear), and three 0.6 s bursts of 1 kHz "voice"
// mixed over it. What the voice leaves (the output less the voice) is the bed; its RMS by
// 100 ms windows (20 periods of the bed) matches the bed's times the task's gains, worked out
// from the curves' definitions, within 0.1 dB, under the voice and away from it (were the
// voice missing or not added, the remainder would not be the bed).
TEST(Programme, BedUnderVoiceKeepsItsLevelsAndFades)
{
    const std::vector<int32_t> bed = Sine(200.0, 0.5, 4.0);
    const std::vector<int32_t> voice = Sine(1000.0, 0.4, 0.6);
    TaskRun run = RunTask({{"bed.wav", MakeWav(48000, 16, 1, Pcm16(bed))},
                           {"voice.wav", MakeWav(48000, 16, 1, Pcm16(voice))}},
                          "src\tbed.wav\nins\t0\nlvl\t-12\nfadein\t500\t1\nfadeout\t500\t2\n"
                          "src\tvoice.wav\nins\t0.5\nmix\n"
                          "src\tvoice.wav\nins\t1.5\nmix\n"
                          "src\tvoice.wav\nins\t2.5\nmix\n"
                          "dest\tout.wav\n");
    ASSERT_EQ(run.tool.status, 0) << run.tool.err;
    EXPECT_EQ(run.tool.err, "");
    const std::vector<int32_t> got = Samples16(run.dest);
    ASSERT_EQ(got.size(), bed.size());
    const double gain = std::pow(10.0, -12.0 / 20.0);
    const double fade = 24000.0;  // 500 ms
    const double n = static_cast<double>(bed.size());
    for (size_t w = 0; w + 4800 <= got.size(); w += 4800) {
        double measured = 0.0;
        double expected = 0.0;
        for (size_t i = w; i < w + 4800; i++) {
            const double t = static_cast<double>(i);
            double g = gain;
            if (t < fade) {
                g *= std::sin(t / fade * M_PI / 2.0);
            }
            if (t >= n - fade) {
                g *= 1.0 - (t - (n - fade)) / fade;
            }
            int32_t v = 0;
            for (double at : {0.5, 1.5, 2.5}) {
                size_t first = static_cast<size_t>(at * 48000.0);
                if (i >= first && i < first + voice.size()) {
                    v = voice[i - first];
                }
            }
            const double left = static_cast<double>(got[i] - v);
            measured += left * left;
            expected += (bed[i] * g) * (bed[i] * g);
        }
        SCOPED_TRACE("window at " + std::to_string(w));
        EXPECT_NEAR(Db(std::sqrt(measured / expected)), 0.0, 0.1);
        if (w >= 24000 && w + 4800 <= bed.size() - 24000) {
            // Between the fades: the bed at -12 dB of its source.
            double source = 0.0;
            for (size_t i = w; i < w + 4800; i++) {
                source += static_cast<double>(bed[i]) * bed[i];
            }
            EXPECT_NEAR(Db(std::sqrt(measured / source)), -12.0, 0.1);
        }
    }
}

}  // namespace

namespace
{

// A window wider than the in-memory capture (96000 samples of 16-bit mono is 192000 bytes)
// keeps what lay under it in a scratch file, which is gone afterwards; the values are those
// of the linear curve as in memory.
TEST(Xfout, WideWindowGoesThroughAScratchFile)
{
    const int64_t n = 240000;  // 5 s at 48 kHz
    std::string dir = TempDirForTest();
    WriteAll(dir + "bed.wav",
             MakeWav(48000, 16, 1, Pcm16(std::vector<int32_t>(static_cast<size_t>(n), 10000))));
    WriteAll(dir + "c.wav",
             MakeWav(48000, 16, 1, Pcm16(std::vector<int32_t>(static_cast<size_t>(n), 4000))));
    WriteText(dir + "task.txt", "src\tbed.wav\nsrc\tc.wav\nxout\t1\nins\t1\nxfout\t2000\t2\n"
                                "dest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun tool = RunTool(dir, "task.txt");
    ASSERT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.err, "");
    ExpectOnlyWritten(dir, before, {"out.wav"});
    const std::vector<int32_t> got = Samples16(ReadAll(dir + "out.wav"));
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    // The entry covers 48000 .. 95999; the window 96000 wide starts at 48000.
    EXPECT_EQ(got[47999], 10000);
    EXPECT_EQ(got[48000], 4000);
    EXPECT_EQ(got[48000 + 24000], 5500);  // 10000 × 1/4 + 4000 × 3/4
    EXPECT_EQ(got[48000 + 48000], 7000);  // at the end: half and half
    EXPECT_EQ(got[48000 + 72000], 8500);
    EXPECT_EQ(got[48000 + 96000], 10000);  // past the window
}

}  // namespace
