// Hostile input through the real tool: broken WAV files, numbers no task file should hold,
// zero bytes and blanks in the task, paths that are directories or lead nowhere, and writes
// that fail part-way. Every run ends with its line and its status (1 for the task and the
// plan, 2 for files), and leaves its directory as it found it besides the destination.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "wav/wav.h"  // kMixWindowBytes

using namespace std::string_literals;

namespace
{

constexpr int32_t kRate = 44100;

// A chunk with its size field replaced.
Bytes Resized(Bytes chunk, uint32_t size_field)
{
    for (int i = 0; i < 4; i++) {
        chunk.at(static_cast<size_t>(4 + i)) = static_cast<uint8_t>(size_field >> (8 * i));
    }
    return chunk;
}

// What the tool prints, piece by piece (time values in samples).
const std::string kSamples = "Reading time values as samples.\n";

const char kNoWindow[] = "Invalid crossfade for destination file\nCould not generate crossfade\n";

struct HostileCase {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> files = {};  // written beside task.txt
    std::vector<std::string> dirs = {};                     // subdirectories made first
    std::vector<std::string> pipes = {};                    // named pipes made first
    std::string task = {};                                  // may hold zero bytes
    std::string out = {};                                   // the whole standard output
    int status = 0;
    Bytes dest = {};  // a completed run: the destination's bytes
    std::string dest_name = "out.wav";
    std::string args = "task.txt";
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

void RunCase(const HostileCase& c)
{
    std::string dir = TempDirForTest();
    for (const std::string& sub : c.dirs) {
        std::filesystem::create_directory(dir + sub);
    }
    for (const std::string& pipe : c.pipes) {
        ASSERT_EQ(mkfifo((dir + pipe).c_str(), 0644), 0) << pipe;
    }
    for (const auto& [name, bytes] : c.files) {
        WriteAll(dir + name, bytes);
    }
    WriteText(dir + "task.txt", c.task);
    const DirContents before = Contents(dir);

    // A run that hangs is stopped and ends with status 124.
    ToolRun run = RunShell(dir, "exec timeout 30 " + QuotedTool() + " " + c.args);

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(ReadAll(dir + c.dest_name), c.dest);
    }
    ExpectOnlyWritten(dir, before,
                      c.status == 0 ? std::vector<std::string>{c.dest_name}
                                    : std::vector<std::string>{});
}

// --- Broken WAV files, each the only source of "using_samples / src a.wav / dest out.wav" ---

const std::vector<int32_t> kFour = {1000, -2000, 3000, -4000};
const std::string kOneSource = "using_samples\nsrc\ta.wav\ndest\tout.wav\n";
const std::string kNoFormat = kSamples + ReportRead(1) + "Can't find format chunk in wave file!\n";

// A layout that still yields kFour: the whole source copied to sample 0.
HostileCase Copied(const std::string& name, const Bytes& source)
{
    return {.name = name,
            .files = {{"a.wav", source}},
            .task = kOneSource,
            .out = kSamples + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 4) +
                   ReportBuilt("out.wav", 4, 16, 1, kRate),
            .dest = MakeWav(kRate, 16, 1, Pcm16(kFour))};
}

HostileCase Refused(const std::string& name, const Bytes& source, const std::string& line,
                    int status)
{
    return {.name = name,
            .files = {{"a.wav", source}},
            .task = kOneSource,
            .out = kSamples + ReportRead(1) + line,
            .status = status};
}

