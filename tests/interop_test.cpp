// Other programs and Tavrin's files: sox and libsndfile's tools read Tavrin's destinations
// with the declared format, length and samples, and Tavrin reads the files those tools
// write (extensible format chunks, streamed sizes, pad bytes, metadata after the audio)
// sample for sample as the tools themselves decode them. Each test skips when its tools
// are not installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace
{

// The first of `tools` that is not installed, or "".
std::string Missing(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools) {
        std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            return tool;
        }
    }
    return "";
}

#define SKIP_WITHOUT(...)                                                                          \
    do {                                                                                           \
        std::string missing = Missing({__VA_ARGS__});                                              \
        if (!missing.empty()) {                                                                    \
            GTEST_SKIP() << missing << " is not installed";                                        \
        }                                                                                          \
    } while (false)

// Output of a command run in `dir`, its last line break dropped; fails the test on a
// non-zero status.
std::string Ask(const std::string& dir, const std::string& command)
{
    ToolRun run = RunShell(dir, command);
    EXPECT_EQ(run.status, 0) << command << ":\n" << run.out;
    if (!run.out.empty() && run.out.back() == '\n') {
        run.out.pop_back();
    }
    return run.out;
}

Bytes DataOf(const Bytes& wav)
{
    return wav.size() < 44 ? Bytes{} : Bytes(wav.begin() + 44, wav.end());
}

// --- Tavrin's destinations read back ---------------------------------------------------

struct ReadBackCase {
    const char* name;
    int32_t rate, bits, channels;
    const char* entries;  // task lines between "using_samples" and "dest", on a.wav and b.wav
    int64_t dest_samples;
};

const ReadBackCase kReadBackCases[] = {
    {"Stereo16", 44100, 16, 2, "src\ta.wav\nsrc\tb.wav\nxin\t100\nins\t1500\n", 2400},
    {"Mono24", 48000, 24, 1, "src\ta.wav\nxout\t700\nsrc\tb.wav\n", 1700},
    {"Level", 22050, 16, 1, "src\ta.wav\nlvl\t-7.5\nsrc\tb.wav\nlvl\t3\n", 2000},
    {"Crossfade", 48000, 24, 2, "src\ta.wav\nsrc\tb.wav\nxin\t300\nxf\t5\t1\n", 1700},
};

void PrintTo(const ReadBackCase& c, std::ostream* os)
{
    *os << c.name;
}

class InteropReadBack : public testing::TestWithParam<ReadBackCase>
{
};

