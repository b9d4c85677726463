// The promise "an existing destination survives every failure; nothing but audio is written
// into it", through the real tool: runs with standard descriptors closed, two in-place edits
// of one file at once, a file-size limit, sources whose chunk list breaks or lacks a pad byte,
// levels that mute an entry, and --sync. The signal and mid-run cases, which stop a run at a
// known point, are in safe_output_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace
{

// An earlier render at the destination path.
const Bytes kOldRender = MakeWav(8000, 16, 1, Pcm16({7, -7, 7, -7, 7, -7}));

// The destination of a run with any of descriptors 0, 1 and 2 closed holds what a normal
// run's does, byte for byte: neither the report nor the warnings printed during the build
// (a level that holds samples at full scale) land in a file the run opened. A closed standard
// output is a report without a reader: status 2, as with a closed pipe, unless -q prints none.
TEST(NothingLostStreams, ClosedDescriptorsNeverReachTheDestination)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(400, 1, 16, 3))));
    WriteText(dir + "task.txt", "src\ta.wav\nlvl\t12\nsrc\ta.wav\ndest\tout.wav\n");
    const ToolRun normal = RunTool(dir, "task.txt");
    ASSERT_EQ(normal.status, 0);
    ASSERT_NE(normal.err, "");  // the warnings that a closed descriptor 2 would misdirect
    const Bytes expected = ReadAll(dir + "out.wav");
    const std::vector<std::string> names = ListDir(dir);
    const std::string lost = "tavrin: error: standard output: the report could not be written\n";

    for (int closed = 1; closed < 8; closed++) {
        const bool in_closed = (closed & 1) != 0;
        const bool out_closed = (closed & 2) != 0;
        const bool err_closed = (closed & 4) != 0;
        const std::string redirections = std::string(in_closed ? " <&-" : "") +
                                         (out_closed ? " >&-" : "") + (err_closed ? " 2>&-" : "");
        SCOPED_TRACE(redirections);
        WriteAll(dir + "out.wav", kOldRender);

        ToolRun run = RunShell(dir, QuotedTool() + " task.txt" + redirections);

        EXPECT_EQ(ReadAll(dir + "out.wav"), expected);
        EXPECT_EQ(run.status, out_closed ? 2 : 0);
        EXPECT_EQ(run.out, out_closed ? "" : normal.out);
        EXPECT_EQ(run.err, err_closed ? "" : normal.err + (out_closed ? lost : ""));
        EXPECT_EQ(ListDir(dir), names);  // no scratch file left
    }
    WriteAll(dir + "out.wav", kOldRender);
    ToolRun quiet = RunShell(dir, QuotedTool() + " -q task.txt >&- 2>&-");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(ReadAll(dir + "out.wav"), expected);
}

// The status a racing run printed ("one 0"), or -1.
int StatusOf(const std::string& out, const std::string& name)
{
    size_t at = out.find(name + " ");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + name.size() + 1));
}

// Two in-place edits of one file started together, again and again: each appends its own
// tone to prog.wav. Whatever the timing, prog.wav ends as one serial order of the two (both
// succeed), or one run fails with "prog.wav changed during the run" and prog.wav holds the
// other's result. prog.wav starts with a LIST chunk, so that its audio lies at another offset
// than in the results: a run that read another run's result at the surveyed offset would
// give a mixture of both.
TEST(NothingLostRace, TwoInPlaceEditsOfOneFileEachGiveASerialOrder)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> prog = Pattern(200000, 1, 16, 11);
    const std::vector<int32_t> a = Pattern(1000, 1, 16, 13);
    const std::vector<int32_t> b = Pattern(1000, 1, 16, 17);
    const Bytes original = Riff({FmtChunk(8000, 16, 1), Chunk("LIST", Text("INFOISFTsome tool")),
                                 Chunk("data", Pcm16(prog))});
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(a)));
    WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(b)));
    WriteText(dir + "one.txt", "src\tprog.wav\nsrc\ta.wav\ndest\tprog.wav\n");
    WriteText(dir + "two.txt", "src\tprog.wav\nsrc\tb.wav\ndest\tprog.wav\n");
    auto joined = [](std::vector<std::vector<int32_t>> parts) {
        std::vector<int32_t> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return MakeWav(8000, 16, 1, Pcm16(all));
    };
    const Bytes one_then_two = joined({prog, a, b});
    const Bytes two_then_one = joined({prog, b, a});
    const Bytes one_alone = joined({prog, a});
    const Bytes two_alone = joined({prog, b});
    const std::string changed = ": prog.wav changed during the run\n";
    const std::string log_dir = TempDirForTest();  // the runs' output, outside `dir`
    WriteAll(dir + "prog.wav", original);
    const std::vector<std::string> names = ListDir(dir);

    int failed_runs = 0;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        WriteAll(dir + "prog.wav", original);
        ToolRun run = RunShell(dir, "{ " + QuotedTool() + " one.txt >'" + log_dir + "one.out' 2>'" +
                                        log_dir + "one.err'; echo one $?; } & { " + QuotedTool() +
                                        " two.txt >'" + log_dir + "two.out' 2>'" + log_dir +
                                        "two.err'; echo two $?; } & wait");
        const int one = StatusOf(run.out, "one");
        const int two = StatusOf(run.out, "two");
        const Bytes got = ReadAll(dir + "prog.wav");
        if (one == 0 && two == 0) {
            EXPECT_TRUE(got == one_then_two || got == two_then_one)
                << "both runs succeeded, but prog.wav holds no serial order (" << got.size()
                << " bytes)";
        } else {
            failed_runs++;
            // One failed, with the clear line, and left the other's result.
            const bool one_failed = one == 2 && two == 0;
            ASSERT_TRUE(one_failed || (two == 2 && one == 0)) << run.out;
            const std::string name = one_failed ? "one" : "two";
            const std::string err = ReadText(log_dir + name + ".err");
            EXPECT_EQ(err.rfind("tavrin: error: " + name + ".txt:", 0), 0u) << err;
            ASSERT_GE(err.size(), changed.size()) << err;
            EXPECT_EQ(err.substr(err.size() - changed.size()), changed);
            const std::string out = ReadText(log_dir + name + ".out");
            const std::string line = "prog.wav changed during the run\n";  // the failure line
            ASSERT_GE(out.size(), line.size()) << out;
            EXPECT_EQ(out.substr(out.size() - line.size()), line);
            EXPECT_EQ(got, one_failed ? two_alone : one_alone);
        }
        EXPECT_EQ(ListDir(dir), names);  // no scratch file left
    }
    // How often the runs overlapped enough for one to fail: a figure, not a requirement.
    RecordProperty("failed_runs", failed_runs);
}