std::vector<HostileCase> WavCases()
{
    const Bytes fmt = FmtChunk(kRate, 16, 1);
    const Bytes data = Pcm16(kFour);
    const Bytes canonical = MakeWav(kRate, 16, 1, data);
    return {
        // Truncated headers: nothing but "RIFF", the first 20 bytes, no data chunk, no audio.
        Refused("RiffOnly", Text("RIFF"), "Can't find format chunk in wave file!\n", 2),
        Refused("TwentyBytes", Bytes(canonical.begin(), canonical.begin() + 20),
                "Can't find format chunk in wave file!\n", 2),
        Refused("NoDataChunk", Riff({fmt}), "Can't find data block in wave file!\n", 2),
        Refused("NoAudioBehindHeader", MakeWav(kRate, 16, 1, {}),
                "Edit start/stop set incorrectly for a.wav\n", 1),
        // Sizes that point past the end or wrap: the audio runs to the end of the file.
        Copied("DataSizePastEnd", Riff({fmt, Chunk("data", data, 1000)})),
        Copied("DataSizeWraps", Riff({fmt, Chunk("data", data, 0xFFFFFFF8)})),
        // A chunk walk that overshoots falls back to the scan for the tags.
        Copied("ListSizeWraps",
               Riff({fmt, Chunk("LIST", Text("INFO"), 0xFFFFFFF8), Chunk("data", data)})),
        Copied("FmtSizeWraps", Riff({Resized(fmt, 0xFFFFFFF8), Chunk("data", data)})),
        // Format chunks that hold no usable format.
        Refused("FmtOfTwoBytes", Riff({Chunk("fmt ", {1, 0}), Chunk("data", data)}),
                "Can't find format chunk in wave file!\n", 2),
        Refused("ZeroChannels", Riff({FmtChunk(kRate, 16, 0), Chunk("data", data)}),
                "Can't find format chunk in wave file!\n", 2),
        Refused("ZeroBits", Riff({FmtChunk(kRate, 0, 1), Chunk("data", data)}),
                "Can't find format chunk in wave file!\n", 2),
        Refused("SevenBits", Riff({FmtChunk(kRate, 7, 1), Chunk("data", data)}),
                "Can't find format chunk in wave file!\n", 2),
        // The rate is kept as a signed 32-bit number, so 2^31 and above are refused; the
        // refusal prints it as the file holds it, unsigned.
        Refused("RateZero", Riff({FmtChunk(0, 16, 1), Chunk("data", data)}),
                "Unsupported sample rate in a.wav: 0 Hz\n", 2),
        Refused("RateTwoTo31", Riff({FmtChunk(INT32_MIN, 16, 1), Chunk("data", data)}),
                "Unsupported sample rate in a.wav: 2147483648 Hz\n", 2),
        Refused("RateAllOnes", Riff({FmtChunk(-1, 16, 1), Chunk("data", data)}),
                "Unsupported sample rate in a.wav: 4294967295 Hz\n", 2),
        {.name = "RateJustBelowTwoTo31",
         .files = {{"a.wav", MakeWav(INT32_MAX, 16, 1, data)}},
         .task = kOneSource,
         .out = kSamples + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 4) +
                ReportBuilt("out.wav", 4, 16, 1, INT32_MAX),
         .dest = MakeWav(INT32_MAX, 16, 1, data)},
    };
}

// --- Numbers no task file should hold, in every numeric keyword -------------------------

// a.wav: 20 samples, 16-bit mono; the task is "using_samples / src a.wav / <line> / dest".
std::vector<int32_t> Twenty()
{
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 20; i++) {
        values.push_back(i % 2 == 0 ? 100 * (i + 1) : -100 * (i + 1));
    }
    return values;
}

struct NumberCase {
    const char* name;
    const char* line;
    const char* refusal;  // the refusing line up to " for a.wav", or nullptr: a completed run
    // A completed run: where the region landed, its level and the crossfade's lines.
    int64_t ins = 0, start = 0, length = 20;
    const char* level = "0.000";
    double level_db = 0.0;
    const char* xf_lines = "";
    const char* reading = "";  // printed while the task is read
};

const char kBadRegion[] = "Edit start/stop set incorrectly";
const char kBadInsert[] = "Insert point set incorrectly";
const char kBadWidth[] = "Crossfade width set incorrectly";
const double kMinusInf = -std::numeric_limits<double>::infinity();

