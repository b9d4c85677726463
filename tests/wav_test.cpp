// WAV file access: byte helpers, the window scan and the chunk walk, the attributes reader,
// the header writer, silence and region copies, on small files built in each test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "dsp/dsp.h"
#include "fixtures.h"
#include "wav/wav_internal.h"

namespace
{

// The open-file forms as the build calls them: a destination opened once, unbuffered (every
// transfer goes straight to it), and closed with its failure checked.
FILE* OpenDestination(const char* path)
{
    FILE* file = OpenFile(path, "rb+");
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// A fresh file holding only the header WriteHeader writes (an existing one is cut).
void WriteHeaderFile(const std::string& path, const AudioFormat& format, int64_t samples)
{
    FILE* file = OpenFile(path.c_str(), "wb");
    WriteHeader(file, path.c_str(), format, samples);
    CloseFile(file, path.c_str());
}

void WriteSilenceIn(const std::string& path, int64_t start, SampleLayout layout, int64_t count)
{
    FILE* file = OpenDestination(path.c_str());
    WriteSilence(file, path.c_str(), start, layout, count);
    CloseFile(file, path.c_str());
}

// CopyOpenRegion with both files' audio found by their chunk walks first, as the build's
// survey and destination do; the source opened by OpenSource (nullptr when it cannot be).
Clipping CopyOpen(const RegionCopy& copy, SampleLayout layout)
{
    FILE* dest = OpenDestination(copy.dest_path);
    FILE* src = OpenSource(copy.src_path);
    SpliceFiles files = {.dest = {.file = dest, .audio = {}}, .src = {.file = src, .audio = {}}};
    EXPECT_TRUE(FindAudio(dest, &files.dest.audio));
    if (src != nullptr) {
        EXPECT_TRUE(FindAudio(src, &files.src.audio));
    }
    Clipping clipping = CopyOpenRegion(files, copy, layout);
    if (src != nullptr) {
        std::fclose(src);
    }
    CloseFile(dest, copy.dest_path);
    return clipping;
}

// CopyRegion into an open destination: it walks both files' chunks itself.
Clipping CopyWalked(const RegionCopy& copy, SampleLayout layout)
{
    FILE* dest = OpenDestination(copy.dest_path);
    Clipping clipping = CopyRegion(dest, copy, layout);
    CloseFile(dest, copy.dest_path);
    return clipping;
}

std::string Put(const std::string& path, const Bytes& bytes)
{
    WriteAll(path, bytes);
    return path;
}

// A file's audio: the span FindAudio gives, or {-1, -1} when it finds none.
AudioSpan AudioOf(const std::string& path)
{
    AudioSpan span{-1, -1};
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        if (!FindAudio(file, &span)) {
            span = {-1, -1};
        }
        std::fclose(file);
    }
    return span;
}

const Bytes kAudio = Pcm16({1, 2, 3, 4});                // 8 bytes, 16-bit stereo
const Bytes kFmt = FmtChunk(44100, 16, 2);               // 24 bytes at 12 .. 35 of a RIFF file
const Bytes kList = Chunk("LIST", DistinctBytes(4, 9));  // 12 bytes of metadata

}  // namespace

// --- Byte helpers ----------------------------------------------------------------------

TEST(WavBytes, ReadsAndWritesLittleEndianNumbers)
{
    const uint8_t b[] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ReadLe2(b), 0x5678);
    EXPECT_EQ(ReadLe2(b + 8), 65535);  // unsigned
    EXPECT_EQ(ReadLe4(b), 0x12345678);
    EXPECT_EQ(ReadLe4(b + 4), -2147483648);  // 2^31 and above come out negative
    EXPECT_EQ(ReadLe4(b + 8), -1);
    EXPECT_EQ(ReadLe4Unsigned(b + 8), 4294967295);
}

TEST(WavBytes, SplitsLowBitsLowByteFirst)
{
    uint8_t out[8];
    std::memset(out, 0xA5, sizeof out);
    WriteLe4(0x123456789A, out);  // only the low 32 bits
    WriteLe2(-2, out + 4);        // 0xFFFE
    const uint8_t expected[] = {0x9A, 0x78, 0x56, 0x34, 0xFE, 0xFF, 0xA5, 0xA5};
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
}

// --- Window scan -----------------------------------------------------------------------

namespace
{

// `size` zero bytes with `tag` written at each of `offsets`.
Bytes WithTags(size_t size, const char* tag, const std::vector<size_t>& offsets)
{
    Bytes out(size, 0);
    for (size_t at : offsets) {
        std::memcpy(&out[at], tag, std::strlen(tag));
    }
    return out;
}

struct ScanCase {
    const char* name;
    Bytes bytes;
    const char* tag;
    int64_t expected;
};

}  // namespace

