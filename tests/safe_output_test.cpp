// An existing destination through the real tool: it is replaced whole or not at all. Runs
// that are interrupted by a signal, lose a source part-way, race another run for the same
// destination, cannot deliver their report, or edit a source in place; links and permissions
// of the destination. Every test puts an earlier render at the destination first and checks
// its bytes afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace
{

// An earlier render at the destination path.
const Bytes kOldRender = MakeWav(8000, 16, 1, Pcm16({7, -7, 7, -7, 7, -7}));

// A 16-bit mono WAV file of `samples` samples of silence that the file system keeps as a
// hole: a long source that costs no disk and no time to write.
void WriteSilentWav(const std::string& path, int32_t rate, int64_t samples)
{
    Bytes header = MakeWav(rate, 16, 1, {});
    const int64_t data_bytes = samples * 2;
    for (int i = 0; i < 4; i++) {
        header[static_cast<size_t>(4 + i)] = static_cast<uint8_t>((data_bytes + 36) >> (8 * i));
        header[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(data_bytes >> (8 * i));
    }
    WriteAll(path, header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + data_bytes)), 0);
}

// The scratch files in `dir` that the running process `pid` holds open, counted once each
// however many descriptors it has on one: files without a name (a file system that makes
// them) and files named as a scratch file is ("out.wav.xfade-4711-0") alike.
size_t ScratchFilesHeld(pid_t pid, const std::string& dir)
{
    const std::string place = std::filesystem::canonical(dir).string() + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    std::vector<ino_t> held;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        const bool scratch = target.rfind(place, 0) == 0 &&
                             target.find('/', place.size()) == std::string::npos &&
                             (target.find(" (deleted)") != std::string::npos ||
                              target.find(".tavrin-") != std::string::npos ||
                              target.find(".xfade-") != std::string::npos);
        struct stat info = {};
        if (scratch && stat(fd.path().c_str(), &info) == 0 &&
            std::find(held.begin(), held.end(), info.st_ino) == held.end()) {
            held.push_back(info.st_ino);
        }
    }
    return held.size();
}