// Not a number, infinite ("inf", or 1e400 which overflows), hex and beyond a 64-bit count,
// per keyword, and regions that copy nothing or lie outside the 20-sample source. A line may
// hold several task lines.
const NumberCase kNumberCases[] = {
    {"TrimBackToStart", "xin\t5\nxout\t6\ntrim\t-1", kBadRegion},
    {"StartAtSourceEnd", "xin\t20", kBadRegion},
    {"StartPastSourceEndWithLaterStop", "xin\t22\nxout\t30", kBadRegion},
    {"NegativeStart", "xin\t-2\nxout\t5", kBadRegion},
    {"NegativeStartPastEnd", "xin\t-2\nxout\t30", kBadRegion},
    {"XinNotANumber", "xin\tnan\nxout\t5", kBadRegion},
    {"XoutInf", "xout\tinf", kBadRegion},
    {"TrimMinusInf", "trim\t-inf", kBadRegion},
    {"XoutBeyondSignedRange", "xout\t1e19", kBadRegion},
    {"InsNegative", "ins\t-1", kBadInsert},
    {"InsNotANumber", "ins\tnan", kBadInsert},
    {"InsInf", "ins\tinf", kBadInsert},
    {"InsBeyondSignedRange", "ins\t1e19", kBadInsert},
    {"XfWidthTooWide", "xf\t1e9\t1", kBadWidth},
    {"XfWidthInf", "xf\tinf\t2", kBadWidth},
    {"XinInfinite", "xin\t1e400", kBadRegion},
    {"XinHuge", "xin\t99999999999999999999", kBadRegion},
    {"XinHex", "xin\t0x10", nullptr, 0, 16, 4},
    {"XoutNotANumber", "xout\tnan", kBadRegion},
    {"XoutInfinite", "xout\t1e400", kBadRegion},
    {"XoutHuge", "xout\t99999999999999999999", kBadRegion},
    {"XoutHex", "xout\t0x10", nullptr, 0, 0, 16},
    {"TrimNotANumber", "trim\tnan", kBadRegion},
    {"TrimInfinite", "trim\t1e400", kBadRegion},
    {"TrimHuge", "trim\t-99999999999999999999", kBadRegion},
    {"TrimHex", "trim\t-0x10", nullptr, 0, 0, 4},
    {"InsNegativeNotANumber", "ins\t-nan", kBadInsert},
    {"InsInfinite", "ins\t1e400", kBadInsert},
    {"InsHuge", "ins\t99999999999999999999", kBadInsert},
    {"InsHex", "ins\t0x10", nullptr, 16},
    // A level that is not a number, or 24 dB or more, is ignored; minus infinity mutes.
    {"LvlNotANumberIgnored", "lvl\tnan", nullptr},
    {"LvlInfiniteIgnored", "lvl\t1e400", nullptr},
    {"LvlHugeIgnored", "lvl\t99999999999999999999", nullptr},
    {"LvlMinusInfiniteMutes", "lvl\t-1e400", nullptr, 0, 0, 20, "-inf", kMinusInf},
    {"LvlHex", "lvl\t0x10", nullptr, 0, 0, 20, "16.000", 16.0},
    // A width that is not a number takes the stored 4410 samples; 0x10 ms is 705 samples.
    // Either window starts before the destination, so the entry goes on without one.
    {"XfWidthNotANumber", "xf\tnan\t2", nullptr, 0, 0, 20, "0.000", 0.0, kNoWindow},
    {"XfWidthInfinite", "xf\t1e400\t2", kBadWidth},
    {"XfWidthHuge", "xf\t99999999999999999999\t2", kBadWidth},
    {"XfWidthHex", "xf\t0x10\t2", nullptr, 0, 0, 20, "0.000", 0.0, kNoWindow},
    // The type is a base-10 integer: "nan", "inf" and "0x10" read as 0 (no crossfade),
    // "1e400" as 1; one beyond any int is refused with a line and taken as 0.
    {"XfTypeNotANumber", "xf\t1\tnan", nullptr},
    {"XfTypeInfinite", "xf\t1\tinf", nullptr},
    {"XfTypeHex", "xf\t1\t0x10", nullptr},
    {"XfTypeExponent", "xf\t1\t1e400", nullptr, 0, 0, 20, "0.000", 0.0, kNoWindow},
    {"XfTypeHuge", "xf\t1\t99999999999999999999", nullptr, 0, 0, 20, "0.000", 0.0, "",
     "Crossfade-type (parameter 2) is invalid\n"},
};

HostileCase FromNumbers(const NumberCase& n)
{
    const std::vector<int32_t> values = Twenty();
    HostileCase c = {.name = n.name,
                     .files = {{"a.wav", MakeWav(kRate, 16, 1, Pcm16(values))}},
                     .task = "using_samples\nsrc\ta.wav\n"s + n.line + "\ndest\tout.wav\n"};
    if (n.refusal != nullptr) {
        c.out = kSamples + ReportRead(1) + n.refusal + " for a.wav\n";
        c.status = 1;
        return c;
    }
    std::vector<int32_t> dest(static_cast<size_t>(n.ins), 0);
    for (int64_t i = n.start; i < n.start + n.length; i++) {
        dest.push_back(LeveledValue(values.at(static_cast<size_t>(i)), 16, n.level_db));
    }
    c.out = kSamples + n.reading + ReportRead(1) +
            ReportBlock(1, n.ins, "a.wav", n.start, n.length, n.level, n.xf_lines) +
            ReportBuilt("out.wav", n.ins + n.length, 16, 1, kRate);
    c.dest = MakeWav(kRate, 16, 1, Pcm16(dest));
    return c;
}

