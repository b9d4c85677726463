// End-to-end runs of the tavrin binary: each case writes its sources and task file into a
// fresh directory, runs the tool there and compares the whole standard output, the exit
// status and the destination's bytes. Every case also checks that the sources are unchanged
// and that no file other than the destination appeared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace
{

struct SourceFile {
    std::string name;
    int32_t rate;  // Hz
    int32_t bits;
    int32_t channels;
    std::vector<int32_t> values;    // interleaved sample values (left, right, ...)
    std::vector<uint8_t> raw = {};  // the file's bytes when not the canonical file of `values`
};

// Destination samples dest_at .. dest_at + count - 1 hold the source's samples from
// source_at on, passed through the level change when level_db is not 0.
struct Piece {
    int64_t dest_at;
    std::string source;
    int64_t source_at;
    int64_t count;
    double level_db = 0.0;
};

struct EndToEndCase {
    std::string name = {};
    std::vector<SourceFile> sources = {};
    std::string task = {};
    std::string out = {};  // the whole standard output
    int status = 0;
    std::string dest = "out.wav";
    // A completed run: the destination's format and length; every sample not covered by a
    // piece is silence. Pieces are listed in the order they are written.
    int32_t rate = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    int64_t dest_samples = 0;
    std::vector<Piece> pieces = {};
    // A refused run: whether a destination file exists beforehand (it must stay untouched).
    bool dest_before = false;
    std::string args = "task.txt";
};

// Recognisable sample values: first + n (counting up to 10000 and over again), the sign
// alternating between neighbouring samples and between the channels of one sample.
std::vector<int32_t> Ramp(int32_t first, int64_t count, int32_t channels)
{
    std::vector<int32_t> values;
    for (int64_t n = 0; n < count; n++) {
        for (int32_t c = 0; c < channels; c++) {
            int32_t v = first + static_cast<int32_t>(n % 10000);
            values.push_back((n + c) % 2 == 0 ? v : -v);
        }
    }
    return values;
}

std::vector<uint8_t> SourceBytes(const SourceFile& s)
{
    if (!s.raw.empty()) {
        return s.raw;
    }
    return MakeWav(s.rate, s.bits, s.channels, Pcm(s.bits, s.values));
}

// A WAVE_FORMAT_EXTENSIBLE file whose sub-format is integer PCM.
std::vector<uint8_t> ExtensibleWav(int32_t rate, int32_t bits, int32_t channels,
                                   const std::vector<int32_t>& values)
{
    return Riff({ExtensibleFmtChunk(rate, bits, channels, 1, channels == 1 ? 4 : 3),
                 Chunk("data", Pcm(bits, values))});
}

std::vector<uint8_t> ExpectedDestination(const EndToEndCase& c)
{
    std::vector<int32_t> values(static_cast<size_t>(c.dest_samples * c.channels), 0);
    for (const Piece& p : c.pieces) {
        const SourceFile* source = nullptr;
        for (const SourceFile& s : c.sources) {
            if (s.name == p.source) {
                source = &s;
            }
        }
        if (source == nullptr) {
            ADD_FAILURE() << "no source " << p.source;
            continue;
        }
        for (int64_t i = 0; i < p.count * c.channels; i++) {
            int32_t v = source->values.at(static_cast<size_t>(p.source_at * c.channels + i));
            if (p.level_db != 0.0) {
                v = LeveledValue(v, c.bits, p.level_db);
            }
            values.at(static_cast<size_t>(p.dest_at * c.channels + i)) = v;
        }
    }
    return MakeWav(c.rate, c.bits, c.channels, Pcm(c.bits, values));
}

// Position of the first byte where the two differ (a length difference counts), or -1.
int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at_a == a.end() && at_b == b.end()) {
        return -1;
    }
    return at_a - a.begin();
}

std::string Plain(const std::string& path)
{
    return path.rfind("./", 0) == 0 ? path.substr(2) : path;
}