// The signals that end a run with the scratch files removed: the three of a terminal and
// kill, then those that other users, shells and limits send.
constexpr int kFirstSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMoreSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// The tool started in `dir` on `task` as a shell would start a foreground command: default
// signal actions, nothing blocked, no core dumps; its standard output and error go to `log`,
// or its standard output to `out_fd` when that is given.
pid_t StartTool(const std::string& dir, const std::string& task, const std::string& log,
                int out_fd = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ}) {
            signal(signal_number, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(out_fd >= 0 ? out_fd : out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(TOOL_PATH, TOOL_PATH, task.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the running tool has made a crossfade's scratch file beside out.wav (its second
// one, after the destination's), then stops it there. False when the run ended first.
bool StopInCrossfade(const std::string& dir, pid_t pid)
{
    // Stopped with the scratch file still there: the crossfade is under way.
    return StopWhen(
        pid, [&] { return ScratchFilesHeld(pid, dir) >= 2; }, std::chrono::milliseconds(1),
        std::chrono::seconds(120));
}

// Puts the old render at out.wav, starts the tool on task.txt in `dir` and stops it while
// its crossfade is being mixed. A run that ends before it is seen (a machine too busy to
// look in time) is started again, a few times; -1 when none could be stopped.
pid_t StartAndStopInCrossfade(const std::string& dir, const std::string& log)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        WriteAll(dir + "out.wav", kOldRender);
        pid_t pid = StartTool(dir, "task.txt", log);
        if (pid > 0 && StopInCrossfade(dir, pid)) {
            return pid;
        }
    }
    return -1;
}

// Window samples of the long crossfade: 1,000 s at 8 kHz, a few tenths of a second to mix.
constexpr int64_t kLongWidth = 8000000;

// A task in `dir` whose first entry is a crossfade kLongWidth samples wide over silence.
// Its source lives in `source_dir`, outside the directory the test compares, so that its
// megabytes are never read back. `more` adds task lines after the entry.
void WriteLongCrossfadeTask(const std::string& dir, const std::string& source_dir,
                            const std::string& more = "")
{
    const int64_t half = kLongWidth / 2;
    WriteSilentWav(source_dir + "long.wav", 8000, kLongWidth + 1000);
    const std::string source =
        "../" + std::filesystem::path(source_dir).parent_path().filename().string() + "/long.wav";
    WriteText(dir + "task.txt",
              "using_samples\nsrc\t" + source + "\nxin\t" + std::to_string(half) + "\nxout\t" +
                  std::to_string(half + 1000) + "\nins\t" + std::to_string(half) + "\nxf\t" +
                  std::to_string(kLongWidth / 8) + "\t1\n" + more + "dest\tout.wav\n");
}

// A signal ends the run with status 128 + its number, having removed both scratch files
// (the destination's and the crossfade's); the old destination keeps every byte.
TEST(SafeOutputSignal, RemovesScratchFilesAndEndsWith128PlusTheSignal)
{
    for (int signal_number : kFirstSignals) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string dir = TempDirForTest();
        const std::string source_dir = TempDirForTest();
        WriteLongCrossfadeTask(dir, source_dir);
        WriteAll(dir + "out.wav", kOldRender);
        const DirContents before = Contents(dir);

        pid_t pid = StartAndStopInCrossfade(dir, source_dir + "log.txt");
        ASSERT_GT(pid, 0) << "no run was seen in its crossfade: "
                          << ReadText(source_dir + "log.txt");
        // The destination's scratch file and the crossfade's.
        EXPECT_EQ(ScratchFilesHeld(pid, dir), 2u);
        kill(pid, signal_number);  // delivered when the run goes on
        kill(pid, SIGCONT);

        EXPECT_EQ(ShellStatus(pid), 128 + signal_number);
        EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
        ExpectOnlyWritten(dir, before, {});
    }
}

// A source removed after the plan was made, before its entry is written: the run ends when
// it cannot open it, and nothing of the half-built destination remains.
TEST(SafeOutputFailure, SourceRemovedMidRunKeepsTheOldDestination)
{
    const std::string dir = TempDirForTest();
    const std::string source_dir = TempDirForTest();
    WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(10, 1, 16, 1))));
    WriteLongCrossfadeTask(dir, source_dir, "src\tb.wav\nins\t4000100\n");
    WriteAll(dir + "out.wav", kOldRender);
    const DirContents before = Contents(dir);

    pid_t pid = StartAndStopInCrossfade(dir, source_dir + "log.txt");
    ASSERT_GT(pid, 0) << "no run was seen in its crossfade";
    // Entry 1's crossfade is under way; entry 2 has not opened b.wav yet.
    ASSERT_EQ(unlink((dir + "b.wav").c_str()), 0);
    kill(pid, SIGCONT);

    EXPECT_EQ(ShellStatus(pid), 2);
    const std::string log = ReadText(source_dir + "log.txt");
    // The failure line, and its explanation on standard error with the entry's line and the
    // system's reason.
    const std::string b_entry = "Task 2\tInsert point 4000100 samples\n\tFile b.wav\n"
                                "\tRead start 0 samples\n\tRead length 10 samples\n"
                                "\tLevel 0.000 dB\nCannot open file b.wav\n"
                                "tavrin: error: task.txt:7: Cannot open file b.wav: No such file "
                                "or directory\n";
    ASSERT_GE(log.size(), b_entry.size()) << log;
    EXPECT_EQ(log.substr(log.size() - b_entry.size()), b_entry);
    EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
    ExpectOnlyWritten(dir, before, {"b.wav"});  // removed by the test; no scratch file left
}