// --- Zero bytes, blanks, directories and missing directories ---------------------------

std::vector<HostileCase> PathAndTextCases()
{
    const Bytes a = MakeWav(kRate, 16, 1, Pcm16(kFour));
    const std::string copied =
        ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 4) + ReportBuilt("out.wav", 4, 16, 1, kRate);
    return {
        // The text ends at a zero byte: the entry after it is never read.
        {.name = "ZeroByteEndsTheText",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc\ta.wav\ndest\tout.wav\n\0src\tabsent.wav\n"s,
         .out = kSamples + copied,
         .dest = a},
        // ... so a name cut by one is too short.
        {.name = "ZeroByteCutsAName",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc\ta.w\0av\ndest\tout.wav\n"s,
         .out = kSamples + "Source track 1 appears to be too short or missing",
         .status = 1},
        {.name = "BlanksInNames",
         .files = {{"my take.wav", a}},
         .task = "using_samples\nsrc\tmy take.wav\ndest\tthe mix.wav\n",
         .out = kSamples + ReportRead(1) + ReportBlock(1, 0, "my take.wav", 0, 4) +
                ReportBuilt("the mix.wav", 4, 16, 1, kRate),
         .dest = a,
         .dest_name = "the mix.wav"},
        {.name = "TrailingBlankBelongsToTheName",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc\ta.wav \ndest\tout.wav\n",
         .out = kSamples + ReportRead(1) + "Cannot find file in track list called a.wav !!\n",
         .status = 2},
        // A blank where the tab belongs: the keyword and its name all the same.
        {.name = "BlankInsteadOfTab",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc a.wav\ndest\tout.wav\n",
         .out = kSamples + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 4) +
                ReportBuilt("out.wav", 4, 16, 1, kRate),
         .dest = a},
        {.name = "DestinationInMissingDirectory",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc\ta.wav\ndest\tnodir/out.wav\n",
         .out = kSamples + ReportRead(1) + "Cannot open file nodir/out.wav\n",
         .status = 2},
        // A destination that exists but is no regular file is never replaced.
        {.name = "DestinationIsADirectory",
         .files = {{"a.wav", a}},
         .dirs = {"adir"},
         .task = "using_samples\nsrc\ta.wav\ndest\tadir\n",
         .out = kSamples + ReportRead(1) + "Destination adir is not a regular file\n",
         .status = 2},
        {.name = "SourceIsADirectory",
         .dirs = {"adir.wav"},
         .task = "using_samples\nsrc\tadir.wav\ndest\tout.wav\n",
         .out = kSamples + ReportRead(1) + "Cannot read file adir.wav\n",
         .status = 2},
        {.name = "TaskFileIsADirectory",
         .dirs = {"tasks"},
         .task = kOneSource,
         .out = "Cannot find file tasks that holds your instructions\n",
         .status = 1,
         .args = "tasks"},
        // Opening a named pipe would wait for its other end for ever.
        {.name = "SourceIsANamedPipe",
         .pipes = {"pipe.wav"},
         .task = "using_samples\nsrc\tpipe.wav\ndest\tout.wav\n",
         .out = kSamples + ReportRead(1) + "Cannot read file pipe.wav\n",
         .status = 2},
        {.name = "DestinationIsANamedPipe",
         .files = {{"a.wav", a}},
         .pipes = {"pipe.wav"},
         .task = "using_samples\nsrc\ta.wav\ndest\tpipe.wav\n",
         .out = kSamples + ReportRead(1) + "Destination pipe.wav is not a regular file\n",
         .status = 2},
        // Creating the destination would empty the task file it was read from.
        {.name = "DestinationIsTheTaskFile",
         .files = {{"a.wav", a}},
         .task = "using_samples\nsrc\ta.wav\ndest\ttask.txt\n",
         .out = kSamples + ReportRead(1) + "Destination file task.txt is also the task file\n",
         .status = 1},
        {.name = "EmptyTaskWithItselfAsDestination",
         .task = "dest\t./task.txt\n",
         .out = ReportRead(0) + "Destination file ./task.txt is also the task file\n",
         .status = 1},
        {.name = "TaskFileIsANamedPipe",
         .pipes = {"tasks"},
         .task = kOneSource,
         .out = "Cannot find file tasks that holds your instructions\n",
         .status = 1,
         .args = "tasks"},
    };
}

