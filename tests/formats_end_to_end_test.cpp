// End-to-end runs in the formats past 16/24-bit stereo: every layout copied bit for bit at
// 0 dB and levelled value by value, NaN and infinities through a level change, the clipping
// warnings on standard error, sources whose chunk walk fails or meets a missing pad byte, and
// the 4 GiB boundary where the header becomes RF64.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wav/wav.h"  // WriteHeader, for the layouts checked byte for byte in formats_test

namespace
{

const char kSamples[] = "Reading time values as samples.\n";

// The header Tavrin writes for a format and length.
Bytes HeaderFor(const AudioFormat& format, int64_t samples)
{
    const std::string path = TempDirForTest() + "header.wav";
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    WriteHeader(file, path.c_str(), format, samples);
    EXPECT_EQ(std::fclose(file), 0);
    return ReadAll(path);
}

struct Layout {
    const char* name;
    int32_t bits, channels;
    bool is_float;
};

uint32_t ValueAt(const Bytes& b, size_t at, int32_t width)
{
    uint32_t u = 0;
    for (int32_t i = 0; i < width; i++) {
        u |= uint32_t{b[at + static_cast<size_t>(i)]} << (8 * i);
    }
    return u;
}

void PutValue(Bytes& b, size_t at, int32_t width, uint32_t u)
{
    for (int32_t i = 0; i < width; i++) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    }
}

// Values of every size and sign; floats within full scale, then the special ones.
Bytes Audio(const Layout& l, int64_t samples, uint32_t seed)
{
    const int32_t width = l.bits / 8;
    Bytes b(static_cast<size_t>(samples * l.channels * width));
    uint64_t state = seed;
    for (size_t at = 0; at < b.size(); at += static_cast<size_t>(width)) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        uint32_t u = static_cast<uint32_t>(state >> 32);
        if (l.is_float) {
            u = std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(u)) * 0x1p-31f);
        }
        PutValue(b, at, width, u);
    }
    if (l.is_float) {
        const uint32_t specials[] = {
            0x7FC00000,  // quiet NaN
            0xFFA00001,  // signalling NaN, negative, with a payload
            0x7F800000,  // +infinity
            0xFF800000,  // -infinity
            0x00000001,  // the smallest subnormal
            0x80000000,  // -0.0
            0x7F7FFFFF,  // the largest float
            0x3F800000,  // 1.0: full scale
        };
        for (size_t i = 0; i < std::size(specials); i++) {
            PutValue(b, 4 * (7 * i + 3), 4, specials[i]);
        }
    }
    return b;
}

Bytes SourceWav(const Layout& l, const Bytes& audio)
{
    const int32_t code = l.is_float ? 3 : 1;
    Bytes fmt = l.channels > 2 ? ExtensibleFmtChunk(48000, l.bits, l.channels, code, 0x3F)
                               : FmtChunk(48000, l.bits, l.channels, code);
    return Riff({fmt, Chunk("fact", Bytes{1, 0, 0, 0}), Chunk("data", audio)});
}

}  // namespace

// Two entries, the first at 0 dB (its bytes land untouched: NaN payloads and all) and the
// second at -6 dB; the header is the layout's, with entry 0's channel mask.
TEST(FormatsEndToEnd, EveryLayoutCopiedBitForBitAndLeveled)
{
    const Layout layouts[] = {
        {"Int32Stereo", 32, 2, false},     {"FloatStereo", 32, 2, true},
        {"FloatMono", 32, 1, true},        {"SixChannels24", 24, 6, false},
        {"SixChannelsFloat", 32, 6, true}, {"ThirtyTwoChannelsInt32", 32, 32, false},
        {"ThreeChannels16", 16, 3, false},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string dir = TempDirForTest();
        const Bytes a = Audio(l, 300, 1);
        const Bytes b = Audio(l, 200, 2);
        WriteAll(dir + "a.wav", SourceWav(l, a));
        WriteAll(dir + "b.wav", SourceWav(l, b));
        WriteText(dir + "task.txt",
                  "using_samples\nsrc\ta.wav\nsrc\tb.wav\nlvl\t-6\ndest\tout.wav\n");
        const DirContents before = Contents(dir);
        ToolRun run = RunTool(dir, "task.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kSamples + ReportRead(2) + ReportBlock(1, 0, "a.wav", 0, 300) +
                               ReportBlock(2, 300, "b.wav", 0, 200, "-6.000") +
                               ReportBuilt("out.wav", 500, l.bits, l.channels, 48000));
        // Only the infinities and the largest float come out past full scale at -6 dB, in
        // three samples; integers are not held.
        EXPECT_EQ(run.err, l.is_float ? "tavrin: warning: task.txt:3: b.wav: 3 samples over full "
                                        "scale after its level\n"
                                        "tavrin: warning: task.txt:5: out.wav: peak +inf dBFS\n"
                                      : "");
        ExpectOnlyWritten(dir, before, {"out.wav"});
        const AudioFormat format = {.sample_rate = 48000,
                                    .channels = l.channels,
                                    .bits_per_sample = l.bits,
                                    .sample_type =
                                        l.is_float ? SampleType::kFloat : SampleType::kInteger,
                                    .channel_mask = l.channels > 2 ? 0x3F : 0};
        const Bytes expected =
            Cat({HeaderFor(format, 500), a,
                 ReferenceLevel(b, {.bits = l.bits, .channels = l.channels, .is_float = l.is_float},
                                -6.0)});
        EXPECT_TRUE(ReadAll(dir + "out.wav") == expected) << "destination differs";
    }
}