// Two runs on one destination at once, again and again: each writes its own scratch file
// (and crossfade scratch file), the later rename wins, and the destination always holds
// exactly what one of them would have written alone.
TEST(SafeOutputConcurrency, TwoRunsOnOneDestinationLeaveOneCompleteOutput)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(44100, 16, 2, Pcm16(Pattern(2 * 1000000, 1, 16, 3))));
    WriteAll(dir + "b.wav", MakeWav(44100, 16, 2, Pcm16(Pattern(2 * 1000000, 1, 16, 5))));
    const std::string splice = "src\tb.wav\nxin\t10000\nxout\t500000\nins\t400000\nxf\t5\t2\n";
    WriteText(dir + "one.txt", "using_samples\nsrc\ta.wav\n" + splice + "dest\tout.wav\n");
    WriteText(dir + "two.txt", "using_samples\nsrc\tb.wav\n" + splice + "dest\tout.wav\n");
    // What each run writes alone.
    ASSERT_EQ(RunTool(dir, "one.txt").status, 0);
    const Bytes one = ReadAll(dir + "out.wav");
    ASSERT_EQ(RunTool(dir, "two.txt").status, 0);
    const Bytes two = ReadAll(dir + "out.wav");
    ASSERT_NE(one, two);
    const std::vector<std::string> names = ListDir(dir);

    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        WriteAll(dir + "out.wav", kOldRender);
        ToolRun run =
            RunShell(dir, "{ " + QuotedTool() + " one.txt >/dev/null; echo one $?; } & { " +
                              QuotedTool() + " two.txt >/dev/null; echo two $?; } & wait");
        EXPECT_NE(run.out.find("one 0\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("two 0\n"), std::string::npos) << run.out;
        const Bytes got = ReadAll(dir + "out.wav");
        EXPECT_TRUE(got == one || got == two) << "a mixture of " << got.size() << " bytes";
        EXPECT_EQ(ListDir(dir), names);  // no scratch file left
    }
}

// Many entries make a report longer than a pipe holds, so a reader that takes one line and
// leaves closes the pipe under the tool: the build goes on, the destination is put in place
// complete, and the run says on standard error that its report was lost (status 2).
TEST(SafeOutputReport, ClosedPipeStillCompletesTheDestination)
{
    const std::string dir = TempDirForTest();
    const std::string name = std::string(100, 's') + ".wav";  // long lines in the report
    const std::vector<int32_t> values = Pattern(10, 1, 16, 9);
    WriteAll(dir + name, MakeWav(44100, 16, 1, Pcm16(values)));
    std::string task = "using_samples\n";
    std::vector<int32_t> expected;
    for (int i = 0; i < 512; i++) {
        task += "src\t" + name + "\n";
        expected.insert(expected.end(), values.begin(), values.end());
    }
    WriteText(dir + "task.txt", task + "dest\tout.wav\n");
    WriteAll(dir + "out.wav", kOldRender);

    ToolRun run = RunShell(dir, "{ " + QuotedTool() +
                                    " task.txt 2>err.txt; echo $? >status.txt; } | head -n 1");

    EXPECT_EQ(run.out, "Reading time values as samples.\n");
    EXPECT_EQ(ReadText(dir + "status.txt"), "2\n");
    EXPECT_EQ(ReadText(dir + "err.txt"),
              "tavrin: error: standard output: the report could not be written\n");
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(44100, 16, 1, Pcm16(expected)));
}