TEST(WavChunkScan, FindsTheFirstTagAtAnEvenOffsetOfTheWindow)
{
    const ScanCase cases[] = {
        {"CanonicalFmt", MakeWav(44100, 16, 2, kAudio), "fmt", 12},
        {"CanonicalData", MakeWav(44100, 16, 2, kAudio), "data", 36},
        {"OddOffsetSkipped", WithTags(64, "data", {3, 20}), "data", 20},
        {"InsideEarlierChunk", WithTags(64, "data", {8, 40}), "data", 8},
        {"AtLastOffset", WithTags(kScanWindowBytes, "data", {131072}), "data", 131072},
        {"BeyondWindow", WithTags(kScanWindowBytes + 10, "data", {131074}), "data", -1},
        {"AtZeroOnly", WithTags(64, "data", {0}), "data", -1},
        {"ShortestFmt", WithTags(5, "fmt", {2}), "fmt", 2},
        {"TooShortForData", WithTags(6, "dat", {2}), "data", -1},
        {"CutOffAtEnd", WithTags(10, "dat", {2, 7}), "data", -1},
        {"EmptyFile", {}, "fmt", -1},
    };
    std::string dir = TempDirForTest();
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Put(dir + c.name, c.bytes);
        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(FindChunk(file, c.tag), c.expected);
        std::fclose(file);
    }
}

// --- Chunk walk ------------------------------------------------------------------------

namespace
{

struct WalkCase {
    const char* name;
    Bytes bytes;
    int64_t data_start, data_bytes;  // {-1, -1}: no audio found
};

}  // namespace

TEST(WavChunkWalk, FindsTheAudioByTheChunkListOrFallsBackToTheScan)
{
    // A title holding "data" at offset 60, before the real data chunk at 64.
    Bytes info_list = Chunk("LIST", Cat({Text("INFOINAM"), Le(8, 4), Text("metadata")}));
    const WalkCase cases[] = {
        {"Canonical", MakeWav(44100, 16, 2, kAudio), 44, 8},
        {"DataInsideListBefore", Riff({kFmt, info_list, Chunk("data", kAudio)}), 72, 8},
        {"TrailingListNotAudio", Riff({kFmt, Chunk("data", kAudio), kList}), 44, 8},
        {"SizeToEnd", Riff({kFmt, Chunk("data", kAudio, 0xFFFFFFFF)}), 44, 8},
        {"SizePastEnd", Riff({kFmt, Chunk("data", kAudio, 1000)}), 44, 8},
        // junk at 36 with 3 bytes and a pad byte: data at 48; missing the pad would fall
        // back to the scan and count the trailing LIST as audio.
        {"OddChunkPadded",
         Riff({kFmt, Chunk("junk", DistinctBytes(3, 1)), Chunk("data", kAudio), kList}), 56, 8},
        {"FmtAfterData", Riff({Chunk("data", kAudio), kList, kFmt}), 20, 8},
        // Not RIFF: "data" tag at 28, audio to the end of the file, the LIST included.
        {"NotRiffFallsBack", Cat({Text("abcd"), kFmt, Chunk("data", kAudio), kList}), 36, 20},
        // A size that wraps to the same offset in 32 bits: the walk ends, the scan finds the
        // data tag at 44.
        {"LoopingSizeFallsBack",
         Riff({kFmt, Chunk("junk", {}, 0xFFFFFFF8), Chunk("data", kAudio), kList}), 52, 20},
        // The walk passes every chunk: its data chunk stands, whatever else is missing.
        {"NoFmtKeepsTheWalkedData", Riff({Chunk("data", kAudio), kList}), 20, 8},
        {"DataTagAtEndOfFile", Cat({Text("xx"), Text("data")}), 10, 0},
        {"NoData", Riff({kFmt, kList}), -1, -1},
    };
    std::string dir = TempDirForTest();
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSpan span = AudioOf(Put(dir + c.name, c.bytes));
        EXPECT_EQ(span.data_start, c.data_start);
        EXPECT_EQ(span.data_bytes, c.data_bytes);
    }
}

TEST(WavChunkWalk, GivesUpAfterTheChunkLimit)
{
    // More than kMaxChunks chunks before the data chunk: the walk stops short, and the scan
    // from the chunk it stopped at finds the data chunk, never the "data" inside the body of
    // the first junk chunk, which the walk passed.
    std::vector<Bytes> chunks{kFmt, Chunk("junk", Text("abcddata"))};
    for (int64_t i = 0; i < kMaxChunks; i++) {
        chunks.push_back(Chunk("junk", {}));
    }
    chunks.push_back(Chunk("data", kAudio));
    Bytes bytes = Riff(chunks);
    AudioSpan span = AudioOf(Put(TempDirForTest() + "many.wav", bytes));
    EXPECT_EQ(span.data_start, static_cast<int64_t>(bytes.size() - kAudio.size()));
    EXPECT_EQ(span.data_bytes, static_cast<int64_t>(kAudio.size()));
}

// --- Reading audio ---------------------------------------------------------------------

