// A source written to or cut short while the run reads it: the check of its identity (its
// change time, which no user can set back, and its size) once its reads are done, and a read
// that ends inside the audio the survey found. Through the real tool, stopped while it holds
// the source open; and the checks themselves on files changed under them.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "fixtures.h"
#include "wav/wav_internal.h"  // ReadAudio, TryReadAudioInPlace, FindAudio

namespace
{

// Later than a file's last change by more than the clock's step, so that a change made now
// shows in its change time.
void PassTheClocksStep()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Overwrites `count` bytes at `offset` with bytes that are not silence, then sets the file's
// access and modification times back to what they were: its size and modification time are
// as before.
void OverwriteKeepingTimes(const std::string& path, off_t offset, size_t count)
{
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    int descriptor = open(path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    const std::vector<uint8_t> bytes(count, 0x5A);
    EXPECT_EQ(pwrite(descriptor, bytes.data(), count, offset), static_cast<ssize_t>(count));
    close(descriptor);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// --- The checks on files ---------------------------------------------------------------

// A file written in place with its modification time set back keeps its size and that time;
// its identity is another one all the same, asked of the path or of a descriptor opened
// before the write.
TEST(SourceIdentity, AWriteWithItsTimeSetBackIsSeen)
{
    const std::string path = TempDirForTest() + "b.wav";
    WriteAll(path, MakeWav(8000, 16, 1, Pcm16(Pattern(4000, 1, 16, 1))));
    FileIdentity surveyed;
    ASSERT_TRUE(IdentityOfPath(path.c_str(), &surveyed));
    FILE* open_before = std::fopen(path.c_str(), "rb");
    ASSERT_NE(open_before, nullptr);
    EXPECT_TRUE(IsSurveyedFile(open_before, surveyed));

    PassTheClocksStep();
    OverwriteKeepingTimes(path, 1000, 100);
    FileIdentity now;
    ASSERT_TRUE(IdentityOfPath(path.c_str(), &now));
    EXPECT_EQ(now.size_bytes, surveyed.size_bytes);
    EXPECT_EQ(now.modified_ns, surveyed.modified_ns);
    EXPECT_FALSE(now == surveyed);
    EXPECT_FALSE(IsSurveyedFile(open_before, surveyed));
    std::fclose(open_before);
}

// A read inside the audio of a file cut short since its audio was found ends the run with
// the file named as changed, by every kind of read, never with silence; the same read where
// the file still holds the audio, and reads past the audio, give what they always gave.
TEST(SourceCut, AReadInsideTheAudioOfACutFileEndsTheRun)
{
    const std::string path = TempDirForTest() + "b.wav";
    const Bytes audio = DistinctBytes(1000, 7);
    WriteAll(path, MakeWav(8000, 16, 1, audio));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    AudioSpan span{};
    ASSERT_TRUE(FindAudio(file, &span));
    ASSERT_EQ(truncate(path.c_str(), 44 + 600), 0);

    uint8_t out[400];
    // Bytes 200 .. 599 of the audio are still there; 1000 on lie past the audio: silence.
    ReadAudio(file, path.c_str(), span, 200, out, 400);
    EXPECT_EQ(Bytes(out, out + 400), Bytes(audio.begin() + 200, audio.begin() + 600));
    EXPECT_EQ(TryReadAudioInPlace(file, span, 1000, out, 400), AudioRead::kDone);
    EXPECT_EQ(Bytes(out, out + 400), Bytes(400, 0));

    EXPECT_EQ(TryReadAudioInPlace(file, span, 400, out, 400), AudioRead::kCut);
    const std::string changed = path + " changed during the run\n";
    EXPECT_EXIT(StdoutToStderr([&] { ReadAudio(file, path.c_str(), span, 400, out, 400); }),
                testing::ExitedWithCode(kExitWav), testing::StrEq(changed));
    EXPECT_EXIT(StdoutToStderr([&] { ReadAudioInPlace(file, path.c_str(), span, 500, out, 400); }),
                testing::ExitedWithCode(kExitWav), testing::StrEq(changed));
    EXPECT_EXIT(StdoutToStderr([&] { ReadAudioNext(file, path.c_str(), span, 900, out, 400); }),
                testing::ExitedWithCode(kExitWav), testing::StrEq(changed));
    std::fclose(file);
}

// --- The real tool, stopped while it holds the source open ------------------------------

// An earlier render at the destination path.
const Bytes kOldRender = MakeWav(48000, 16, 1, Pcm16({7, -7, 7, -7, 7, -7}));

// The source: 600 s of 16-bit mono at 48 kHz (57.6 MB), silence the file system keeps as a
// hole, so that it costs no disk and no time to write, and reading it takes the tool long
// enough to be stopped in it.
constexpr int64_t kSourceSamples = int64_t{600} * 48000;
constexpr off_t kOverwriteAt = off_t{50} << 20;  // 1 MB at 50 MB: inside the audio
constexpr size_t kOverwriteBytes = size_t{1} << 20;
constexpr off_t kCutTo = off_t{10} << 20;

void WriteSilentSource(const std::string& path)
{
    Bytes header = MakeWav(48000, 16, 1, {});
    const int64_t data_bytes = kSourceSamples * 2;
    for (int i = 0; i < 4; i++) {
        header[static_cast<size_t>(4 + i)] = static_cast<uint8_t>((data_bytes + 36) >> (8 * i));
        header[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(data_bytes >> (8 * i));
    }
    WriteAll(path, header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + data_bytes)), 0);
}

// The tool started in `dir` on task.txt, its standard output and error going to `log`.
pid_t StartTool(const std::string& dir, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(TOOL_PATH, TOOL_PATH, "task.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// True when one of the files process `pid` holds open is named as `wanted` says (the
// kernel's name for it: the path, or "<dir>#<inode> (deleted)" for an unnamed file).
template <typename Wanted> bool HoldsOpen(pid_t pid, Wanted wanted)
{
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* listing = opendir(fd_dir.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    for (const dirent* entry = readdir(listing); entry != nullptr && !found;
         entry = readdir(listing)) {
        char target[PATH_MAX];
        ssize_t got = readlink((fd_dir + entry->d_name).c_str(), target, sizeof target - 1);
        found = got > 0 && wanted(std::string(target, static_cast<size_t>(got)));
    }
    closedir(listing);
    return found;
}

// True when process `pid` has the file `path` (absolute) open.
bool HasOpen(pid_t pid, const std::string& path)
{
    return HoldsOpen(pid, [&](const std::string& name) { return name == path; });
}

// True when process `pid` holds an unnamed file (O_TMPFILE) of directory `dir` (absolute,
// ending in "/") open.
bool HasUnnamedFileIn(pid_t pid, const std::string& dir)
{
    const std::string deleted = " (deleted)";
    return HoldsOpen(pid, [&](const std::string& name) {
        return name.rfind(dir + "#", 0) == 0 && name.size() > deleted.size() &&
               name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0;
    });
}

bool HasNameStartingWith(const std::string& dir, const std::string& prefix)
{
    for (const std::string& name : ListDir(dir)) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Stops the running tool while it holds `source` open once a scratch file is there beside
// out.wav (named by `scratch_prefix`, or unnamed where the file system allows): the survey,
// which opens the source before, is over. False when the run ended first.
bool StopWithSourceOpen(const std::string& dir, pid_t pid, const std::string& source,
                        const std::string& scratch_prefix)
{
    return StopWhen(
        pid,
        [&] {
            return HasOpen(pid, source) &&
                   (HasNameStartingWith(dir, scratch_prefix) || HasUnnamedFileIn(pid, dir));
        },
        std::chrono::microseconds(200), std::chrono::seconds(60));
}

enum class Mutation { kOverwriteKeepingTimes, kCut };

struct Work {
    const char* name;
    const char* entry_lines;     // after the entry's "src" line
    const char* task_lines;      // after "dest"
    const char* scratch_prefix;  // the scratch file there while the source is read
};

// Each way an entry reads its source: copied at 0 dB (inside the kernel), levelled (by two
// threads), faded (block by block) and converted (into a copy before the entries).
const Work kWorks[] = {
    {"copy", "", "", "out.wav.tavrin-"},
    {"level", "lvl\t-3\n", "", "out.wav.tavrin-"},
    {"fade", "fadein\t2000\t1\n", "", "out.wav.tavrin-"},
    {"conversion", "", "bits\t24\n", "out.wav.convert-"},
};

// The source written 1 MB in place with its times set back, or cut short, while the tool is
// stopped holding it open: status 2 and the line that names it, the old destination as it
// was, no scratch file left.
TEST(SourceMutation, ASourceChangedWhileItIsReadEndsTheRun)
{
    for (const Work& work : kWorks) {
        for (Mutation mutation : {Mutation::kOverwriteKeepingTimes, Mutation::kCut}) {
            SCOPED_TRACE(std::string(work.name) +
                         (mutation == Mutation::kCut ? ", cut short" : ", overwritten"));
            const std::string dir = TempDirForTest();
            const std::string source_dir = TempDirForTest();  // outside what is compared
            const std::string source_path = source_dir + "b.wav";
            const std::string source =
                "../" + std::filesystem::path(source_dir).parent_path().filename().string() +
                "/b.wav";
            WriteText(dir + "task.txt", "src\t" + source + "\n" + work.entry_lines +
                                            "dest\tout.wav\n" + work.task_lines);
            const std::string log = source_dir + "log.txt";
            pid_t pid = -1;
            // A run that ends before it is seen (a machine too busy to look in time) is
            // started again, a few times.
            for (int attempt = 0; attempt < 3 && pid < 0; attempt++) {
                WriteSilentSource(source_path);
                WriteAll(dir + "out.wav", kOldRender);
                pid = StartTool(dir, log);
                if (pid > 0 && !StopWithSourceOpen(dir, pid, source_path, work.scratch_prefix)) {
                    pid = -1;
                }
            }
            ASSERT_GT(pid, 0) << "no run was seen reading its source: " << ReadText(log);
            PassTheClocksStep();
            if (mutation == Mutation::kCut) {
                ASSERT_EQ(truncate(source_path.c_str(), kCutTo), 0);
            } else {
                OverwriteKeepingTimes(source_path, kOverwriteAt, kOverwriteBytes);
            }
            kill(pid, SIGCONT);

            EXPECT_EQ(ShellStatus(pid), 2);
            const std::string text = ReadText(log);
            const std::string end = source +
                                    " changed during the run\n"
                                    "tavrin: error: task.txt:1: " +
                                    source + " changed during the run\n";
            ASSERT_GE(text.size(), end.size()) << text;
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
            EXPECT_EQ(ReadAll(dir + "out.wav"), kOldRender);
            // The destination's scratch file (and the converted copy) removed.
            EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"out.wav", "task.txt"}));
        }
    }
}

// --- A converted copy that cannot be written ---------------------------------------------

// The copy needs 9600 bytes and 4096 may be written: the line on standard output names the
// destination, as it always has; its explanation names the copy's file and its source, also
// as the one line of --quiet.
TEST(SourceConversionCopy, AFailedWriteNamesTheCopyAndItsSource)
{
    for (const char* options : {"", "-q "}) {
        SCOPED_TRACE(options);
        const std::string dir = TempDirForTest();
        WriteAll(dir + "b.wav", MakeWav(44100, 16, 1, Pcm16(Tone(16, 1, 4410))));
        WriteText(dir + "task.txt", "rate\t48000\nsrc\tb.wav\ndest\tout.wav\n");
        const ToolRun run = RunShell(dir, "trap '' XFSZ; ulimit -f 4; exec " + QuotedTool() + " " +
                                              options + "task.txt");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, options[0] == '\0' ? ReportRead(1) + "Cannot write file out.wav\n" : "");
        const std::string head = "tavrin: error: task.txt:2: Cannot write file out.wav (writing "
                                 "out.wav.convert-";
        const std::string tail = ", the converted copy of b.wav): File too large\n";
        const size_t line = run.err.rfind("tavrin: error: ");
        ASSERT_NE(line, std::string::npos) << run.err;
        const std::string last = run.err.substr(line);
        EXPECT_EQ(last.substr(0, head.size()), head) << last;
        ASSERT_GE(last.size(), head.size() + tail.size()) << last;
        EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
        EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"b.wav", "task.txt"}));
    }
}

}  // namespace