// Runs the case in a fresh directory and returns that directory.
std::string RunCase(const EndToEndCase& c)
{
    std::string dir = TempDirForTest();
    for (const SourceFile& s : c.sources) {
        WriteAll(dir + s.name, SourceBytes(s));
    }
    WriteText(dir + "task.txt", c.task);
    if (c.dest_before) {
        WriteAll(dir + c.dest, {'k', 'e', 'e', 'p', ' ', 'm', 'e'});
    }
    const DirContents before = Contents(dir);

    ToolRun run = RunTool(dir, c.args);

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
        std::vector<uint8_t> got = ReadAll(dir + c.dest);
        int64_t block_bytes = int64_t{c.bits / 8} * c.channels;
        EXPECT_EQ(static_cast<int64_t>(got.size()), 44 + c.dest_samples * block_bytes);
        EXPECT_EQ(FirstDifference(got, ExpectedDestination(c)), -1)
            << "first differing byte of " << c.dest;
    }
    // A refused run leaves every file as it was, an existing destination included.
    ExpectOnlyWritten(dir, before,
                      c.status == 0 ? std::vector<std::string>{Plain(c.dest)}
                                    : std::vector<std::string>{});
    return dir;
}

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const EndToEndCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string CaseName(const testing::TestParamInfo<EndToEndCase>& info)
{
    return info.param.name;
}

