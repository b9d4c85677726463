// Other programs and Tavrin's files: sox and libsndfile's tools read Tavrin's destinations
// with the declared format, length and samples, and Tavrin reads the files those tools
// write (extensible format chunks, streamed sizes, pad bytes, metadata after the audio)
// sample for sample as the tools themselves decode them. Each test skips when its tools
// are not installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

using Bytes = std::vector<uint8_t>;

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

// Distinct values of every sample and channel, both signs, up to full scale.
std::vector<int32_t> Pattern(int64_t samples, int32_t channels, int32_t bits, int32_t seed)
{
    const int64_t full = bits == 24 ? 8388607 : 32767;
    std::vector<int32_t> values;
    for (int64_t i = 0; i < samples * channels; i++) {
        int64_t v = (i * 7919 + seed * 104729) % (2 * full) - full;
        values.push_back(static_cast<int32_t>(v));
    }
    return values;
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