std::vector<HostileCase> AllCases()
{
    std::vector<HostileCase> cases = WavCases();
    for (const NumberCase& n : kNumberCases) {
        cases.push_back(FromNumbers(n));
    }
    for (HostileCase& c : PathAndTextCases()) {
        cases.push_back(std::move(c));
    }
    return cases;
}

class Hostile : public testing::TestWithParam<HostileCase>
{
};

TEST_P(Hostile, EndsWithItsLineAndStatus)
{
    RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hostile, Hostile, testing::ValuesIn(AllCases()),
                         [](const auto& p) { return p.param.name; });

// --- Writes that fail -------------------------------------------------------------------

// Runs the tool on task.txt with the file-size limit at `blocks` of 512 bytes; the ignored
// XFSZ survives the exec, so a write past the limit fails instead of killing the tool.
ToolRun RunLimited(const std::string& dir, int blocks)
{
    return RunShell(dir, "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec " +
                             QuotedTool() + " task.txt");
}

// An earlier render at the destination path, which every failed run must leave alone.
const Bytes kOldRender = MakeWav(8000, 16, 1, Pcm16({1, -2, 3, -4, 5}));

// 3000 samples of 16-bit mono need 6044 bytes; 2048 are allowed. The scratch file takes the
// failed write; the old destination keeps every byte and no scratch file remains.
TEST(HostileWrite, FileSizeLimitKeepsTheOldDestination)
{
    std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(Tone(16, 1, 3000))));
    WriteText(dir + "task.txt", kOneSource);
    WriteAll(dir + "out.wav", kOldRender);
    const DirContents before = Contents(dir);

    ToolRun run = RunLimited(dir, 4);

    EXPECT_EQ(run.out, kSamples + ReportRead(1) + "Cannot write file out.wav\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
    ExpectOnlyWritten(dir, before, {});
}

// A levelled run long enough for the level pipeline (2 MB, more than kPipelineMinBytes),
// whose writes fill a small file system part-way: the destination lies on a 1 MiB tmpfs
// mounted in a mount namespace of the run's own (skipped where none can be made). The
// silence before the entries leaves holes, so the failure comes in the pipeline's writes.
// The reader is stopped and joined, the run ends with its line and status, and no scratch
// file is left on the small file system.
TEST(HostileWrite, FullFileSystemEndsTheLevelPipeline)
{
    std::string dir = TempDirForTest();
    ASSERT_EQ(mkdir((dir + "small").c_str(), 0700), 0);
    const std::string mount = "unshare -Urm sh -c \"mount -t tmpfs -o size=1m tavrin small && ";
    if (RunShell(dir, mount + "true\"").status != 0) {
        GTEST_SKIP() << "no tmpfs in a mount namespace of its own here";
    }
    WriteAll(dir + "a.wav", MakeWav(44100, 16, 2, Pcm16(Tone(16, 2, 500000))));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nlvl\t-6\ndest\tsmall/out.wav\n");
    const DirContents before = Contents(dir);

    ToolRun run =
        RunShell(dir, mount + QuotedTool() +
                          " task.txt; status=\\$?; ls -A small >left.txt; exit \\$status\"");

    EXPECT_EQ(run.out, kSamples + ReportRead(1) + ReportHead(1, 0, "a.wav", 0, 500000, "-6.000") +
                           "Cannot write file small/out.wav\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadText(dir + "left.txt"), "");  // no scratch file on the small file system
    ExpectOnlyWritten(dir, before, {"left.txt"});
}

// A crossfade's window that fits kMixWindowBytes is mixed in memory; this one (72000 samples,
// 144044 bytes of scratch file) is wider, and twice the whole destination (36010 samples, 72064
// bytes): the destination's scratch file fits under 76800 bytes, the crossfade's does not. The
// run ends there, and both scratch files go with it.
TEST(HostileWrite, FileSizeLimitEndsTheCrossfadeWithoutScratchFiles)
{
    static_assert(72000 * 2 > kMixWindowBytes, "the window needs a scratch file");
    std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(Tone(16, 1, 36000))));
    WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(Tone(16, 1, 40000))));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t36000\nxout\t36010\n"
                                "ins\t36000\nxf\t9000\t2\ndest\tout.wav\n");
    WriteAll(dir + "out.wav", kOldRender);
    const DirContents before = Contents(dir);

    ToolRun run = RunLimited(dir, 150);

    const std::string progress = kSamples + ReportRead(2) + ReportBlock(1, 0, "a.wav", 0, 36000) +
                                 ReportHead(2, 36000, "b.wav", 36000, 10);
    ASSERT_EQ(run.out.substr(0, progress.size()), progress);
    // The scratch file's name: the destination's, ".xfade-", the process id and a count.
    EXPECT_THAT(run.out.substr(progress.size()),
                testing::MatchesRegex("Cannot write file out\\.wav\\.xfade-[0-9]+-[0-9]+\n"));
    EXPECT_EQ(run.status, 2);
    ExpectOnlyWritten(dir, before, {});
}