// Completed runs: placement, order, silence, units and formats.
const std::vector<EndToEndCase> kBuildCases = {
    {
        .name = "EmptyTaskIsHeaderOnlyWithDefaultFormat",
        .task = "dest\tout.wav\n",
        .out = "\nRead 0 entries in task file\n\n"
               "Built\tout.wav\n"
               "\tLength 0.000 sec\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 2,
        .dest_samples = 0,
        .args = "",  // no argument: task.txt
    },
    {
        .name = "EmptyTaskInSamples",
        .task = "using_samples\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 0 entries in task file\n\n"
               "Built\tout.wav\n"
               "\tLength 0 samples\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 2,
        .dest_samples = 0,
    },
    {
        // b.wav lands inside a.wav and is written later, so it wins the overlap; the
        // destination is as long as the furthest-reaching entry.
        .name = "LaterInsertOverwritesOverlap",
        .sources = {{"a.wav", 44100, 16, 2, Ramp(1000, 10, 2)},
                    {"b.wav", 44100, 16, 2, Ramp(2000, 4, 2)}},
        .task = "using_samples\nsrc\ta.wav\nins\t0\nsrc\tb.wav\nins\t4\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 10 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 4 samples\n"
               "\tFile b.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 4 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 10 samples\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 2,
        .dest_samples = 10,
        .pieces = {{0, "a.wav", 0, 10}, {4, "b.wav", 0, 4}},
    },
    {
        // The same overlap with the task file's order reversed: the entry with the later
        // insert point is still written last and wins.
        .name = "WriteOrderFollowsInsertPointNotTaskOrder",
        .sources = {{"a.wav", 44100, 16, 2, Ramp(1000, 10, 2)},
                    {"b.wav", 44100, 16, 2, Ramp(2000, 6, 2)}},
        .task = "using_samples\n"
                "src\tb.wav\nxin\t1\nxout\t5\nins\t4\n"
                "src\ta.wav\nins\t0\n"
                "dest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 2 entries in task file\n\n"
               "Task 2\tInsert point 0 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 10 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 1\tInsert point 4 samples\n"
               "\tFile b.wav\n"
               "\tRead start 1 samples\n"
               "\tRead length 4 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 10 samples\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 2,
        .dest_samples = 10,
        .pieces = {{0, "a.wav", 0, 10}, {4, "b.wav", 1, 4}},
    },
    {
        // Samples 0-2 (before the first region) and 8-11 (between the regions) stay silent.
        .name = "LeadInAndGapStaySilent",
        .sources = {{"a.wav", 48000, 24, 1, Ramp(70000, 5, 1)},
                    {"b.wav", 48000, 24, 1, Ramp(-8388000, 4, 1)}},
        .task = "using_samples\nsrc\ta.wav\nins\t3\nsrc\tb.wav\nins\t12\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 3 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 5 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 12 samples\n"
               "\tFile b.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 4 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 16 samples\n"
               "\tBits 24\n"
               "\tChannels 1\n"
               "\tSample rate 48000\n\n",
        .rate = 48000,
        .bits = 24,
        .channels = 1,
        .dest_samples = 16,
        .pieces = {{3, "a.wav", 0, 5}, {12, "b.wav", 0, 4}},
    },
    {
        // Rows with ins 10, ins 5, none (riding behind row 1) and ins 5: written in the order
        // 1, 2, 3, 0; row 3 ties with row 1 and goes after it, overwriting b.wav's start.
        .name = "EditOrderOneTwoThreeZero",
        .sources = {{"a.wav", 44100, 24, 2, Ramp(100000, 4, 2)},
                    {"b.wav", 44100, 24, 2, Ramp(200000, 3, 2)},
                    {"c.wav", 44100, 24, 2, Ramp(300000, 2, 2)},
                    {"d.wav", 44100, 24, 2, Ramp(400000, 2, 2)}},
        .task = "using_samples\n"
                "src\ta.wav\nins\t10\n"
                "src\tb.wav\nins\t5\n"
                "src\tc.wav\n"
                "src\td.wav\nins\t5\n"
                "dest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 4 entries in task file\n\n"
               "Task 2\tInsert point 5 samples\n"
               "\tFile b.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 3 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 3\tInsert point 8 samples\n"
               "\tFile c.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 2 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 4\tInsert point 5 samples\n"
               "\tFile d.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 2 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 1\tInsert point 10 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 4 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 14 samples\n"
               "\tBits 24\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 24,
        .channels = 2,
        .dest_samples = 14,
        .pieces = {{5, "b.wav", 0, 3}, {8, "c.wav", 0, 2}, {5, "d.wav", 0, 2}, {10, "a.wav", 0, 4}},
    },
    {
        // Regions of exactly two blocks and one block, from inside the source and to its
        // end: no sample lost or doubled at a block boundary.
        .name = "BlockSizedRegionsCopyWhole",
        .sources = {{"a.wav", 96000, 24, 2, Ramp(8000000, 3000, 2)},
                    {"b.wav", 96000, 24, 2, Ramp(-4000000, 1024, 2)}},
        .task = "using_samples\n"
                "src\ta.wav\nxin\t5\nxout\t2053\nins\t1\n"
                "src\tb.wav\n"
                "dest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 1 samples\n"
               "\tFile a.wav\n"
               "\tRead start 5 samples\n"
               "\tRead length 2048 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 2049 samples\n"
               "\tFile b.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 1024 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 3073 samples\n"
               "\tBits 24\n"
               "\tChannels 2\n"
               "\tSample rate 96000\n\n",
        .rate = 96000,
        .bits = 24,
        .channels = 2,
        .dest_samples = 3073,
        .pieces = {{1, "a.wav", 5, 2048}, {2049, "b.wav", 0, 1024}},
    },
    {
        // xin 0 xout 2, then xin 1 xout 4, then a whole source, all appended: they land at
        // 0, 2.0 and (4 - 1) + 2.0 = 5.0 seconds.
        .name = "AppendChainAddsNominalDurations",
        .sources = {{"a.wav", 1000, 16, 1, Ramp(1000, 2500, 1)},
                    {"b.wav", 1000, 16, 1, Ramp(5000, 4000, 1)},
                    {"c.wav", 1000, 16, 1, Ramp(20000, 300, 1)}},
        .task = "src\ta.wav\nxin\t0\nxout\t2\n"
                "src\tb.wav\nxin\t1\nxout\t4\n"
                "src\tc.wav\n"
                "dest\tout.wav\n",
        .out = "\nRead 3 entries in task file\n\n"
               "Task 1\tInsert point 0.000 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 2.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 2.000 sec\n"
               "\tFile b.wav\n"
               "\tRead start 1.000 sec\n"
               "\tRead length 3.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 3\tInsert point 5.000 sec\n"
               "\tFile c.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.300 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 5.300 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 1000\n\n",
        .rate = 1000,
        .bits = 16,
        .channels = 1,
        .dest_samples = 5300,
        .pieces = {{0, "a.wav", 0, 2000}, {2000, "b.wav", 1000, 3000}, {5000, "c.wav", 0, 300}},
    },
    {
        // xin 1 xout 3 on a 2-second source is cut at the source's end, but the next append
        // row still lands 2 seconds on: the second in between stays silent.
        .name = "CutRegionLeavesSilentGapBeforeAppend",
        .sources = {{"a.wav", 1000, 16, 2, Ramp(1000, 2000, 2)},
                    {"b.wav", 1000, 16, 2, Ramp(3000, 500, 2)}},
        .task = "src\ta.wav\nxin\t1\nxout\t3\nsrc\tb.wav\ndest\tout.wav\n",
        .out = "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0.000 sec\n"
               "\tFile a.wav\n"
               "\tRead start 1.000 sec\n"
               "\tRead length 1.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 2.000 sec\n"
               "\tFile b.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.500 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 2.500 sec\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 1000\n\n",
        .rate = 1000,
        .bits = 16,
        .channels = 2,
        .dest_samples = 2500,
        .pieces = {{0, "a.wav", 1000, 1000}, {2000, "b.wav", 0, 500}},
    },
    {
        // 15 / 44100 seconds times 44100 is 14.999...: rounded to the nearest sample, the
        // append row lands right after a.wav's last sample and loses none of it.
        .name = "FifteenSampleSourceAppendLandsRightAfterIt",
        .sources = {{"a.wav", 44100, 16, 1, Ramp(1000, 15, 1)},
                    {"b.wav", 44100, 16, 1, Ramp(2000, 4, 1)}},
        .task = "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n",
        .out = "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0.000 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 0.000 sec\n"
               "\tFile b.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 0.000 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 1,
        .dest_samples = 19,
        .pieces = {{0, "a.wav", 0, 15}, {15, "b.wav", 0, 4}},
    },
    {
        // 0.7 s times 44100 is 30869.999...: the region lands on sample 30870, not 30869.
        .name = "InsertPointInSecondsRoundsToTheNearestSample",
        .sources = {{"a.wav", 44100, 16, 1, Ramp(1000, 4, 1)}},
        .task = "src\ta.wav\nins\t0.7\ndest\tout.wav\n",
        .out = "\nRead 1 entries in task file\n\n"
               "Task 1\tInsert point 0.700 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 0.700 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 1,
        .dest_samples = 30874,
        .pieces = {{30870, "a.wav", 0, 4}},
    },
    {
        // No xout and trim -0.5 on a 2-second source: 66150 samples, and the append row
        // lands 1.5 seconds on.
        .name = "TrimShortensRegionAndAppendFollowsIt",
        .sources = {{"a.wav", 44100, 16, 1, Ramp(1000, 88200, 1)},
                    {"b.wav", 44100, 16, 1, Ramp(20000, 3, 1)}},
        .task = "src\ta.wav\ntrim\t-0.5\nsrc\tb.wav\ndest\tout.wav\n",
        .out = "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0.000 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 1.500 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 1.500 sec\n"
               "\tFile b.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 1.500 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 1,
        .dest_samples = 66153,
        .pieces = {{0, "a.wav", 0, 66150}, {66150, "b.wav", 0, 3}},
    },
    {
        // Seconds come from the single-precision quotient: 20 and 52 samples at 8000 Hz
        // print 0.002 and 0.007, where the exact quotients would print 0.003 and 0.006.
        .name = "SecondsUseSinglePrecisionQuotient",
        .sources = {{"a.wav", 8000, 16, 1, Ramp(1000, 20, 1)},
                    {"b.wav", 8000, 16, 1, Ramp(2000, 52, 1)}},
        .task = "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n",
        .out = "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0.000 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.002 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 0.002 sec\n"
               "\tFile b.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.007 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 0.009 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 8000\n\n",
        .rate = 8000,
        .bits = 16,
        .channels = 1,
        .dest_samples = 72,
        .pieces = {{0, "a.wav", 0, 20}, {20, "b.wav", 0, 52}},
    },
    {
        // ins 32.0205 lands on sample 1412104, printed 32.021 (the exact quotient is 32.020).
        .name = "InsertPointPrintsSinglePrecisionSeconds",
        .sources = {{"a.wav", 44100, 16, 1, Ramp(1234, 1, 1)}},
        .task = "src\ta.wav\nins\t32.0205\ndest\tout.wav\n",
        .out = "\nRead 1 entries in task file\n\n"
               "Task 1\tInsert point 32.021 sec\n"
               "\tFile a.wav\n"
               "\tRead start 0.000 sec\n"
               "\tRead length 0.000 sec\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 32.021 sec\n"
               "\tBits 16\n"
               "\tChannels 1\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 1,
        .dest_samples = 1412105,
        .pieces = {{1412104, "a.wav", 0, 1}},
    },
    {
        // A level change prints with three decimals and scales the copied samples, truncated
        // toward zero; the entry after it is copied unchanged.
        .name = "LevelScalesOnlyItsOwnRegion",
        .sources = {{"a.wav", 44100, 16, 2, Ramp(1000, 6, 2)},
                    {"b.wav", 44100, 16, 2, Ramp(3, 2, 2)}},
        .task = "using_samples\nsrc\ta.wav\nlvl\t-6\nsrc\tb.wav\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 2 entries in task file\n\n"
               "Task 1\tInsert point 0 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 6 samples\n"
               "\tLevel -6.000 dB\n"
               "\tDone\n\n"
               "Task 2\tInsert point 6 samples\n"
               "\tFile b.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 2 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 8 samples\n"
               "\tBits 16\n"
               "\tChannels 2\n"
               "\tSample rate 44100\n\n",
        .rate = 44100,
        .bits = 16,
        .channels = 2,
        .dest_samples = 8,
        .pieces = {{0, "a.wav", 0, 6, -6.0}, {6, "b.wav", 0, 2}},
    },
    {
        // A WAVE_FORMAT_EXTENSIBLE source whose sub-format is integer PCM is accepted; the
        // destination gets the canonical header.
        .name = "ExtensiblePcmSourceIsAccepted",
        .sources = {{"a.wav", 48000, 24, 2, Ramp(500000, 3, 2),
                     ExtensibleWav(48000, 24, 2, Ramp(500000, 3, 2))}},
        .task = "using_samples\nsrc\ta.wav\nins\t1\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n"
               "\nRead 1 entries in task file\n\n"
               "Task 1\tInsert point 1 samples\n"
               "\tFile a.wav\n"
               "\tRead start 0 samples\n"
               "\tRead length 3 samples\n"
               "\tLevel 0.000 dB\n"
               "\tDone\n\n"
               "Built\tout.wav\n"
               "\tLength 4 samples\n"
               "\tBits 24\n"
               "\tChannels 2\n"
               "\tSample rate 48000\n\n",
        .rate = 48000,
        .bits = 24,
        .channels = 2,
        .dest_samples = 4,
        .pieces = {{1, "a.wav", 0, 3}},
    },
};