// A file-size limit without a trap: the write past it fails with "File too large" (status
// 2) instead of SIGXFSZ ending the run in silence, and nothing of the run remains; the same
// for a levelled run long enough to be taken by two threads (the reason comes from whichever
// thread's write failed).
TEST(NothingLostLimits, FileSizeLimitFailsTheWriteAndKeepsTheOldDestination)
{
    for (const char* level : {"", "lvl\t-6\n"}) {
        SCOPED_TRACE(level);
        const std::string dir = TempDirForTest();
        // 2,000,000 bytes of audio, far past the limit of 40 blocks of 512 bytes.
        WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(1000000, 1, 16, 5))));
        WriteText(dir + "task.txt", std::string("src\ta.wav\n") + level + "dest\tout.wav\n");
        WriteAll(dir + "out.wav", kOldRender);
        const DirContents before = Contents(dir);

        ToolRun run = RunShell(dir, "ulimit -f 40; exec " + QuotedTool() + " task.txt");

        EXPECT_EQ(run.status, 2);
        const std::string failure = "Cannot write file out.wav\n";
        ASSERT_GE(run.out.size(), failure.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - failure.size()), failure);
        const std::string line = level[0] == '\0' ? "2" : "3";
        EXPECT_EQ(run.err, "tavrin: error: task.txt:" + line +
                               ": Cannot write file out.wav: File too large\n");
        EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
        ExpectOnlyWritten(dir, before, {});
    }
}

// A LIST chunk whose size runs past the end of the file, and whose text holds the word
// "data": the scan from the broken chunk on passes the "data" inside the text, whose size
// (the text after it) does not fit the file, and takes the data chunk at byte 84; a warning
// gives both offsets.
TEST(NothingLostScan, TextInABrokenListIsNotTakenForAudio)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> values = Pattern(40, 1, 16, 7);
    // fmt at 12 (24 bytes), LIST at 36 with a size of 1000, its body from 44: "INFO", an ICMT
    // of 28 bytes, then at 84 the data chunk.
    const Bytes list = Cat({Text("LIST"), Le(1000, 4), Text("INFOICMT"), Le(28, 4),
                            Text("raw data from take 2, mic A"), Bytes{0}});
    ASSERT_EQ(list.size(), 48u);
    Bytes file = Cat({Text("RIFF"), Le(0, 4), Text("WAVE"), FmtChunk(8000, 16, 1), list,
                      Chunk("data", Pcm16(values))});
    ASSERT_EQ(std::string(file.begin() + 84, file.begin() + 88), "data");
    WriteAll(dir + "b.wav", file);
    WriteText(dir + "task.txt", "using_samples\nsrc\tb.wav\ndest\tout.wav\n");

    ToolRun run = RunTool(dir, "task.txt");

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tavrin: warning: task.txt:2: b.wav: the chunk list breaks at byte 36 "
                       "(LIST runs past the end of the file); audio found by a scan at byte 84\n");
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(8000, 16, 1, Pcm16(values)));
}