TEST(WavReadAudio, GivesSilenceOutsideTheAudio)
{
    // Audio: 10 bytes at 44 .. 53, followed by a LIST chunk that must never be read.
    Bytes audio = DistinctBytes(10, 3);
    std::string path =
        Put(TempDirForTest() + "a.wav", Riff({FmtChunk(8000, 16, 1), Chunk("data", audio), kList}));
    struct Case {
        const char* name;
        int64_t audio_at, count;
    };
    const Case cases[] = {
        {"Inside", 2, 6},   {"Whole", 0, 10}, {"StraddlesStart", -4, 8}, {"StraddlesEnd", 6, 10},
        {"Before", -20, 6}, {"After", 10, 6}, {"Around", -3, 16},
    };
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    AudioSpan span{};
    ASSERT_TRUE(FindAudio(file, &span));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(static_cast<size_t>(c.count) + 2, 0xEE);  // 2 guard bytes
        ReadAudio(file, path.c_str(), span, c.audio_at, out.data(), c.count);
        Bytes expected(out.size(), 0xEE);
        for (int64_t i = 0; i < c.count; i++) {
            int64_t at = c.audio_at + i;
            expected[static_cast<size_t>(i)] =
                at >= 0 && at < 10 ? audio[static_cast<size_t>(at)] : 0;
        }
        EXPECT_EQ(out, expected);
    }
    std::fclose(file);
}

// --- Source attributes -----------------------------------------------------------------

namespace
{

// Every field of a SourceFormat, comparable as a whole and printed by name.
struct Attributes {
    int32_t channels, bits, code, rate;
    int64_t data_start, data_bytes, samples;
    bool operator==(const Attributes&) const = default;
};

void PrintTo(const Attributes& a, std::ostream* os)
{
    *os << "{ch " << a.channels << ", bits " << a.bits << ", code " << a.code << ", rate " << a.rate
        << ", audio " << a.data_start << " + " << a.data_bytes << ", samples " << a.samples << "}";
}

Attributes ReadAttributes(const std::string& path)
{
    const SourceFormat f = ReadSourceFormat(path.c_str());
    return {f.format.channels,  f.format.bits_per_sample, f.format_code,   f.format.sample_rate,
            f.audio.data_start, f.audio.data_bytes,       f.source_samples};
}

}  // namespace

TEST(WavAttributes, ReadsBackWhatTheHeaderWriterWrote)
{
    struct Case {
        int32_t bits, channels;
    };
    std::string dir = TempDirForTest();
    for (Case c : {Case{16, 1}, Case{16, 2}, Case{24, 1}, Case{24, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch");
        std::string path = dir + "h.wav";
        int32_t frame_bytes = c.bits / 8 * c.channels;
        WriteHeaderFile(path, AudioFormat{48000, c.channels, c.bits}, 777);
        Bytes bytes = ReadAll(path);
        Bytes audio = DistinctBytes(static_cast<size_t>(777 * frame_bytes), 5);
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        Put(path, bytes);
        Attributes expected{c.channels, c.bits, kFormatPcm, 48000, 44, 777 * frame_bytes, 777};
        EXPECT_EQ(ReadAttributes(path), expected);
    }
}

TEST(WavAttributes, ReadsFormatAndLength)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Attributes expected;  // channels, bits, code, rate, audio start and bytes, samples
    };
    Bytes list26 = Chunk("LIST", DistinctBytes(26, 4));
    const Case cases[] = {
        {"ExtraBytesDropped",
         MakeWav(22050, 16, 2, DistinctBytes(5 * 4 + 3, 1)),
         {2, 16, 1, 22050, 44, 23, 5}},
        {"TrailingChunkNotCounted",
         Riff({FmtChunk(8000, 16, 1), Chunk("data", DistinctBytes(26, 2)), list26}),
         {1, 16, 1, 8000, 44, 26, 13}},
        {"EmptyData", MakeWav(44100, 24, 2, {}), {2, 24, 1, 44100, 44, 0, 0}},
        {"Float32",
         Riff({FmtChunk(96000, 32, 1, 3), Chunk("data", DistinctBytes(8, 3))}),
         {1, 32, 3, 96000, 44, 8, 2}},
        // A sample value takes the whole bytes of its bits: 1 for 12 bits, 2 for 20.
        {"Bits12", MakeWav(8000, 12, 1, DistinctBytes(6, 3)), {1, 12, 1, 8000, 44, 6, 6}},
        {"Bits20", MakeWav(8000, 20, 1, DistinctBytes(6, 3)), {1, 20, 1, 8000, 44, 6, 3}},
        {"RateTakenAsSigned", MakeWav(-5, 16, 1, {}), {1, 16, 1, -5, 44, 0, 0}},
        // Extensible: the sub-format's code when the whole GUID is PCM's or float's, else
        // the extensible code itself; fmt body of 40 bytes puts data at 68.
        {"ExtensiblePcm",
         Riff({ExtensibleFmtChunk(48000, 24, 2, 1, 3), Chunk("data", DistinctBytes(12, 5))}),
         {2, 24, 1, 48000, 68, 12, 2}},
        {"ExtensibleFloat",
         Riff({ExtensibleFmtChunk(48000, 32, 2, 3, 3), Chunk("data", DistinctBytes(16, 5))}),
         {2, 32, 3, 48000, 68, 16, 2}},
        {"ExtensibleOtherGuid",
         Riff({ExtensibleFmtChunk(48000, 24, 2, 1, 3, 0x01), Chunk("data", DistinctBytes(12, 5))}),
         {2, 24, 0xFFFE, 48000, 68, 12, 2}},
        // The chunk list gives the format, not a "fmt" tag inside an earlier chunk.
        {"FmtInsideListBefore",
         Riff({Chunk("LIST", Cat({Text("xxfmt "), DistinctBytes(30, 0)})), FmtChunk(8000, 16, 1),
               Chunk("data", DistinctBytes(4, 5))}),
         {1, 16, 1, 8000, 44 + 36 + 8, 4, 2}},
        // Not RIFF: fmt tag at 4, data tag at 28, the audio (and the LIST) to the end.
        {"NotRiffFallsBack",
         Cat({Text("abcd"), FmtChunk(8000, 16, 1), Chunk("data", DistinctBytes(4, 5)), list26}),
         {1, 16, 1, 8000, 36, 38, 19}},
    };
    std::string dir = TempDirForTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAttributes(Put(dir + c.name, c.bytes)), c.expected);
    }
}