class EndToEndBuild : public testing::TestWithParam<EndToEndCase>
{
};

TEST_P(EndToEndBuild, MatchesReportAndDestination)
{
    RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndBuild, testing::ValuesIn(kBuildCases), CaseName);

// +12 dB on a full-scale sine clips its peaks at full scale; a sample that wrapped around
// would change sign against its source.
TEST(EndToEndLevel, RaisedFullScaleSineClipsWithoutChangingSign)
{
    constexpr int64_t kSamples = 100;
    for (int32_t bits : {16, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        int32_t channels = bits == 16 ? 1 : 2;
        double peak = bits == 16 ? 32767.0 : 8388607.0;
        std::vector<int32_t> sine;
        for (int64_t n = 0; n < kSamples; n++) {
            for (int32_t ch = 0; ch < channels; ch++) {
                double phase = 2.0 * 3.14159265358979 * static_cast<double>(n + 7 * ch) / 25.0;
                sine.push_back(static_cast<int32_t>(std::lround(peak * std::sin(phase))));
            }
        }
        EndToEndCase c = {
            .name = "ClippedSine",
            .sources = {{"a.wav", 44100, bits, channels, sine}},
            .task = "using_samples\nsrc\ta.wav\nlvl\t12\ndest\tout.wav\n",
            .out = "Reading time values as samples.\n"
                   "\nRead 1 entries in task file\n\n"
                   "Task 1\tInsert point 0 samples\n"
                   "\tFile a.wav\n"
                   "\tRead start 0 samples\n"
                   "\tRead length 100 samples\n"
                   "\tLevel 12.000 dB\n"
                   "\tDone\n\n"
                   "Built\tout.wav\n"
                   "\tLength 100 samples\n"
                   "\tBits " +
                   std::to_string(bits) +
                   "\n"
                   "\tChannels " +
                   std::to_string(channels) +
                   "\n"
                   "\tSample rate 44100\n\n",
            .rate = 44100,
            .bits = bits,
            .channels = channels,
            .dest_samples = kSamples,
            .pieces = {{0, "a.wav", 0, kSamples, 12.0}},
        };
        std::string dir = RunCase(c);  // the destination's bytes, exactly

        // And independently of the expected bytes: the sign of every sample is kept and the
        // peaks sit at full scale.
        std::vector<uint8_t> dest = ReadAll(dir + "out.wav");
        size_t width = static_cast<size_t>(bits / 8);
        ASSERT_EQ(dest.size(), 44 + sine.size() * width);
        int32_t highest = 0;
        int32_t lowest = 0;
        for (size_t i = 0; i < sine.size(); i++) {
            uint32_t u = 0;
            for (size_t b = 0; b < width; b++) {
                u |= static_cast<uint32_t>(dest[44 + i * width + b]) << (8 * b);
            }
            int32_t v = static_cast<int32_t>(u << (32 - 8 * width)) >> (32 - 8 * width);
            EXPECT_TRUE((v > 0) == (sine[i] > 0) && (v < 0) == (sine[i] < 0)) << "sample " << i;
            highest = std::max(highest, v);
            lowest = std::min(lowest, v);
        }
        EXPECT_EQ(highest, static_cast<int32_t>(peak));
        EXPECT_EQ(lowest, -static_cast<int32_t>(peak) - 1);
    }
}

// Sources shared by the refusal cases: short 16-bit mono files.
SourceFile Mono16(const std::string& name, int32_t rate, int64_t count)
{
    return {name, rate, 16, 1, Ramp(100, count, 1), {}};
}

// A source whose file says `bits` and `format_code` in its format chunk.
SourceFile Odd(const std::string& name, int32_t bits, int32_t channels, int32_t format_code)
{
    std::vector<uint8_t> data(static_cast<size_t>(4 * (bits / 8) * channels), 0x11);
    return {name, 44100,
            bits, channels,
            {},   Riff({FmtChunk(44100, bits, channels, format_code), Chunk("data", data)})};
}

const char kRead1[] = "\nRead 1 entries in task file\n\n";

std::string Unsupported(const std::string& name)
{
    return "Unsupported format in " + name +
           ": only 16, 24 or 32-bit integer PCM or 32-bit float, 1 to 32 channels\n";
}
const char kRead2[] = "\nRead 2 entries in task file\n\n";
const char kSamples1[] = "Reading time values as samples.\n\nRead 1 entries in task file\n\n";

// Refused runs: every refusal happens before the destination is touched.
const std::vector<EndToEndCase> kRefusalCases = {
    {
        // Rows 1 and 2 both disagree with row 0: the heading and the whole listing twice.
        .name = "RatesDisagreeListedPerRow",
        .sources = {Mono16("a.wav", 44100, 2), Mono16("b.wav", 48000, 2),
                    Mono16("c.wav", 48000, 2)},
        .task = "src\ta.wav\nsrc\tb.wav\nsrc\tc.wav\ndest\tout.wav\n",
        .out = "\nRead 3 entries in task file\n\n"
               "Sample rates do not match for source tracks:\n"
               "a.wav\t44100 kHz\n"
               "b.wav\t48000 kHz\n"
               "c.wav\t48000 kHz\n"
               "Sample rates do not match for source tracks:\n"
               "a.wav\t44100 kHz\n"
               "b.wav\t48000 kHz\n"
               "c.wav\t48000 kHz\n",
        .status = 1,
    },
    {
        // Row 1 differs in rate and channels (rate block first), row 2 in bits.
        .name = "RateChannelsAndBitsDisagree",
        .sources = {Mono16("a.wav", 44100, 2),
                    {"b.wav", 48000, 16, 2, Ramp(1, 2, 2), {}},
                    {"c.wav", 44100, 24, 1, Ramp(1, 2, 1), {}}},
        .task = "src\ta.wav\nsrc\tb.wav\nsrc\tc.wav\ndest\tout.wav\n",
        .out = "\nRead 3 entries in task file\n\n"
               "Sample rates do not match for source tracks:\n"
               "a.wav\t44100 kHz\n"
               "b.wav\t48000 kHz\n"
               "c.wav\t44100 kHz\n"
               "Number of channels do not match for source tracks:\n"
               "a.wav\t1 channels\n"
               "b.wav\t2 channels\n"
               "c.wav\t1 channels\n"
               "Number of bits do not match for source tracks:\n"
               "a.wav\t16\n"
               "b.wav\t16\n"
               "c.wav\t24\n",
        .status = 1,
        .dest_before = true,
    },
    {
        // The agreement comes first: an 8-bit row against a 16-bit row 0 is a bits listing.
        .name = "DisagreementReportedBeforeUnsupportedFormat",
        .sources = {Mono16("a.wav", 44100, 2), Odd("b.wav", 8, 1, 1)},
        .task = "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n",
        .out = std::string(kRead2) + "Number of bits do not match for source tracks:\n"
                                     "a.wav\t16\n"
                                     "b.wav\t8\n",
        .status = 1,
    },
    {
        .name = "EightBitSourcesRefused",
        .sources = {Odd("a.wav", 8, 1, 1), Odd("b.wav", 8, 1, 1)},
        .task = "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n",
        .out = std::string(kRead2) + Unsupported("a.wav"),
        .status = 2,
        .dest_before = true,
    },
    {
        .name = "SixtyFourBitFloatRefused",
        .sources = {Odd("f64.wav", 64, 2, 3)},
        .task = "src\tf64.wav\ndest\tout.wav\n",
        .out = std::string(kRead1) + Unsupported("f64.wav"),
        .status = 2,
    },
    {
        .name = "ThirtyThreeChannelsRefused",
        .sources = {Odd("a.wav", 16, 33, 1)},
        .task = "src\ta.wav\ndest\tout.wav\n",
        .out = std::string(kRead1) + Unsupported("a.wav"),
        .status = 2,
    },
    {
        // Rows agree in rate and channels; row 1 is float where row 0 is integer, row 2 is
        // float and 24 bits: the types are listed after the bits, in the same loop.
        .name = "SampleTypesDisagree",
        .sources = {Odd("a.wav", 32, 2, 1), Odd("b.wav", 32, 2, 3), Odd("c.wav", 24, 2, 3)},
        .task = "src\ta.wav\nsrc\tb.wav\nsrc\tc.wav\ndest\tout.wav\n",
        .out = "\nRead 3 entries in task file\n\n"
               "Sample types do not match for source tracks:\n"
               "a.wav\tinteger\n"
               "b.wav\tfloat\n"
               "c.wav\tfloat\n"
               "Number of bits do not match for source tracks:\n"
               "a.wav\t32\n"
               "b.wav\t32\n"
               "c.wav\t24\n"
               "Sample types do not match for source tracks:\n"
               "a.wav\tinteger\n"
               "b.wav\tfloat\n"
               "c.wav\tfloat\n",
        .status = 1,
        .dest_before = true,
    },
    {
        .name = "TwentyFourBitFloatRefused",
        .sources = {Odd("a.wav", 24, 1, 3)},
        .task = "src\ta.wav\ndest\tout.wav\n",
        .out = std::string(kRead1) + Unsupported("a.wav"),
        .status = 2,
    },
    {
        // Extensible, with a sub-format GUID that begins like integer PCM's but is not it.
        .name = "ExtensibleOtherSubFormatRefused",
        .sources = {{"a.wav",
                     44100,
                     16,
                     2,
                     {},
                     Riff({ExtensibleFmtChunk(44100, 16, 2, 1, 3, 0x40),
                           Chunk("data", std::vector<uint8_t>(8, 1))})}},
        .task = "src\ta.wav\ndest\tout.wav\n",
        .out = std::string(kRead1) + Unsupported("a.wav"),
        .status = 2,
    },
    {
        // Rows agree in rate, channels, bits and type; row 1's format code is A-law (6).
        .name = "NonPcmCodeRefusedInLaterRow",
        .sources = {Odd("a.wav", 16, 2, 1), Odd("b.wav", 16, 2, 6)},
        .task = "src\ta.wav\nsrc\tb.wav\ndest\tout.wav\n",
        .out = std::string(kRead2) + Unsupported("b.wav"),
        .status = 2,
    },
    {
        .name = "MissingSourceRefused",
        .sources = {Mono16("a.wav", 44100, 2)},
        .task = "src\ta.wav\nsrc\tnothere.wav\ndest\tout.wav\n",
        .out = std::string(kRead2) + "Cannot find file in track list called nothere.wav!!\n",
        .status = 2,
        .dest_before = true,
    },
    {
        // A destination that is its own source, refused while planning, stays as it was.
        .name = "RefusedInPlaceEditLeavesTheSource",
        .sources = {Mono16("a.wav", 44100, 4)},
        .task = "using_samples\nsrc\ta.wav\nxin\t3\nxout\t1\ndest\ta.wav\n",
        .out = std::string(kSamples1) + "Edit start/stop set incorrectly for a.wav\n",
        .status = 1,
        .dest = "a.wav",
    },
    {
        // Row 0 is fine; row 1 stops before it starts.
        .name = "StopBeforeStartRefusedNamingTheRow",
        .sources = {Mono16("a.wav", 44100, 10), Mono16("b.wav", 44100, 10)},
        .task = "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t5\nxout\t3\ndest\tout.wav\n",
        .out = "Reading time values as samples.\n\nRead 2 entries in task file\n\n"
               "Edit start/stop set incorrectly for b.wav\n",
        .status = 1,
        .dest_before = true,
    },
};

// Rows refused by the timeline in samples are in the hostile-input table (one row per
// keyword and value); these two need seconds or a length of their own.
std::vector<EndToEndCase> WithRegionRefusals(std::vector<EndToEndCase> cases)
{
    // Seconds: 1e300 seconds times the rate does not fit a sample position.
    cases.push_back({
        .name = "StartProductBeyondSignedRange",
        .sources = {Mono16("a.wav", 44100, 10)},
        .task = "src\ta.wav\nxin\t1e300\nxout\t2e300\ndest\tout.wav\n",
        .out = std::string(kRead1) + "Edit start/stop set incorrectly for a.wav\n",
        .status = 1,
    });
    // 2^61 samples of 16-bit mono: past the largest file Tavrin writes.
    cases.push_back({
        .name = "DestinationBeyondFourEiBRefused",
        .sources = {Mono16("a.wav", 44100, 1)},
        .task = "using_samples\nsrc\ta.wav\nins\t2305843009213693952\ndest\tout.wav\n",
        .out = std::string(kSamples1) +
               "Destination out.wav would be larger than 4 EiB, the largest file written\n",
        .status = 1,
        .dest_before = true,
    });
    return cases;
}

class EndToEndRefusal : public testing::TestWithParam<EndToEndCase>
{
};

TEST_P(EndToEndRefusal, PrintsMessageAndLeavesDestinationAlone)
{
    RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndRefusal,
                         testing::ValuesIn(WithRegionRefusals(kRefusalCases)), CaseName);

}  // namespace