TEST(SafeOutputReport, FullDiskForTheReportStillCompletesTheDestination)
{
    if (!FileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> values = Pattern(100, 1, 16, 4);
    WriteAll(dir + "a.wav", MakeWav(44100, 16, 1, Pcm16(values)));
    WriteText(dir + "task.txt", "src\ta.wav\ndest\tout.wav\n");
    WriteAll(dir + "out.wav", kOldRender);

    ToolRun run = RunShell(dir, QuotedTool() + " task.txt >/dev/full");

    EXPECT_EQ(run.err, "tavrin: error: standard output: the report could not be written\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(44100, 16, 1, Pcm16(values)));
}

// The destination is one of the sources: a segment replaced at an insert point, every other
// byte as it was.
TEST(SafeOutputInPlace, EditReplacesOnlyTheSegment)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> programme = Pattern(3000, 1, 16, 11);
    const std::vector<int32_t> patch = Pattern(100, 1, 16, 13);
    WriteAll(dir + "prog.wav", MakeWav(44100, 16, 1, Pcm16(programme)));
    WriteAll(dir + "patch.wav", MakeWav(44100, 16, 1, Pcm16(patch)));
    WriteText(dir + "task.txt", "using_samples\nsrc\tprog.wav\nsrc\tpatch.wav\nins\t1000\n"
                                "dest\tprog.wav\n");
    const DirContents before = Contents(dir);

    ToolRun run = RunTool(dir, "task.txt");

    EXPECT_EQ(run.out, "Reading time values as samples.\n\nRead 2 entries in task file\n\n"
                       "Task 1\tInsert point 0 samples\n\tFile prog.wav\n\tRead start 0 samples\n"
                       "\tRead length 3000 samples\n\tLevel 0.000 dB\n\tDone\n\n"
                       "Task 2\tInsert point 1000 samples\n\tFile patch.wav\n"
                       "\tRead start 0 samples\n\tRead length 100 samples\n\tLevel 0.000 dB\n"
                       "\tDone\n\n"
                       "Built\tprog.wav\n\tLength 3000 samples\n\tBits 16\n\tChannels 1\n"
                       "\tSample rate 44100\n\n");
    EXPECT_EQ(run.status, 0);
    std::vector<int32_t> edited = programme;
    std::copy(patch.begin(), patch.end(), edited.begin() + 1000);
    EXPECT_EQ(ReadAll(dir + "prog.wav"), MakeWav(44100, 16, 1, Pcm16(edited)));
    ExpectOnlyWritten(dir, before, {"prog.wav"});
}

// With a crossfade and a level the edit reads the source while it writes: the result is
// what a fresh destination gets from the same task.
TEST(SafeOutputInPlace, EditEqualsAFreshDestination)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "prog.wav", MakeWav(44100, 24, 2, Pcm24(Pattern(2 * 5000, 1, 16, 17))));
    WriteAll(dir + "patch.wav", MakeWav(44100, 24, 2, Pcm24(Pattern(2 * 900, 1, 16, 19))));
    const std::string entries = "using_samples\nsrc\tprog.wav\nsrc\tpatch.wav\nxin\t300\n"
                                "ins\t2000\nlvl\t-3\nxf\t10\t1\nsrc\tprog.wav\nxin\t2600\n";
    WriteText(dir + "fresh.txt", entries + "dest\tfresh.wav\n");
    WriteText(dir + "task.txt", entries + "dest\tprog.wav\n");
    ASSERT_EQ(RunTool(dir, "fresh.txt").status, 0);
    const DirContents before = Contents(dir);

    ToolRun run = RunTool(dir, "task.txt");

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Could not generate crossfade"), std::string::npos) << run.out;
    EXPECT_EQ(ReadAll(dir + "prog.wav"), ReadAll(dir + "fresh.wav"));
    ExpectOnlyWritten(dir, before, {"prog.wav"});
}