TEST(WavAttributesDeathTest, EndsTheRunOnAnUnusableSource)
{
    const char* no_format = "Can't find format chunk in wave file!\n";
    const char* no_data = "Can't find data block in wave file!\n";
    Bytes data = Chunk("data", DistinctBytes(8, 1));
    Bytes short_fmt = FmtChunk(8000, 16, 1);
    short_fmt.resize(short_fmt.size() - 2);  // no bit count: a 14-byte body
    short_fmt[4] = 14;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"NoFmt", Riff({data}), no_format},
        {"NoData", Riff({FmtChunk(8000, 16, 1)}), no_data},
        {"FmtTooShort", Riff({short_fmt, data}), no_format},
        {"ExtensibleTooShort", Riff({FmtChunk(8000, 16, 1, kFormatExtensible), data}), no_format},
        {"ZeroChannels", Riff({FmtChunk(8000, 16, 0), data}), no_format},
        {"FourBits", Riff({FmtChunk(8000, 4, 1), data}), no_format},
        {"FileEndsInFmt", Cat({Text("xxfmt "), DistinctBytes(16, 1)}), no_format},
    };
    std::string dir = TempDirForTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Put(dir + c.name, c.bytes);
        EXPECT_EXIT(StdoutToStderr([&] { ReadAttributes(path); }),
                    testing::ExitedWithCode(kExitWav), testing::StrEq(c.message));
    }
    std::string absent = dir + "absent.wav";
    EXPECT_EXIT(StdoutToStderr([&] { ReadAttributes(absent); }), testing::ExitedWithCode(kExitWav),
                testing::StrEq("Cannot find file in track list called " + absent + "!!\n"));
}

// --- Header writer ---------------------------------------------------------------------