TEST_P(InteropReadBack, ToolsSeeTheDeclaredFormatAndTheSameSamples)
{
    SKIP_WITHOUT("sox", "sndfile-info", "sndfile-convert");
    const ReadBackCase& c = GetParam();
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(c.rate, c.bits, c.channels,
                                    Pcm(c.bits, Pattern(1000, c.channels, c.bits, 1))));
    WriteAll(dir + "b.wav", MakeWav(c.rate, c.bits, c.channels,
                                    Pcm(c.bits, Pattern(1000, c.channels, c.bits, 2))));
    WriteText(dir + "task.txt", std::string("using_samples\n") + c.entries + "dest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Could not generate crossfade"), std::string::npos) << run.out;
    ExpectOnlyWritten(dir, before, {"out.wav"});
    const Bytes data = DataOf(ReadAll(dir + "out.wav"));
    ASSERT_EQ(static_cast<int64_t>(data.size()), c.dest_samples * c.channels * (c.bits / 8));

    EXPECT_EQ(Ask(dir, "sox --i -t out.wav"), "wav");
    EXPECT_EQ(Ask(dir, "sox --i -e out.wav"), "Signed Integer PCM");
    EXPECT_EQ(Ask(dir, "sox --i -b out.wav"), std::to_string(c.bits));
    EXPECT_EQ(Ask(dir, "sox --i -r out.wav"), std::to_string(c.rate));
    EXPECT_EQ(Ask(dir, "sox --i -c out.wav"), std::to_string(c.channels));
    EXPECT_EQ(Ask(dir, "sox --i -s out.wav"), std::to_string(c.dest_samples));
    const std::string info = Ask(dir, "sndfile-info out.wav");
    EXPECT_THAT(info, testing::HasSubstr("Frames      : " + std::to_string(c.dest_samples)));
    EXPECT_THAT(info, testing::HasSubstr("Sample Rate : " + std::to_string(c.rate)));
    EXPECT_THAT(info, testing::HasSubstr("Channels    : " + std::to_string(c.channels)));
    EXPECT_THAT(info, testing::HasSubstr("Bit Width     : " + std::to_string(c.bits)));

    // The raw samples as each tool decodes them are the destination's data bytes.
    const std::string width = std::to_string(c.bits);
    Ask(dir, "sox out.wav -t raw -e signed-integer -b " + width + " -L sox.raw");
    EXPECT_EQ(ReadAll(dir + "sox.raw"), data);
    Ask(dir, "sndfile-convert -pcm" + width + " out.wav sndfile.raw");
    EXPECT_EQ(ReadAll(dir + "sndfile.raw"), data);
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropReadBack, testing::ValuesIn(kReadBackCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Sources written by the tools ------------------------------------------------------

// src.wav as the tool wrote it, copied whole by Tavrin: the destination's data must be
// the raw samples that the same tool decodes from src.wav, in the source's format.
void ExpectCopiedAsDecoded(const std::string& dir, int32_t rate, int32_t bits, int32_t channels,
                           const std::string& decode)
{
    WriteText(dir + "task.txt", "using_samples\nsrc\tsrc.wav\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectOnlyWritten(dir, before, {"out.wav"});
    Ask(dir, decode);
    const Bytes raw = ReadAll(dir + "src.raw");
    const int64_t frame_bytes = int64_t{bits / 8} * channels;
    ASSERT_GT(raw.size(), 0u);
    EXPECT_THAT(run.out,
                testing::HasSubstr("\tRead length " +
                                   std::to_string(static_cast<int64_t>(raw.size()) / frame_bytes) +
                                   " samples\n"));
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(rate, bits, channels, raw));
}

uint32_t Field4(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16) |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Offset of the first `id` at or after `from`, or -1.
int64_t Find(const Bytes& b, const std::string& id, size_t from = 0)
{
    for (size_t at = from; at + id.size() <= b.size(); at++) {
        if (std::equal(id.begin(), id.end(), b.begin() + static_cast<ptrdiff_t>(at))) {
            return static_cast<int64_t>(at);
        }
    }
    return -1;
}

// sox writes 24-bit audio with a WAVE_FORMAT_EXTENSIBLE format chunk and a "fact" chunk.
TEST(InteropSource, SoxExtensible24BitStereo)
{
    SKIP_WITHOUT("sox");
    const std::string dir = TempDirForTest();
    Ask(dir, "sox -n -r 44100 -b 24 -c 2 src.wav synth 0.05 sine 440 sine 660 vol 0.9");
    const Bytes src = ReadAll(dir + "src.wav");
    ASSERT_GT(src.size(), 22u);
    EXPECT_EQ(src[20] | src[21] << 8, 0xFFFE);
    EXPECT_GT(Find(src, "fact"), 0);
    ExpectCopiedAsDecoded(dir, 44100, 24, 2, "sox src.wav -t raw src.raw");
}

// Written into a pipe, sox cannot go back to fill in the sizes: the data chunk's size field
// claims far more than the file holds.
TEST(InteropSource, SoxStreamedThroughAPipe)
{
    SKIP_WITHOUT("sox");
    const std::string dir = TempDirForTest();
    Ask(dir, "sox -n -r 22050 -b 16 -c 1 -t wav - synth 0.05 sine 300 | cat > src.wav");
    const Bytes src = ReadAll(dir + "src.wav");
    int64_t data_at = Find(src, "data");
    ASSERT_GT(data_at, 0);
    EXPECT_GT(Field4(src, static_cast<size_t>(data_at) + 4), src.size());
    ExpectCopiedAsDecoded(dir, 22050, 16, 1, "sox src.wav -t raw src.raw 2>/dev/null");
}

// sndfile-convert to 24 bits: an odd-sized data chunk followed by its pad byte.
TEST(InteropSource, SndfileConvert24BitWithPadByte)
{
    SKIP_WITHOUT("sndfile-convert");
    const std::string dir = TempDirForTest();
    WriteAll(dir + "in.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(101, 1, 16, 3))));
    Ask(dir, "sndfile-convert -pcm24 in.wav src.wav");
    const Bytes src = ReadAll(dir + "src.wav");
    int64_t data_at = Find(src, "data");
    ASSERT_GT(data_at, 0);
    EXPECT_EQ(Field4(src, static_cast<size_t>(data_at) + 4), 303u);
    EXPECT_EQ(src.size(), static_cast<size_t>(data_at) + 8 + 303 + 1);
    ExpectCopiedAsDecoded(dir, 8000, 24, 1, "sndfile-convert -pcm24 src.wav src.raw");
}

// sndfile-metadata-set puts a LIST chunk of text behind the audio; it is no audio.
TEST(InteropSource, SndfileMetadataAfterTheAudio)
{
    SKIP_WITHOUT("sndfile-metadata-set", "sndfile-convert");
    const std::string dir = TempDirForTest();
    WriteAll(dir + "src.wav", MakeWav(32000, 16, 2, Pcm16(Pattern(300, 2, 16, 4))));
    Ask(dir, "sndfile-metadata-set --str-title 'A title' --str-comment 'data fmt words' src.wav");
    const Bytes src = ReadAll(dir + "src.wav");
    EXPECT_GT(Find(src, "LIST"), Find(src, "data"));
    ExpectCopiedAsDecoded(dir, 32000, 16, 2, "sndfile-convert -pcm16 src.wav src.raw");
}

}  // namespace

// --- Formats past 16/24-bit stereo -----------------------------------------------------

namespace
{

// The audio of a WAV file as its first "data" chunk after the RIFF head holds it, to the end
// of the file (the files here put nothing behind it).
Bytes AudioOf(const Bytes& wav)
{
    int64_t at = Find(wav, "data", 12);
    return at < 0 ? Bytes{} : Bytes(wav.begin() + at + 8, wav.end());
}

// One field of sox's report on out.wav. sox warns of an extensible float format chunk (from
// any writer) that it misses an extension it does not use; that goes to standard error.
std::string SoxInfo(const std::string& dir, const char* field)
{
    return Ask(dir, std::string("sox --i -") + field + " out.wav 2>/dev/null");
}

Bytes Frames(const Bytes& audio, int64_t first, int64_t count, int64_t frame_bytes)
{
    auto from = audio.begin() + first * frame_bytes;
    return Bytes(from, from + count * frame_bytes);
}

// Two regions of src.wav, 1000 and 500 samples, one after the other.
constexpr char kTwoRegions[] =
    "using_samples\nsrc\tsrc.wav\nxin\t100\nxout\t1100\nsrc\tsrc.wav\nxin\t2000\nxout\t2500\n"
    "dest\tout.wav\n";

struct ToolSourceCase {
    const char* name;
    const char* tool;          // the one that writes the source and cuts or decodes it
    const char* make;          // writes src.wav (from in.wav where there is one)
    const char* encoding;      // the raw encoding options for the tool's decoding
    const char* sox_encoding;  // sox --i -e of source and destination
    int32_t bits, channels;
};

const ToolSourceCase kToolSources[] = {
    {"SoxInt32Stereo", "sox",
     "sox -n -r 48000 -e signed-integer -b 32 -c 2 src.wav synth 0.1 sine 440 sine 660 vol 0.9", "",
     "Signed Integer PCM", 32, 2},
    {"SoxFloatStereo", "sox",
     "sox -n -r 48000 -e floating-point -b 32 -c 2 src.wav synth 0.1 sine 440 sine 660 vol 0.9", "",
     "Floating Point PCM", 32, 2},
    {"SoxSixChannels24", "sox",
     "sox -n -r 44100 -b 24 -c 6 src.wav synth 0.1 sine 300 sine 500 sine 700 vol 0.9", "",
     "Signed Integer PCM", 24, 6},
    {"SoxSixChannelsFloat", "sox",
     "sox -n -r 44100 -e floating-point -b 32 -c 6 src.wav synth 0.1 sine 300 sine 500 vol 0.9", "",
     "Floating Point PCM", 32, 6},
    {"SoxEightChannels16", "sox",
     "sox -n -r 32000 -b 16 -c 8 src.wav synth 0.1 sine 300 sine 500 vol 0.9", "",
     "Signed Integer PCM", 16, 8},
    {"SndfileInt32Stereo", "sndfile-convert", "sndfile-convert -pcm32 in.wav src.wav", "-pcm32",
     "Signed Integer PCM", 32, 2},
    // libsndfile writes float with a PEAK chunk before the audio.
    {"SndfileFloatSixChannels", "sndfile-convert", "sndfile-convert -float32 in6.wav src.wav",
     "-float32", "Floating Point PCM", 32, 6},
    // RF64: a ds64 chunk, and 0xFFFFFFFF as the data chunk's size.
    {"SndfileRf64Int24", "sndfile-convert",
     "sndfile-convert -pcm24 in.wav src.rf64 && mv src.rf64 src.wav", "-pcm24",
     "Signed Integer PCM", 24, 2},
    {"SndfileRf64Float", "sndfile-convert",
     "sndfile-convert -float32 in6.wav src.rf64 && mv src.rf64 src.wav", "-float32",
     "Floating Point PCM", 32, 6},
};

void PrintTo(const ToolSourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class InteropToolSource : public testing::TestWithParam<ToolSourceCase>
{
};

}  // namespace

// Each tool's own file in a new format, cut by Tavrin into two regions: the destination holds
// the source's bytes of those regions bit for bit, declares the source's format, and the
// tool decodes it as it decodes its own trims of the source.
TEST_P(InteropToolSource, CutAsTheToolCutsIt)
{
    SKIP_WITHOUT("sox", "sndfile-convert");
    const ToolSourceCase& c = GetParam();
    const std::string dir = TempDirForTest();
    Ask(dir, "sox -n -r 44100 -b 16 -c 2 in.wav synth 0.1 sine 440 sine 660 vol 0.9");
    Ask(dir, "sox -n -r 44100 -e floating-point -b 32 -c 6 in6.wav synth 0.1 sine 300 sine 500 "
             "vol 0.9");
    Ask(dir, c.make);
    WriteText(dir + "task.txt", kTwoRegions);
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.out;

    const int64_t frame_bytes = int64_t{c.bits / 8} * c.channels;
    const Bytes src = AudioOf(ReadAll(dir + "src.wav"));
    const Bytes out = AudioOf(ReadAll(dir + "out.wav"));
    ASSERT_GE(static_cast<int64_t>(src.size()), 2500 * frame_bytes);
    Bytes expected = Frames(src, 100, 1000, frame_bytes);
    Bytes second = Frames(src, 2000, 500, frame_bytes);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(out == expected) << "the regions are not the source's bytes";

    EXPECT_EQ(SoxInfo(dir, "e"), c.sox_encoding);
    EXPECT_EQ(SoxInfo(dir, "b"), std::to_string(c.bits));
    EXPECT_EQ(SoxInfo(dir, "c"), std::to_string(c.channels));
    EXPECT_EQ(SoxInfo(dir, "s"), "1500");
    if (std::string(c.tool) == "sox") {
        Ask(dir, "sox src.wav -t raw a.raw trim 100s 1000s");
        Ask(dir, "sox src.wav -t raw b.raw trim 2000s 500s");
        Ask(dir, "sox out.wav -t raw out.raw");
        Bytes trims = ReadAll(dir + "a.raw");
        Bytes b = ReadAll(dir + "b.raw");
        trims.insert(trims.end(), b.begin(), b.end());
        EXPECT_TRUE(ReadAll(dir + "out.raw") == trims) << "sox decodes the cut otherwise";
    } else {
        Ask(dir, std::string("sndfile-convert ") + c.encoding + " src.wav src.raw");
        Ask(dir, std::string("sndfile-convert ") + c.encoding + " out.wav out.raw");
        const Bytes decoded = ReadAll(dir + "src.raw");
        Bytes cuts = Frames(decoded, 100, 1000, frame_bytes);
        Bytes b = Frames(decoded, 2000, 500, frame_bytes);
        cuts.insert(cuts.end(), b.begin(), b.end());
        EXPECT_TRUE(ReadAll(dir + "out.raw") == cuts) << "libsndfile decodes the cut otherwise";
    }
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropToolSource, testing::ValuesIn(kToolSources),
                         [](const auto& p) { return std::string(p.param.name); });

namespace
{

struct DestinationCase {
    const char* name;
    int32_t bits, channels;
    bool is_float;
};

const DestinationCase kDestinations[] = {
    {"Int32Stereo", 32, 2, false},
    {"FloatMono", 32, 1, true},
    {"FloatStereo", 32, 2, true},
    {"SixChannels16", 16, 6, false},
    {"ThreeChannels24", 24, 3, false},
    {"SixChannelsFloat", 32, 6, true},
    {"ThirtyTwoChannelsInt32", 32, 32, false},
};

void PrintTo(const DestinationCase& c, std::ostream* os)
{
    *os << c.name;
}

class InteropDestination : public testing::TestWithParam<DestinationCase>
{
};

// A source of `samples` samples in the case's format: distinct values over most of the range
// (floats within full scale, which libsndfile would otherwise scale on reading).
Bytes SourceFile(const DestinationCase& c, int64_t samples, int32_t seed)
{
    const int64_t count = samples * c.channels;
    Bytes data;
    if (c.is_float) {
        std::vector<float> values;
        for (int64_t i = 0; i < count; i++) {
            values.push_back(static_cast<float>((i * 7919 + seed * 104729) % 1999 - 999) / 1000.0f);
        }
        data = Float32(values);
    } else {
        std::vector<int32_t> values;
        const int64_t full = (int64_t{1} << (c.bits - 1)) - 1;
        for (int64_t i = 0; i < count; i++) {
            values.push_back(
                static_cast<int32_t>((i * 7919 + seed * 104729) * 1000003 % (2 * full) - full));
        }
        data = c.bits == 32 ? Pcm32(values) : Pcm(c.bits, values);
    }
    const int32_t code = c.is_float ? 3 : 1;
    Bytes fmt = c.channels > 2 ? ExtensibleFmtChunk(48000, c.bits, c.channels, code, 0)
                               : FmtChunk(48000, c.bits, c.channels, code);
    return Riff({fmt, Chunk("data", data)});
}

}  // namespace

// Tavrin's destination in each new layout, one region copied and one at -6 dB: sox and
// libsndfile read the declared format and length, and decode the samples Tavrin wrote.
TEST_P(InteropDestination, ToolsReadTheFormatLengthAndSamples)
{
    SKIP_WITHOUT("sox", "sndfile-info", "sndfile-convert");
    const DestinationCase& c = GetParam();
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", SourceFile(c, 700, 1));
    WriteAll(dir + "b.wav", SourceFile(c, 500, 2));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nlvl\t-6\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes data = AudioOf(ReadAll(dir + "out.wav"));
    const int64_t frame_bytes = int64_t{c.bits / 8} * c.channels;
    ASSERT_EQ(static_cast<int64_t>(data.size()), 1200 * frame_bytes);

    EXPECT_EQ(SoxInfo(dir, "t"), "wav");
    EXPECT_EQ(SoxInfo(dir, "e"), c.is_float ? "Floating Point PCM" : "Signed Integer PCM");
    EXPECT_EQ(SoxInfo(dir, "b"), std::to_string(c.bits));
    EXPECT_EQ(SoxInfo(dir, "r"), "48000");
    EXPECT_EQ(SoxInfo(dir, "c"), std::to_string(c.channels));
    EXPECT_EQ(SoxInfo(dir, "s"), "1200");
    const std::string info = Ask(dir, "sndfile-info out.wav");
    EXPECT_THAT(info, testing::HasSubstr("Frames      : 1200"));
    EXPECT_THAT(info, testing::HasSubstr("Sample Rate : 48000"));
    EXPECT_THAT(info, testing::HasSubstr("Channels    : " + std::to_string(c.channels)));

    const std::string width = std::to_string(c.bits);
    Ask(dir, std::string("sndfile-convert ") + (c.is_float ? "-float32" : "-pcm" + width) +
                 " out.wav sndfile.raw");
    EXPECT_TRUE(ReadAll(dir + "sndfile.raw") == data) << "libsndfile decodes other samples";
    if (c.is_float) {
        // sox works on 32-bit integers inside and gives floats 25 bits of precision: they come
        // back within 2^-24.
        Ask(dir, "sox out.wav -t raw -e floating-point -b 32 -L sox.raw");
        const Bytes sox = ReadAll(dir + "sox.raw");
        ASSERT_EQ(sox.size(), data.size());
        for (size_t at = 0; at < data.size(); at += 4) {
            auto value = [at](const Bytes& b) {
                uint32_t u = b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                             uint32_t{b[at + 3]} << 24;
                return static_cast<double>(std::bit_cast<float>(u));
            };
            ASSERT_NEAR(value(sox), value(data), 0x1p-24) << "value " << at / 4;
        }
    } else {
        Ask(dir, "sox out.wav -t raw -e signed-integer -b " + width + " -L sox.raw");
        EXPECT_TRUE(ReadAll(dir + "sox.raw") == data) << "sox decodes other samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropDestination, testing::ValuesIn(kDestinations),
                         [](const auto& p) { return std::string(p.param.name); });

// Past 4 GiB the destination is RF64: a short source inserted 2^31 samples of 16-bit mono
// in. The silence before it is sparse on disk, so the file costs little; libsndfile reads its
// length from the ds64 chunk (sox would read the whole file to count it).
TEST(InteropRf64, DestinationPast4GiBReadWithItsLength)
{
    SKIP_WITHOUT("sndfile-info");
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16({1, -2, 3, -4, 5})));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nins\t2147483648\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string info = Ask(dir, "sndfile-info out.wav");
    EXPECT_THAT(info, testing::HasSubstr("RF64"));
    EXPECT_THAT(info, testing::HasSubstr("Frames      : 2147483653"));
    EXPECT_THAT(info, testing::HasSubstr("Sample Rate : 8000"));
    EXPECT_THAT(info, testing::HasSubstr("Channels    : 1"));
    // The file ends with the source's samples (reading the silence before them through a
    // decoder would take minutes).
    EXPECT_EQ(Ask(dir, "stat -c %s out.wav"), std::to_string(80 + 2 * int64_t{2147483653}));
    EXPECT_EQ(Ask(dir, "tail -c 10 out.wav | od -An -tx1 | tr -d ' \\n'"), "0100feff0300fcff0500");
}