mode_t ModeOf(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// A destination that is a symbolic link stays one: the file it points to is replaced and
// keeps its permission bits. A new destination gets 0666 without the umask's bits, as any
// newly created file.
TEST(SafeOutputLinks, LinkStaysAndPermissionsAreKept)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> values = Pattern(50, 1, 16, 23);
    const Bytes expected = MakeWav(44100, 16, 1, Pcm16(values));
    WriteAll(dir + "a.wav", expected);
    std::filesystem::create_directory(dir + "renders");
    WriteAll(dir + "renders/take.wav", kOldRender);
    ASSERT_EQ(chmod((dir + "renders/take.wav").c_str(), 0604), 0);
    ASSERT_EQ(symlink("renders/take.wav", (dir + "out.wav").c_str()), 0);
    // A link to a file that does not exist yet: it is created where the link points.
    ASSERT_EQ(symlink("renders/new.wav", (dir + "new.wav").c_str()), 0);
    WriteText(dir + "task.txt", "src\ta.wav\ndest\tout.wav\n");
    WriteText(dir + "new.txt", "src\ta.wav\ndest\tnew.wav\n");
    WriteText(dir + "plain.txt", "src\ta.wav\ndest\tplain.wav\n");

    EXPECT_EQ(RunTool(dir, "task.txt").status, 0);
    EXPECT_EQ(RunTool(dir, "new.txt").status, 0);
    EXPECT_EQ(RunShell(dir, "umask 027; exec " + QuotedTool() + " plain.txt").status, 0);

    EXPECT_EQ(std::filesystem::read_symlink(dir + "out.wav"), "renders/take.wav");
    EXPECT_EQ(ReadAll(dir + "renders/take.wav"), expected);
    EXPECT_EQ(ModeOf(dir + "renders/take.wav"), 0604u);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "new.wav"), "renders/new.wav");
    EXPECT_EQ(ReadAll(dir + "renders/new.wav"), expected);
    EXPECT_EQ(ModeOf(dir + "plain.wav"), 0640u);
    EXPECT_EQ(ListDir(dir + "renders"), (std::vector<std::string>{"new.wav", "take.wav"}));
}

// Every other signal whose default ends the process does the same: QUIT and XCPU, which
// would dump core, USR1 and USR2, and the timers' ALRM, VTALRM and PROF.
TEST(SafeOutputSignal, EveryOtherEndingSignalRemovesTheScratchFiles)
{
    for (int signal_number : kMoreSignals) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string dir = TempDirForTest();
        const std::string source_dir = TempDirForTest();
        WriteLongCrossfadeTask(dir, source_dir);
        WriteAll(dir + "out.wav", kOldRender);
        const DirContents before = Contents(dir);

        pid_t pid = StartAndStopInCrossfade(dir, source_dir + "log.txt");
        ASSERT_GT(pid, 0) << "no run was seen in its crossfade";
        kill(pid, signal_number);
        kill(pid, SIGCONT);

        EXPECT_EQ(ShellStatus(pid), 128 + signal_number);
        EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
        ExpectOnlyWritten(dir, before, {});
    }
}

// A signal that arrives once the destination is in place waits until the run ends, and the
// run reports success. The run is held after its rename by a pipe that the test filled but
// for a few bytes: the report, written in one piece after the rename, waits for the reader.
TEST(SafeOutputSignal, ASignalAfterTheRenameWaitsAndTheRunSucceeds)
{
    std::vector<int> signals(std::begin(kFirstSignals), std::end(kFirstSignals));
    signals.insert(signals.end(), std::begin(kMoreSignals), std::end(kMoreSignals));
    for (int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string dir = TempDirForTest();
        const std::string log_dir = TempDirForTest();
        const std::vector<int32_t> values = Pattern(100, 1, 16, 29);
        const Bytes expected = MakeWav(8000, 16, 1, Pcm16(values));
        WriteAll(dir + "a.wav", expected);
        WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\ndest\tout.wav\n");
        WriteAll(dir + "out.wav", kOldRender);
        const DirContents before = Contents(dir);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int pipe_bytes = fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(pipe_bytes, 64);
        const std::string fill(static_cast<size_t>(pipe_bytes - 8), 'x');
        ASSERT_EQ(write(ends[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));

        pid_t pid = StartTool(dir, "task.txt", log_dir + "log.txt", ends[1]);
        close(ends[1]);
        ASSERT_GT(pid, 0);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadAll(dir + "out.wav") != expected && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before its report";
        kill(pid, signal_number);
        std::string out;
        char buffer[4096];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<size_t>(got));
        }
        close(ends[0]);

        EXPECT_EQ(ShellStatus(pid), 0);
        EXPECT_EQ(out, fill + ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 100) +
                           ReportBuilt("out.wav", 100, 16, 1, 8000));
        EXPECT_EQ(ReadText(log_dir + "log.txt"), "");
        EXPECT_EQ(ReadAll(dir + "out.wav"), expected);
        ExpectOnlyWritten(dir, before, {"out.wav"});
    }
}