// NaN stays NaN and infinities stay infinite through a level change, as IEEE arithmetic
// gives them; the largest float raised by 6 dB becomes infinity.
TEST(FormatsEndToEnd, NanAndInfinityThroughALevelChange)
{
    const std::string dir = TempDirForTest();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    WriteAll(dir + "a.wav", Riff({FmtChunk(44100, 32, 1, 3),
                                  Chunk("data", Float32({nan, -nan, inf, -inf, big, 0.25f}))}));
    WriteText(dir + "task.txt", "src\ta.wav\nlvl\t6\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0);
    const Bytes out = ReadAll(dir + "out.wav");
    ASSERT_EQ(out.size(), 58u + 6 * 4);
    std::vector<float> values;
    for (size_t at = 58; at < out.size(); at += 4) {
        values.push_back(std::bit_cast<float>(ValueAt(out, at, 4)));
    }
    EXPECT_TRUE(std::isnan(values[0]) && !std::signbit(values[0]));
    EXPECT_TRUE(std::isnan(values[1]) && std::signbit(values[1]));
    EXPECT_EQ(values[2], inf);
    EXPECT_EQ(values[3], -inf);
    EXPECT_EQ(values[4], inf);
    EXPECT_EQ(values[5], static_cast<float>(0.25 * std::pow(10.0, 6.0 / 20.0)));
    EXPECT_EQ(run.err, "tavrin: warning: task.txt:1: a.wav: 3 samples over full scale after "
                       "its level\n"
                       "tavrin: warning: task.txt:3: out.wav: peak +inf dBFS\n");
}

// --- Clipping diagnostics --------------------------------------------------------------

// A 441 Hz sine at -1 dBFS, one second at 44.1 kHz, raised by 12 dB: the count on standard
// error is the one worked out from the values, and about 1 - (2/pi) asin(10^(-11/20)) of them.
TEST(FormatsEndToEnd, ClipCountOfASineRaisedBy12dB)
{
    const std::string dir = TempDirForTest();
    const double amplitude = 32768.0 * std::pow(10.0, -1.0 / 20.0);
    const double gain = std::pow(10.0, 12.0 / 20.0);
    std::vector<int32_t> sine;
    int64_t held = 0;
    double loudest = 0.0;
    for (int64_t n = 0; n < 44100; n++) {
        double v = std::round(amplitude * std::sin(2.0 * std::numbers::pi * 441.0 *
                                                   static_cast<double>(n) / 44100.0));
        sine.push_back(static_cast<int32_t>(v));
        if (v * gain >= 32768.0 || v * gain <= -32769.0) {
            held++;
            loudest = std::max(loudest, std::fabs(v * gain));
        }
    }
    const double fraction = 1.0 - 2.0 / std::numbers::pi * std::asin(std::pow(10.0, -11.0 / 20.0));
    EXPECT_NEAR(static_cast<double>(held), fraction * 44100.0, 4.0 * 441.0);
    WriteAll(dir + "sine.wav", MakeWav(44100, 16, 1, Pcm16(sine)));
    WriteText(dir + "task.txt", "src\tsine.wav\nlvl\t12\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0);
    char peak[32];
    std::snprintf(peak, sizeof peak, "%+.2f", 20.0 * std::log10(loudest / 32768.0));
    EXPECT_EQ(run.err, "tavrin: warning: task.txt:1: sine.wav: " + std::to_string(held) +
                           " samples held at full scale by its level\n"
                           "tavrin: warning: task.txt:3: out.wav: peak " +
                           peak + " dBFS before holding at full scale\n");
    EXPECT_EQ(std::string(peak), "+11.00");
}

// An equal-power crossfade between two loud constant signals passes full scale in the middle
// of the window (cos + sin peaks at 1.41): those samples are held, and counted for the
// crossfade, not for the level (0 dB here).
TEST(FormatsEndToEnd, ClipCountOfACrossfade)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(1000, 16, 1, Pcm16(std::vector<int32_t>(100, 30000))));
    WriteAll(dir + "b.wav", MakeWav(1000, 16, 1, Pcm16(std::vector<int32_t>(100, 30000))));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t20\nins\t60\n"
                                "xf\t40\t1\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0);
    // The window's 40 samples: 30000 (cos + sin) of angle i / 40 x 1.570796327, truncated.
    int64_t held = 0;
    double loudest = 0.0;
    for (int i = 0; i < 40; i++) {
        double angle = i / 40.0 * 1.570796327;
        double mixed = 30000.0 * 256.0 * std::cos(angle) + 30000.0 * 256.0 * std::sin(angle);
        if (mixed / 256.0 >= 32768.0) {
            held++;
            loudest = std::max(loudest, mixed / 256.0);
        }
    }
    ASSERT_GT(held, 20);
    char peak[32];
    std::snprintf(peak, sizeof peak, "%+.2f", 20.0 * std::log10(loudest / 32768.0));
    EXPECT_EQ(run.err, "tavrin: warning: task.txt:3: b.wav: " + std::to_string(held) +
                           " samples held at full scale by its crossfade\n"
                           "tavrin: warning: task.txt:7: out.wav: peak " +
                           peak + " dBFS before holding at full scale\n");
}