// An odd chunk written without its pad byte, followed by a data chunk whose size is 32
// (bytes 20 00 00 00) and whose first audio byte is 0: one byte on, "ata " and the size 0
// look like a chunk head too. The known id wins: the audio is the data chunk's, no warning.
TEST(NothingLostScan, MissingPadByteBeforeDataPrefersTheKnownId)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> values = {0x1200, -3,  5,  -7,  9,  -11, 13, -15,
                                         17,     -19, 21, -23, 25, -27, 29, -31};
    const Bytes data = Pcm16(values);
    ASSERT_EQ(data[0], 0x00);
    Bytes file = Cat({Text("RIFF"), Le(0, 4), Text("WAVE"), FmtChunk(8000, 16, 1), Text("abcd"),
                      Le(3, 4), Text("xyz"), Text("data"), Le(32, 4), data});
    WriteAll(dir + "pad.wav", file);
    WriteText(dir + "task.txt", "src\tpad.wav\ndest\tout.wav\n");

    ToolRun run = RunTool(dir, "task.txt");

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(8000, 16, 1, data));
}

// Levels that mute an entry are warned of, and read as before. An integer value becomes 0
// when full scale times the gain is below 1: 32768 x 10^(-90.31/20) = 0.99990 mutes 16-bit
// audio, 32768 x 10^(-90.30/20) = 1.00103 leaves the full-scale values at -1 and +1 (and
// 8388608 x 10^(-138.47/20) = 1.00044 likewise at 24 bits). A float value can be any size,
// so only -inf mutes float audio.
TEST(NothingLostLevel, LevelsThatMuteAnEntryAreWarnedOf)
{
    struct MuteCase {
        const char* name;
        int32_t bits;
        const char* level;
        const char* warning;            // after "tavrin: warning: task.txt:1: "; "": none
        std::vector<int32_t> expected;  // the values written (integers)
    };
    const std::vector<MuteCase> cases = {
        {"Inf16", 16, "-inf", "lvl -inf mutes this entry", {0, 0, 0, 0}},
        {"Below16",
         16,
         "-90.31",
         "lvl -90.31 mutes this entry: below -90.309 dB every 16-bit value becomes 0",
         {0, 0, 0, 0}},
        {"Above16", 16, "-90.30", "", {-1, 1, 0, 0}},
        {"Below24",
         24,
         "-138.48",
         "lvl -138.48 mutes this entry: below -138.474 dB every 24-bit value becomes 0",
         {0, 0, 0, 0}},
        {"Above24", 24, "-138.47", "", {-1, 1, 0, 0}},
        {"InfFloat", 32, "-inf", "lvl -inf mutes this entry", {}},
        {"LowFloat", 32, "-1000", "", {}},
    };
    for (const MuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = TempDirForTest();
        const int32_t full = c.bits == 24 ? 8388608 : 32768;
        const Bytes source =
            c.bits == 32 ? Cat({Text("RIFF"), Le(0, 4), Text("WAVE"), FmtChunk(8000, 32, 1, 3),
                                Chunk("data", Float32({1.0f, -1.0f, 0.5f, 1e30f}))})
                         : MakeWav(8000, c.bits, 1, Pcm(c.bits, {-full, full - 1, 1000, -1}));
        WriteAll(dir + "a.wav", source);
        WriteText(dir + "task.txt",
                  std::string("src\ta.wav\nlvl\t") + c.level + "\ndest\tout.wav\n");

        ToolRun run = RunTool(dir, "task.txt");

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.warning[0] == '\0'
                               ? ""
                               : std::string("tavrin: warning: task.txt:1: ") + c.warning + "\n");
        if (c.bits != 32) {
            EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(8000, c.bits, 1, Pcm(c.bits, c.expected)));
        }
    }
}

// --sync writes the same file and prints the same report as a run without it; with -n it
// writes nothing.
TEST(NothingLostSync, SyncGivesTheSameFileAndReport)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(44100, 24, 2, Pcm24(Pattern(2 * 3000, 2, 24, 9))));
    WriteText(
        dir + "task.txt",
        "using_samples\nsrc\ta.wav\nsrc\ta.wav\nxin\t100\nlvl\t-3\nxf\t5\t1\ndest\tout.wav\n");
    const ToolRun plain = RunTool(dir, "task.txt");
    ASSERT_EQ(plain.status, 0);
    const Bytes expected = ReadAll(dir + "out.wav");
    WriteAll(dir + "out.wav", kOldRender);
    const DirContents before = Contents(dir);

    const ToolRun dry = RunTool(dir, "-n --sync task.txt");
    EXPECT_EQ(dry.status, 0);
    ExpectOnlyWritten(dir, before, {});
    const ToolRun synced = RunTool(dir, "--sync task.txt");

    EXPECT_EQ(synced.status, 0);
    EXPECT_EQ(synced.out, plain.out);
    EXPECT_EQ(synced.err, plain.err);
    EXPECT_EQ(ReadAll(dir + "out.wav"), expected);
    ExpectOnlyWritten(dir, before, {"out.wav"});
}

}  // namespace