// A source put at its name, or written to, after the survey read it and before its entry is
// written: the entry would read another file at the surveyed offsets. The run ends with the
// source's name and nothing of it remains.
TEST(SafeOutputChanged, ASourceChangedMidRunEndsTheRun)
{
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "renamed over" : "written in place");
        const std::string dir = TempDirForTest();
        const std::string source_dir = TempDirForTest();
        WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(10, 1, 16, 1))));
        WriteLongCrossfadeTask(dir, source_dir, "src\tb.wav\nins\t4000100\n");
        WriteAll(dir + "out.wav", kOldRender);
        const DirContents before = Contents(dir);

        pid_t pid = StartAndStopInCrossfade(dir, source_dir + "log.txt");
        ASSERT_GT(pid, 0) << "no run was seen in its crossfade";
        // Entry 1's crossfade is under way; entry 2 has not opened b.wav yet.
        const Bytes other = MakeWav(8000, 16, 1, Pcm16(Pattern(10, 1, 16, 2)));
        if (replaced) {
            WriteAll(source_dir + "b.wav", other);
            ASSERT_EQ(rename((source_dir + "b.wav").c_str(), (dir + "b.wav").c_str()), 0);
        } else {
            // Later than the survey's read by more than the clock's step.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            WriteAll(dir + "b.wav", other);
        }
        kill(pid, SIGCONT);

        EXPECT_EQ(ShellStatus(pid), 2);
        const std::string log = ReadText(source_dir + "log.txt");
        const std::string b_entry = ReportHead(2, 4000100, "b.wav", 0, 10) +
                                    "b.wav changed during the run\n"
                                    "tavrin: error: task.txt:7: b.wav changed during the run\n";
        ASSERT_GE(log.size(), b_entry.size()) << log;
        EXPECT_EQ(log.substr(log.size() - b_entry.size()), b_entry);
        EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
        ExpectOnlyWritten(dir, before, {"b.wav"});  // changed by the test; no scratch file left
    }
}

// The destination is one of the sources, and another run puts its result there after this
// run read it: renaming over it would lose that result. The run ends, and the other result
// stays.
TEST(SafeOutputChanged, ADestinationReplacedAfterItWasReadEndsTheRun)
{
    const std::string dir = TempDirForTest();
    const std::string source_dir = TempDirForTest();
    // Entry 2 reads out.wav at insert point 0 and is written first; entry 1's crossfade comes
    // after it.
    WriteLongCrossfadeTask(dir, source_dir, "src\tout.wav\nins\t0\n");
    WriteAll(dir + "out.wav", kOldRender);
    const DirContents before = Contents(dir);

    pid_t pid = StartAndStopInCrossfade(dir, source_dir + "log.txt");
    ASSERT_GT(pid, 0) << "no run was seen in its crossfade";
    const Bytes other = MakeWav(8000, 16, 1, Pcm16(Pattern(10, 1, 16, 3)));
    WriteAll(source_dir + "other.wav", other);
    ASSERT_EQ(rename((source_dir + "other.wav").c_str(), (dir + "out.wav").c_str()), 0);
    kill(pid, SIGCONT);

    EXPECT_EQ(ShellStatus(pid), 2);
    const std::string log = ReadText(source_dir + "log.txt");
    const std::string end = "out.wav changed during the run\n"
                            "tavrin: error: task.txt:9: out.wav changed during the run\n";
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
    EXPECT_EQ(ReadAll(dir + "out.wav"), other);
    ExpectOnlyWritten(dir, before, {"out.wav"});
}

}  // namespace