// --- Sources whose chunk walk needs help -----------------------------------------------

namespace
{

struct WalkSource {
    const char* name;
    Bytes file;  // 16-bit stereo at 44100 Hz holding kWalkValues
};

const std::vector<int32_t> kWalkValues = {100, -100, 2000, -2000, 30000, -30000, 7, -7};

std::vector<WalkSource> WalkSources()
{
    const Bytes fmt = FmtChunk(44100, 16, 2);
    const Bytes data = Chunk("data", Pcm16(kWalkValues));
    // "a data set" in a title: the word lies at an even offset, where the old window scan
    // took it for the audio.
    const Bytes title =
        Chunk("LIST", Cat({Text("INFOINAM"), Bytes{12, 0, 0, 0}, Text("a data set"), Bytes{0, 0}}));
    const Bytes impossible = Chunk("JUNK", Text("abcd"), 0x7FFFFFF0);
    Bytes unpadded = Chunk("bext", Text("odd"));
    unpadded.pop_back();  // the writer left out the pad byte
    return {
        {"ListTitleThenAFailingWalk", Riff({fmt, title, impossible, data})},
        {"OddChunkWithoutItsPadByte", Riff({fmt, unpadded, title, data})},
        {"JunkWithAnImpossibleSize", Riff({fmt, impossible, data})},
    };
}

}  // namespace

TEST(FormatsEndToEnd, SourcesReadFromTheirRealDataChunk)
{
    for (const WalkSource& s : WalkSources()) {
        SCOPED_TRACE(s.name);
        const std::string dir = TempDirForTest();
        WriteAll(dir + "a.wav", s.file);
        WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\ndest\tout.wav\n");
        ToolRun run = RunTool(dir, "task.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kSamples + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 4) +
                               ReportBuilt("out.wav", 4, 16, 2, 44100));
        EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(44100, 16, 2, Pcm16(kWalkValues)));
    }
}

// --- 4 GiB ------------------------------------------------------------------------------

namespace
{

Bytes ReadHead(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    Bytes out(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

Bytes ReadTail(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
    Bytes out(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    return out;
}

}  // namespace

// One sample of 16-bit mono inserted so that the destination ends exactly where the 32-bit
// sizes end (RIFF size 2^32 - 2), and one sample later (RF64). The silence before it is
// sparse on disk; neither file is read whole.
TEST(FormatsEndToEnd, HeaderBecomesRf64WhereThe32BitSizesEnd)
{
    struct Case {
        const char* name;
        int64_t ins;
        Bytes head;
    };
    const Case cases[] = {
        {"LargestRiff", 2147483628,
         Cat({Text("RIFF"), Le(4294967294, 4), Text("WAVEfmt "), Le(16, 4), Le(1, 2), Le(1, 2),
              Le(8000, 4), Le(16000, 4), Le(2, 2), Le(16, 2), Text("data"), Le(4294967258, 4)})},
        {"SmallestRf64", 2147483629,
         Cat({Text("RF64"), Le(0xFFFFFFFF, 4), Text("WAVEds64"), Le(28, 4), Le(4294967332, 8),
              Le(4294967260, 8), Le(2147483630, 8), Le(0, 4), Text("fmt "), Le(16, 4), Le(1, 2),
              Le(1, 2), Le(8000, 4), Le(16000, 4), Le(2, 2), Le(16, 2), Text("data"),
              Le(0xFFFFFFFF, 4)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = TempDirForTest();
        WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16({-12345})));
        WriteText(dir + "task.txt",
                  "using_samples\nsrc\ta.wav\nins\t" + std::to_string(c.ins) + "\ndest\tout.wav\n");
        ToolRun run = RunTool(dir, "task.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kSamples + ReportRead(1) + ReportBlock(1, c.ins, "a.wav", 0, 1) +
                               ReportBuilt("out.wav", c.ins + 1, 16, 1, 8000));
        const std::string out = dir + "out.wav";
        EXPECT_EQ(ReadHead(out, c.head.size() + 4), Cat({c.head, Bytes(4, 0)}));
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(out)),
                  static_cast<int64_t>(c.head.size()) + 2 * (c.ins + 1));
        EXPECT_EQ(ReadTail(out, 4), Cat({Bytes{0, 0}, Le(-12345, 2)}));
        EXPECT_THAT(ListDir(dir), testing::ElementsAre("a.wav", "out.wav", "task.txt"));
    }
}