// Devices are never replaced nor written, whether named directly or through a link.
TEST(HostileWrite, DeviceDestinationIsRefused)
{
    std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(kFour)));
    ASSERT_EQ(symlink("/dev/null", (dir + "null.wav").c_str()), 0);
    for (const char* dest : {"/dev/full", "/dev/null", "null.wav"}) {
        SCOPED_TRACE(dest);
        if (dest[0] == '/' && !FileExists(dest)) {
            continue;  // a system without that device
        }
        WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\ndest\t"s + dest + "\n");
        const DirContents before = Contents(dir);

        ToolRun run = RunTool(dir, "task.txt");

        EXPECT_EQ(run.out,
                  kSamples + ReportRead(1) + "Destination " + dest + " is not a regular file\n");
        EXPECT_EQ(run.status, 2);
        ExpectOnlyWritten(dir, before, {});
        struct stat info;
        ASSERT_EQ(lstat((dir + "null.wav").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

// A directory the tool may read but not write. Root writes anywhere, so as root the tool
// runs as the unprivileged user 65534.
class ReadOnlyDirectory : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = TempDirForTest();
        if (geteuid() == 0) {
            runner_ = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
        } else {
            runner_ = "exec ";
        }
    }

    // Makes every file readable to all and the directory read-only, then checks that the
    // tool can run there at all.
    bool Lock()
    {
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(dir_)) {
            fs::permissions(e.path(), fs::perms::others_read | fs::perms::group_read,
                            fs::perm_options::add);
        }
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        probe_ = RunShell(dir_, runner_ + QuotedTool() + " help");
        return probe_.status == 1 && probe_.out.rfind("\nTavrin version", 0) == 0;
    }

    void TearDown() override
    {
        std::error_code ignored;  // writable again, so that the directory can be removed
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }

    ToolRun Run()
    {
        return RunShell(dir_, runner_ + QuotedTool() + " task.txt");
    }

    std::string dir_;
    std::string runner_;
    ToolRun probe_;
};

TEST_F(ReadOnlyDirectory, NewDestinationIsRefused)
{
    WriteAll(dir_ + "a.wav", MakeWav(kRate, 16, 1, Pcm16(kFour)));
    WriteText(dir_ + "task.txt", kOneSource);
    if (!Lock()) {
        GTEST_SKIP() << "cannot run the tool as an unprivileged user: " << probe_.out;
    }
    const DirContents before = Contents(dir_);

    ToolRun run = Run();

    EXPECT_EQ(run.out, kSamples + ReportRead(1) + "Cannot open file out.wav\n");
    EXPECT_EQ(run.status, 2);
    ExpectOnlyWritten(dir_, before, {});
}

// An existing destination open to all could be rewritten in place, but it is only ever
// replaced whole, and no scratch file can be made beside it: the run is refused and the old
// destination stays.
TEST_F(ReadOnlyDirectory, ExistingDestinationIsKept)
{
    const std::vector<int32_t> a = {10, 20, 30, 40, 50, 60, 70, 80};
    WriteAll(dir_ + "a.wav", MakeWav(8000, 16, 1, Pcm16(a)));
    WriteText(dir_ + "task.txt", "using_samples\nsrc\ta.wav\ndest\tout.wav\n");
    WriteText(dir_ + "out.wav", "old");
    std::filesystem::permissions(dir_ + "out.wav", std::filesystem::perms::all &
                                                       ~std::filesystem::perms::owner_exec &
                                                       ~std::filesystem::perms::group_exec &
                                                       ~std::filesystem::perms::others_exec);
    if (!Lock()) {
        GTEST_SKIP() << "cannot run the tool as an unprivileged user: " << probe_.out;
    }
    const DirContents before = Contents(dir_);

    ToolRun run = Run();

    EXPECT_EQ(run.out, kSamples + ReportRead(1) + "Cannot open file out.wav\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadText(dir_ + "out.wav"), "old");
    ExpectOnlyWritten(dir_, before, {});
}

}  // namespace