namespace
{

struct HeaderCase {
    const char* name;
    int32_t rate, bits;
    int64_t samples;
    int32_t channels;
    int64_t byte_rate, block_align, data_bytes;  // expected; data_bytes: the field's value
};
const HeaderCase kHeaderCases[] = {
    {"Stereo16", 44100, 16, 10, 2, 176400, 4, 40},
    {"Mono24", 48000, 24, 7, 1, 144000, 3, 21},
    {"Empty", 44100, 16, 0, 2, 176400, 4, 0},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class WavHeader : public testing::TestWithParam<HeaderCase>
{
};

const AudioFormat kStereo16{44100, 2, 16};

}  // namespace

TEST_P(WavHeader, WritesCanonicalFields)
{
    const HeaderCase& c = GetParam();
    std::string path = TempDirForTest() + "h.wav";
    Put(path, DistinctBytes(100, 1));  // an existing file is cut
    WriteHeaderFile(path, AudioFormat{c.rate, c.channels, c.bits}, c.samples);
    Bytes h = ReadAll(path);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(ReadLe4(&h[4]), c.data_bytes + 36);
    EXPECT_EQ(ReadLe2(&h[22]), c.channels);
    EXPECT_EQ(ReadLe4(&h[24]), c.rate);
    EXPECT_EQ(ReadLe4(&h[28]), c.byte_rate);
    EXPECT_EQ(ReadLe2(&h[32]), c.block_align);
    EXPECT_EQ(ReadLe2(&h[34]), c.bits);
    EXPECT_EQ(ReadLe4(&h[40]), c.data_bytes);
}
INSTANTIATE_TEST_SUITE_P(Wav, WavHeader, testing::ValuesIn(kHeaderCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WavHeaderBytes, WritesTheCanonicalHeaderByteForByte)
{
    std::string path = TempDirForTest() + "h.wav";
    WriteHeaderFile(path, kStereo16, 10);
    // clang-format off
    const Bytes expected = {
        'R', 'I', 'F', 'F', 0x4C, 0, 0, 0,           // 40 + 36
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0,                     // fmt size, PCM, 2 channels
        0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,       // 44100, 176400
        4, 0, 16, 0, 'd', 'a', 't', 'a', 40, 0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(ReadAll(path), expected);
}

// The header written into a file the caller holds open: the same 44 bytes, and nothing
// after them cut or changed.
TEST(WavHeaderBytes, OpenFileGetsTheSameHeaderAndKeepsWhatFollows)
{
    std::string dir = TempDirForTest();
    std::string made = dir + "made.wav";
    WriteHeaderFile(made, kStereo16, 10);
    std::string open = Put(dir + "open.wav", DistinctBytes(60, 2));
    FILE* file = std::fopen(open.c_str(), "rb+");
    ASSERT_NE(file, nullptr);
    WriteHeader(file, "open.wav", kStereo16, 10);
    std::fclose(file);
    std::vector<uint8_t> expected = ReadAll(made);
    const Bytes pattern = DistinctBytes(60, 2);
    expected.insert(expected.end(), pattern.begin() + 44, pattern.end());
    EXPECT_EQ(ReadAll(open), expected);
}

TEST(WavHeaderDeathTest, EndsTheRunWhenTheFileCannotBeCreated)
{
    std::string path = TempDirForTest() + "no/such/dir.wav";
    EXPECT_EXIT(StdoutToStderr([&] { WriteHeaderFile(path, kStereo16, 10); }),
                testing::ExitedWithCode(kExitWav),
                testing::StrEq("Cannot open file " + path + "\n"));
}

// --- Silence and region copies ---------------------------------------------------------

namespace
{

constexpr uint8_t kFill = 0xA5;  // what a destination holds before the operation
constexpr SampleLayout kStereo16Layout{2, 2};

// A canonical file of `samples` samples, every audio byte kFill.
Bytes FilledWav(int32_t bytes_per_sample, int32_t channels, int64_t samples)
{
    return MakeWav(44100, 8 * bytes_per_sample, channels,
                   Bytes(static_cast<size_t>(samples * bytes_per_sample * channels), kFill));
}

// `before` grown to at least end_byte (the gap zero) with [first_byte, end_byte) replaced
// by `run` (zeros when empty).
Bytes Overwritten(Bytes before, int64_t first_byte, int64_t end_byte, const Bytes& run)
{
    if (static_cast<int64_t>(before.size()) < end_byte) {
        before.resize(static_cast<size_t>(end_byte), 0);
    }
    for (int64_t i = first_byte; i < end_byte; i++) {
        before[static_cast<size_t>(i)] = run.empty() ? 0 : run[static_cast<size_t>(i - first_byte)];
    }
    return before;
}

struct RunCase {
    const char* name;
    int32_t bytes_per_sample, channels;
    int64_t file_samples;  // in the destination before the run
    int64_t start;         // WriteSilence's start_sample, the copy's insert_sample
    int64_t count;
};

// A transfer holds kTransferBytes bytes: 16-bit mono moves 196608 samples at a time.
const RunCase kRunCases[] = {
    {"One", 2, 2, 3000, 5, 1},
    {"BlockLess1", 2, 2, 3000, 5, 1023},
    {"Block", 2, 2, 3000, 5, 1024},
    {"BlockPlus1", 2, 2, 3000, 5, 1025},
    {"TwoBlocksPlus1", 2, 2, 3000, 5, 2049},
    {"Stereo24Of2000", 3, 2, 2500, 0, 2000},
    {"Mono24", 3, 1, 100, 3, 50},
    {"PastOneTransfer", 2, 1, 400010, 3, 400000},
    {"Zero", 2, 2, 100, 5, 0},
    {"Negative", 2, 2, 100, 5, -3},
    {"StartsPastEnd", 2, 2, 10, 20, 5},
    {"EndsPastEnd", 2, 2, 10, 8, 5},
    {"FreshDestination", 3, 2, 0, 0, 300000},
};

std::string RunName(const testing::TestParamInfo<RunCase>& p)
{
    return p.param.name;
}

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class WavSilence : public testing::TestWithParam<RunCase>
{
};
class WavInsert : public testing::TestWithParam<RunCase>
{
};

}  // namespace

TEST_P(WavSilence, ZeroesExactlyTheRun)
{
    const RunCase& c = GetParam();
    int64_t frame = c.bytes_per_sample * c.channels;
    std::string path =
        Put(TempDirForTest() + "d.wav", FilledWav(c.bytes_per_sample, c.channels, c.file_samples));
    Bytes before = ReadAll(path);
    WriteSilenceIn(path, c.start, SampleLayout{c.bytes_per_sample, c.channels}, c.count);
    Bytes expected = c.count <= 0 ? before
                                  : Overwritten(before, 44 + c.start * frame,
                                                44 + (c.start + c.count) * frame, {});
    EXPECT_EQ(ReadAll(path), expected);  // header unchanged, nothing else touched
}
INSTANTIATE_TEST_SUITE_P(Wav, WavSilence, testing::ValuesIn(kRunCases), RunName);

// A frame wider than one transfer (a format the survey refuses, but WriteSilence is given what
// it is given) is still written in pieces no larger than the zeroed buffer.
TEST(WavSilenceFrame, FrameWiderThanATransferStaysInsideTheBuffer)
{
    std::string path = Put(TempDirForTest() + "d.wav", FilledWav(3, 1, 0));
    Bytes before = ReadAll(path);
    const int32_t bytes_per_sample = 8;  // 64 bits, 65535 channels: 524280 bytes a frame
    const int32_t channels = 65535;
    WriteSilenceIn(path, 1, SampleLayout{bytes_per_sample, channels}, 2);
    int64_t frame = bytes_per_sample * channels;
    EXPECT_EQ(ReadAll(path), Overwritten(before, 44 + frame, 44 + 3 * frame, {}));
}

TEST_P(WavInsert, CopiesExactlyTheRun)
{
    const RunCase& c = GetParam();
    int64_t frame = c.bytes_per_sample * c.channels;
    int64_t read_start = 7;
    int64_t src_samples = read_start + (c.count > 0 ? c.count : 0) + 5;
    Bytes audio = DistinctBytes(static_cast<size_t>(src_samples * frame), 11);
    std::string dir = TempDirForTest();
    std::string src = Put(dir + "s.wav", MakeWav(44100, 8 * c.bytes_per_sample, c.channels, audio));
    std::string dest =
        Put(dir + "d.wav", FilledWav(c.bytes_per_sample, c.channels, c.file_samples));
    Bytes before = ReadAll(dest);
    CopyOpen(RegionCopy{.dest_path = dest.c_str(),
                        .src_path = src.c_str(),
                        .read_start = read_start,
                        .insert_sample = c.start,
                        .sample_count = c.count,
                        .level_db = 0.0},
             SampleLayout{c.bytes_per_sample, c.channels});
    Bytes expected = before;
    if (c.count > 0) {
        Bytes run(audio.begin() + read_start * frame,
                  audio.begin() + (read_start + c.count) * frame);
        expected = Overwritten(before, 44 + c.start * frame, 44 + (c.start + c.count) * frame, run);
    }
    EXPECT_EQ(ReadAll(dest), expected);
}
INSTANTIATE_TEST_SUITE_P(Wav, WavInsert, testing::ValuesIn(kRunCases), RunName);

TEST(WavInsertSource, SamplesPastTheSourceAudioArriveAsSilence)
{
    // 16-bit stereo source of 100 samples followed by a LIST chunk: samples 90 .. 109 are
    // asked for; the last 10 are silence, never the LIST bytes.
    Bytes audio = DistinctBytes(400, 3);
    std::string dir = TempDirForTest();
    std::string src =
        Put(dir + "s.wav", Riff({kFmt, Chunk("data", audio), Chunk("LIST", DistinctBytes(80, 8))}));
    std::string dest = Put(dir + "d.wav", FilledWav(2, 2, 50));
    Bytes before = ReadAll(dest);
    CopyWalked(RegionCopy{.dest_path = dest.c_str(),
                          .src_path = src.c_str(),
                          .read_start = 90,
                          .insert_sample = 10,
                          .sample_count = 20,
                          .level_db = 0.0},
               kStereo16Layout);
    Bytes run(audio.begin() + 360, audio.end());
    run.resize(80, 0);
    EXPECT_EQ(ReadAll(dest), Overwritten(before, 44 + 40, 44 + 120, run));
}

TEST(WavInsertSource, ReadsTheSourceByItsChunkList)
{
    // The source's audio starts at 72, after a LIST holding "data" at offset 60.
    Bytes audio = DistinctBytes(40, 6);
    Bytes info_list = Chunk("LIST", Cat({Text("INFOINAM"), Le(8, 4), Text("metadata")}));
    std::string dir = TempDirForTest();
    std::string src = Put(dir + "s.wav", Riff({kFmt, info_list, Chunk("data", audio)}));
    std::string dest = Put(dir + "d.wav", FilledWav(2, 2, 20));
    Bytes before = ReadAll(dest);
    CopyWalked(RegionCopy{.dest_path = dest.c_str(),
                          .src_path = src.c_str(),
                          .read_start = 0,
                          .insert_sample = 0,
                          .sample_count = 10,
                          .level_db = 0.0},
               kStereo16Layout);
    EXPECT_EQ(ReadAll(dest), Overwritten(before, 44, 84, audio));
}

TEST(WavInsertLevel, HandsTheRunToApplyLevel)
{
    // Whatever ApplyLevel does to the samples, the copy holds the source run as ApplyLevel
    // leaves it, and reports what it held. The runs span more than one transfer; the long
    // ones go through the pipeline that reads ahead on a second thread, one of them past the
    // end of its source's audio (silence there).
    struct Case {
        int32_t bytes_per_sample, channels;
        int64_t count;
        int64_t short_by;  // samples of the run past the source's audio
        double level_db;
    };
    std::string dir = TempDirForTest();
    for (Case c : {Case{2, 2, 200000, 0, -6.0}, Case{3, 1, 3000, 0, -6.0},
                   Case{3, 2, 400000, 0, 9.0}, Case{2, 1, 1000000, 77777, -6.0}}) {
        SCOPED_TRACE(std::to_string(c.bytes_per_sample * 8) + " bits, " + std::to_string(c.count) +
                     " samples");
        int64_t frame = c.bytes_per_sample * c.channels;
        ASSERT_EQ(c.count * frame >= kPipelineMinBytes, c.count > 200000);
        Bytes audio = DistinctBytes(static_cast<size_t>((c.count + 4 - c.short_by) * frame), 2);
        std::string src =
            Put(dir + "s.wav", MakeWav(44100, 8 * c.bytes_per_sample, c.channels, audio));
        std::string dest =
            Put(dir + "d.wav", FilledWav(c.bytes_per_sample, c.channels, c.count + 9));
        Bytes before = ReadAll(dest);
        const SampleLayout layout{c.bytes_per_sample, c.channels};
        Clipping held = CopyOpen(RegionCopy{.dest_path = dest.c_str(),
                                            .src_path = src.c_str(),
                                            .read_start = 4,
                                            .insert_sample = 3,
                                            .sample_count = c.count,
                                            .level_db = c.level_db},
                                 layout);
        Bytes run(audio.begin() + 4 * frame, audio.end());
        run.resize(static_cast<size_t>(c.count * frame), 0);
        Clipping expected = ApplyLevel(run.data(), layout, c.count, c.level_db);
        EXPECT_EQ(ReadAll(dest),
                  Overwritten(before, 44 + 3 * frame, 44 + (3 + c.count) * frame, run));
        EXPECT_EQ(held.samples, expected.samples);
    }
}

// The pipeline called directly on open files, at a destination byte of its own: the levelled
// run lands there as the reference model gives it, what was held is counted per sample, and
// nothing around it changes. The source's audio ends inside the run: silence from there.
TEST(WavPipeline, LevelsTheRunIntoTheDestination)
{
    const int64_t count = 600000;  // 24-bit mono: 1.8 MB, past kPipelineMinBytes
    const int64_t present = count - 1000;
    ASSERT_GE(count * 3, kPipelineMinBytes);
    std::vector<int32_t> values = Pattern(present + 10, 1, 24, 7);
    std::string dir = TempDirForTest();
    std::string src = Put(dir + "s.wav", MakeWav(48000, 24, 1, Pcm24(values)));
    std::string dest = Put(dir + "d.wav", FilledWav(3, 1, count + 20));
    Bytes before = ReadAll(dest);
    FILE* dest_file = OpenDestination(dest.c_str());
    FILE* src_file = OpenSource(src.c_str());
    ASSERT_NE(src_file, nullptr);
    const SpliceFiles files = {.dest = {.file = dest_file, .audio = {}},
                               .src = {.file = src_file, .audio = {44, present * 3 + 30}}};
    Clipping held;
    ASSERT_TRUE(LevelInPipeline(files, 44 + 5 * 3,
                                {.dest_path = "d.wav",
                                 .src_path = "s.wav",
                                 .read_start = 10,
                                 .insert_sample = 5,
                                 .sample_count = count,
                                 .level_db = 7.5},
                                SampleLayout{3, 1}, &held));
    std::fclose(src_file);
    CloseFile(dest_file, dest.c_str());
    std::vector<int32_t> run(values.begin() + 10, values.end());
    run.resize(static_cast<size_t>(count), 0);
    int64_t expected_held = 0;
    Bytes expected_run = ReferenceLevel(Pcm24(run), {.bits = 24, .channels = 1, .is_float = false},
                                        7.5, &expected_held);
    EXPECT_EQ(ReadAll(dest), Overwritten(before, 44 + 15, 44 + 15 + count * 3, expected_run));
    EXPECT_EQ(held.samples, expected_held);
    EXPECT_GT(expected_held, 0);
}

// The threads of this process, as /proc lists them.
int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        count++;
    }
    return count;
}

// A write that fails in the middle of a levelled run long enough for the pipeline: the
// reader thread is stopped and joined before Fail ends the run, so that when Fail's end runs
// this process has one thread again. (Here the destination is open for reading only, so its
// first write fails while the reader has transfers in hand.)
TEST(WavPipelineDeathTest, JoinsTheReaderBeforeAFailedWriteEndsTheRun)
{
    const int64_t count = 1000000;  // 16-bit stereo: 4 MB, more than kPipelineMinBytes
    ASSERT_GE(count * 4, kPipelineMinBytes);
    std::string dir = TempDirForTest();
    std::string src =
        Put(dir + "s.wav", MakeWav(44100, 16, 2, DistinctBytes(static_cast<size_t>(count * 4), 3)));
    std::string dest = Put(dir + "d.wav", FilledWav(2, 2, count));
    auto run = [&] {
        SetFailEnd([](int status) { _exit(ThreadCount() == 1 ? status : 99); });
        FILE* read_only = std::fopen(dest.c_str(), "rb");
        FILE* source = OpenSource(src.c_str());
        SpliceFiles files = {.dest = {.file = read_only, .audio = {}},
                             .src = {.file = source, .audio = {}}};
        if (read_only == nullptr || source == nullptr || !FindAudio(read_only, &files.dest.audio) ||
            !FindAudio(source, &files.src.audio)) {
            _exit(98);
        }
        CopyOpenRegion(files,
                       {.dest_path = "d.wav",
                        .src_path = "s.wav",
                        .read_start = 0,
                        .insert_sample = 0,
                        .sample_count = count,
                        .level_db = -6.0},
                       kStereo16Layout);
    };
    EXPECT_EXIT(StdoutToStderr(run), testing::ExitedWithCode(kExitWav),
                testing::StrEq("Cannot write file d.wav\n"));
}

// A 0 dB run goes through the kernel where it can; where the call refuses (here a source with
// no descriptor, as fmemopen gives) the transfer loop copies it all, and where the source's
// audio ends inside the run the loop writes the silence after what the kernel copied. Both
// give the bytes of the plain loop, and neither moves a stream's position.
TEST(WavKernelCopy, FallsBackToTheTransferLoop)
{
    const int64_t count = 150000;  // more than one transfer of 16-bit stereo
    Bytes audio = DistinctBytes(static_cast<size_t>((count + 3) * 4), 5);
    Bytes wav = Riff({kFmt, Chunk("data", audio), Chunk("LIST", DistinctBytes(40, 9))});
    std::string dir = TempDirForTest();
    std::string src_path = Put(dir + "s.wav", wav);
    const AudioSpan span = {.data_start = 44, .data_bytes = static_cast<int64_t>(audio.size())};
    struct {
        const char* name;
        bool in_memory;      // the source through fmemopen: no descriptor
        int64_t read_start;  // the run's last 8 samples lie past the audio when 11 + count
    } const cases[] = {{"Kernel", false, 0},
                       {"Refused", true, 0},
                       {"KernelThenSilence", false, 11},
                       {"RefusedThenSilence", true, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dest_path = Put(dir + "d.wav", FilledWav(2, 2, count + 4));
        Bytes before = ReadAll(dest_path);
        FILE* src = c.in_memory ? fmemopen(wav.data(), wav.size(), "rb")
                                : std::fopen(src_path.c_str(), "rb");
        FILE* dest = std::fopen(dest_path.c_str(), "rb+");
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dest, nullptr);
        std::setvbuf(dest, nullptr, _IONBF, 0);
        ASSERT_EQ(std::fseek(src, 5, SEEK_SET), 0);
        ASSERT_EQ(std::fseek(dest, 7, SEEK_SET), 0);
        CopyOpenRegion({.dest = {.file = dest, .audio = {.data_start = 44, .data_bytes = 0}},
                        .src = {.file = src, .audio = span}},
                       {.dest_path = dest_path.c_str(),
                        .src_path = src_path.c_str(),
                        .read_start = c.read_start,
                        .insert_sample = 2,
                        .sample_count = count,
                        .level_db = 0.0},
                       kStereo16Layout);
        if (!c.in_memory && c.read_start == 0) {
            // The kernel copied it all, at explicit offsets: the streams stand where they did.
            EXPECT_EQ(std::ftell(src), 5);
            EXPECT_EQ(std::ftell(dest), 7);
        }
        std::fclose(dest);
        std::fclose(src);
        Bytes run(audio.begin() + c.read_start * 4, audio.end());
        run.resize(static_cast<size_t>(count * 4), 0);
        EXPECT_EQ(ReadAll(dest_path), Overwritten(before, 44 + 8, 44 + 8 + count * 4, run));
    }
    EXPECT_EQ(KernelCopy(nullptr, 0, nullptr, 0, 10), 0);  // nothing to copy between
}

TEST(WavRunDeathTest, EndsTheRunOnAFileWithoutData)
{
    const char* no_data = "Can't find data block in wave file!\n";
    std::string dir = TempDirForTest();
    std::string good = Put(dir + "good.wav", FilledWav(2, 2, 10));
    std::string bad = Put(dir + "bad.wav", Riff({kFmt, kList}));
    std::string absent = dir + "absent.wav";
    Bytes good_before = ReadAll(good);
    auto insert = [](const std::string& dest, const std::string& src) {
        CopyWalked({.dest_path = dest.c_str(),
                    .src_path = src.c_str(),
                    .read_start = 0,
                    .insert_sample = 0,
                    .sample_count = 5,
                    .level_db = 0.0},
                   kStereo16Layout);
    };
    // The destination is scanned even for an empty run.
    EXPECT_EXIT(StdoutToStderr([&] { WriteSilenceIn(bad, 0, kStereo16Layout, 0); }),
                testing::ExitedWithCode(kExitWav), testing::StrEq(no_data));
    EXPECT_EXIT(StdoutToStderr([&] { insert(bad, good); }), testing::ExitedWithCode(kExitWav),
                testing::StrEq(no_data));
    EXPECT_EXIT(StdoutToStderr([&] { insert(good, bad); }), testing::ExitedWithCode(kExitWav),
                testing::StrEq(no_data));
    EXPECT_EQ(ReadAll(good), good_before);  // nothing written before the failure
    EXPECT_EXIT(StdoutToStderr([&] { WriteSilenceIn(absent, 0, kStereo16Layout, 5); }),
                testing::ExitedWithCode(kExitWav),
                testing::StrEq("Cannot open file " + absent + "\n"));
    EXPECT_EXIT(StdoutToStderr([&] { insert(good, absent); }), testing::ExitedWithCode(kExitWav),
                testing::StrEq("Cannot open file " + absent + "\n"));
}
