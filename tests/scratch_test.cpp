// Scratch files that never outlive their run: unnamed where the file system allows, a short
// name where the full one would not fit, and leftovers of ended runs swept away by the next
// run in their directory. Unit tests of the registry, and the real tool on names at the
// length limit and killed at random moments.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"  // MakeScratchFile, RenameScratchFile, IsScratchName, UseNamedScratchFiles
#include "fixtures.h"

namespace
{

constexpr int kMaxPathBytes = 4095;  // the longest path the kernel takes: PATH_MAX less its NUL
constexpr uint32_t kTmpfsMagic = 0x01021994;

// A process id that no process has: a child that has ended and been waited for.
int EndedProcess()
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}

// Whether the file system under `dir` makes files without a name.
bool MakesUnnamedFiles(const std::string& dir)
{
    const int probe = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe >= 0) {
        close(probe);
    }
    return probe >= 0;
}

// Sets the named scheme for one test and restores the default however the test ends.
struct NamedScratchFiles {
    NamedScratchFiles()
    {
        UseNamedScratchFiles(true);
    }
    ~NamedScratchFiles()
    {
        UseNamedScratchFiles(false);
    }
};

TEST(ScratchNames, RecognisesTheToolsOwnNamesOnly)
{
    struct NameCase {
        const char* name;
        int process;  // 0: not a scratch name
    };
    const NameCase cases[] = {
        {"out.wav.tavrin-4711-0", 4711},
        {"pic.svg.tavrin-12-345", 12},
        {"out.wav.xfade-99-3", 99},
        {"out.wav.convert-7-1", 7},
        {".tavrin-4711-2", 4711},
        {"tavrin-dry-run.812-0", 812},
        {"tavrin-dry-run.xfade-812-1", 812},
        {"photo.2023-12", 0},                 // no stem of the tool's
        {"out.wav.tavrin-4711", 0},           // no count
        {"out.wav.tavrin--0", 0},             // no process
        {"out.wav.tavrin-0-0", 0},            // process 0 is none
        {"out.wav.tavrin-12345678901-0", 0},  // more digits than a process id has
        {"out.wav.tavrin-4711-0.bak", 0},
        {"xfade-5-5", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        int process = 0;
        EXPECT_EQ(IsScratchName(c.name, &process), c.process != 0);
        EXPECT_EQ(process, c.process);
    }
}

// Where the file system allows, a scratch file has no name while it is written: it opens by
// the path the registry hands out, messages call it by the name it would have had, and it
// appears whole under the target's name when renamed, or never when removed.
TEST(ScratchFiles, UnnamedUntilRenamed)
{
    const std::string dir = TempDirForTest();
    if (!MakesUnnamedFiles(dir)) {
        GTEST_SKIP() << dir << " cannot make files without a name";
    }
    const std::string target = dir + "out.wav";
    char path[kLongPathBytes];
    char other[kLongPathBytes];
    const int descriptor = MakeScratchFile(target.c_str(), ".tavrin-", path);
    const int other_descriptor = MakeScratchFile(target.c_str(), ".xfade-", other);
    ASSERT_GE(descriptor, 0);
    ASSERT_GE(other_descriptor, 0);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
    ASSERT_EQ(write(descriptor, "RIFF", 4), 4);
    close(descriptor);
    close(other_descriptor);
    EXPECT_EQ(ReadText(path), "RIFF");  // the path opens the file again
    struct stat info = {};
    ASSERT_EQ(stat(path, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string shown = ScratchFileName(path);
    EXPECT_EQ(shown.rfind(target + ".tavrin-" + std::to_string(getpid()) + "-", 0), 0u) << shown;
    EXPECT_EQ(std::string(ScratchFileName("b.wav")), "b.wav");

    ASSERT_TRUE(RenameScratchFile(path, target.c_str()));
    EXPECT_FALSE(RenameScratchFile(path, target.c_str()));  // no longer ours
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(ReadText(target), "RIFF");
    RemoveScratchFile(other);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.wav"});
}

// Once its last scratch file is renamed or removed, the registry holds no descriptor: the
// process's open files are those it had before, named and unnamed scratch files alike.
TEST(ScratchFiles, NoDescriptorOutlivesTheLastScratchFile)
{
    const auto open_descriptors = [] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& fd :
             std::filesystem::directory_iterator("/proc/self/fd")) {
            count++;
        }
        return count;
    };
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed where the file system allows");
        UseNamedScratchFiles(named);
        const std::string dir = TempDirForTest();
        const size_t before = open_descriptors();
        char kept[kLongPathBytes];
        char dropped[kLongPathBytes];
        const int kept_descriptor = MakeScratchFile((dir + "out.wav").c_str(), ".tavrin-", kept);
        const int dropped_descriptor =
            MakeScratchFile((dir + "out.wav").c_str(), ".xfade-", dropped);
        ASSERT_GE(kept_descriptor, 0);
        ASSERT_GE(dropped_descriptor, 0);
        close(kept_descriptor);
        close(dropped_descriptor);
        RemoveScratchFile(dropped);
        ASSERT_TRUE(RenameScratchFile(kept, (dir + "out.wav").c_str()));
        EXPECT_EQ(open_descriptors(), before);
        UseNamedScratchFiles(false);
    }
}

// A leftover of an ended run is removed by the next run's first scratch file in its
// directory, with a note naming it; nothing that is not provably one is touched.
TEST(ScratchFiles, NamedFallbackSweepsOnlyLeftoversOfEndedRuns)
{
    NamedScratchFiles named;
    const std::string dir = TempDirForTest();
    const std::string ended = std::to_string(EndedProcess());
    const std::string alive = std::to_string(getppid());
    const std::vector<std::string> leftovers = {
        "out.wav.tavrin-" + ended + "-0",  // a destination, its header written
        "pic.svg.tavrin-" + ended + "-1",  // a picture
        ".tavrin-" + ended + "-2",         // a short name, still empty
        "out.wav.xfade-" + ended + "-3",   // a crossfade, killed in its first bytes
        "tavrin-dry-run." + ended + "-4",  // a rehearsal
    };
    WriteText(dir + leftovers[0], "RIFF....WAVE");
    WriteText(dir + leftovers[1], "<?xml version");
    WriteText(dir + leftovers[2], "");
    WriteText(dir + leftovers[3], "RI");
    WriteText(dir + leftovers[4], "RF64");
    const std::vector<std::string> kept = {
        "live.wav.tavrin-" + alive + "-0",    // its run goes on
        "photo.convert-" + ended + "-12",     // not begun as the tool's files are
        "song.wav",                           // not a scratch name
        "linked.wav.tavrin-" + ended + "-0",  // a second link
        "held.wav.xfade-" + ended + "-0",     // locked: in use by a run elsewhere
    };
    WriteText(dir + kept[0], "RIFF");
    WriteText(dir + kept[1], "\xFF\xD8\xFF\xE0");
    WriteText(dir + kept[2], "RIFF");
    WriteText(dir + kept[3], "RIFF");
    ASSERT_EQ(link((dir + kept[3]).c_str(), (dir + "song-link").c_str()), 0);
    WriteText(dir + kept[4], "RIFF");
    const int held = open((dir + kept[4]).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(symlink("song.wav", (dir + "link.wav.tavrin-" + ended + "-0").c_str()), 0);
    std::vector<std::string> expected = kept;
    expected.push_back("song-link");
    expected.push_back("link.wav.tavrin-" + ended + "-0");

    testing::internal::CaptureStderr();
    char path[kLongPathBytes];
    const int descriptor = MakeScratchFile((dir + "out.wav").c_str(), ".tavrin-", path);
    const std::string notes = testing::internal::GetCapturedStderr();
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    close(held);
    expected.push_back(std::string(path).substr(dir.size()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir), expected);
    for (const std::string& leftover : leftovers) {
        EXPECT_NE(notes.find("tavrin: note: removed " + dir + leftover +
                             ", a scratch file left by a run that has ended\n"),
                  std::string::npos)
            << notes;
    }
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 5) << notes;
    RemoveScratchFiles();
}

// The deepest directory of `depth` names of `name_bytes` bytes each under `base`, made one
// step at a time: the whole path may be longer than a path the kernel takes.
void MakeDeepDirectory(const std::string& base, int depth, size_t name_bytes)
{
    int at = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(name_bytes, 'd');
    for (int k = 0; k < depth && at >= 0; k++) {
        ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    close(at);
}

// Removes what MakeDeepDirectory made, and the files in it, one step at a time.
void RemoveDeepDirectory(int at, const char* name)
{
    const int inner = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner < 0) {
        unlinkat(at, name, 0);
        return;
    }
    DIR* entries = fdopendir(dup(inner));
    std::vector<std::string> names;
    for (const dirent* entry = entries != nullptr ? readdir(entries) : nullptr; entry != nullptr;
         entry = readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    if (entries != nullptr) {
        closedir(entries);
    }
    for (const std::string& inside : names) {
        RemoveDeepDirectory(inner, inside.c_str());
    }
    close(inner);
    unlinkat(at, name, AT_REMOVEDIR);
}

// A path relative to a directory, exactly kMaxPathBytes long: 20 directories of 200 bytes
// and a file name that fills the rest (`ending` last).
constexpr int kDeepLevels = 20;
constexpr size_t kDeepNameBytes = 200;
std::string LongestPath(const std::string& ending)
{
    std::string path;
    for (int k = 0; k < kDeepLevels; k++) {
        path += std::string(kDeepNameBytes, 'd') + "/";
    }
    return path + std::string(kMaxPathBytes - path.size() - ending.size(), 'o') + ending;
}

// Destination and picture names as long as a path can be are written, with no file but
// them left (the scratch names would not have fitted beside them).
TEST(ScratchLongNames, DestinationAndPictureOfTheLongestNamesAreWritten)
{
    const std::string dir = TempDirForTest();
    MakeDeepDirectory(dir, kDeepLevels, kDeepNameBytes);
    const std::string dest = LongestPath(".wav");
    const std::string picture = LongestPath(".svg");
    ASSERT_EQ(dest.size(), static_cast<size_t>(kMaxPathBytes));
    const std::vector<int32_t> values = Pattern(50, 1, 16, 3);
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(values)));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\ndest\t" + dest + "\n");

    const ToolRun run = RunTool(dir, "--svg " + picture + " task.txt");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("Cannot"), std::string::npos) << run.out;
    // The deepest directory holds the two files, under their names, and nothing else.
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir((dir + dest.substr(0, dest.rfind('/'))).c_str()), 0);
    const std::string dest_name = dest.substr(dest.rfind('/') + 1);
    const std::string picture_name = picture.substr(picture.rfind('/') + 1);
    EXPECT_EQ(ListDir("."), (std::vector<std::string>{picture_name, dest_name}));
    EXPECT_EQ(ReadAll(dest_name), MakeWav(8000, 16, 1, Pcm16(values)));
    EXPECT_EQ(ReadText(picture_name).rfind("<?xml", 0), 0u);
    ASSERT_EQ(fchdir(cwd), 0);
    close(cwd);
    RemoveDeepDirectory(AT_FDCWD, (dir + std::string(kDeepNameBytes, 'd')).c_str());
}

// The named scheme at the limit: the scratch file takes a short name in the target's
// directory, opens by a path that fits, and is renamed over the target.
TEST(ScratchLongNames, NamedFallbackTakesAShortName)
{
    NamedScratchFiles named;
    const std::string dir = TempDirForTest();
    MakeDeepDirectory(dir, kDeepLevels, kDeepNameBytes);
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string target = LongestPath(".wav");
    char path[kLongPathBytes];
    const int descriptor = MakeScratchFile(target.c_str(), ".tavrin-", path);
    EXPECT_GE(descriptor, 0);
    if (descriptor >= 0) {
        ASSERT_EQ(write(descriptor, "RIFF", 4), 4);
        close(descriptor);
        EXPECT_EQ(ReadText(path), "RIFF");
        const std::string deepest = target.substr(0, target.rfind('/') + 1);
        const std::vector<std::string> names = ListDir(deepest.substr(0, deepest.size() - 1));
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind(".tavrin-" + std::to_string(getpid()) + "-", 0), 0u);
        EXPECT_TRUE(RenameScratchFile(path, target.c_str()));
        EXPECT_EQ(ReadText(target), "RIFF");
    }
    RemoveScratchFiles();
    ASSERT_EQ(fchdir(cwd), 0);
    close(cwd);
    RemoveDeepDirectory(AT_FDCWD, (dir + std::string(kDeepNameBytes, 'd')).c_str());
}

// A fresh directory on a tmpfs (/dev/shm, or the test's temporary directory if it is one),
// ending in '/'; "" when there is none to write.
std::string TmpfsDirForTest()
{
    for (const std::string& place : {std::string("/dev/shm/"), testing::TempDir()}) {
        struct statfs info = {};
        if (statfs(place.c_str(), &info) != 0 ||
            static_cast<uint32_t>(static_cast<unsigned long>(info.f_type)) != kTmpfsMagic) {
            continue;
        }
        std::string pattern = place + "tavrin_scratch_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            return pattern + "/";
        }
    }
    return "";
}

// The tool started in `dir` with `args`, as a shell would start it, TMPDIR set to `tmp`,
// its output thrown away.
pid_t StartTool(const std::string& dir, const std::vector<std::string>& args,
                const std::string& tmp)
{
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir.c_str()) != 0 || setenv("TMPDIR", tmp.c_str(), 1) != 0) {
            _exit(126);
        }
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(TOOL_PATH)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(TOOL_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// Runs the tool to its end; how long it took.
std::chrono::microseconds TimedRun(const std::string& dir, const std::vector<std::string>& args,
                                   const std::string& tmp)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartTool(dir, args, tmp);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// SIGKILL, which no cleanup can catch, at random moments of a run with a wide crossfade (its
// own scratch file), a level and a picture, and of its dry run: on a tmpfs, which makes
// files without a name, no run leaves a file, and the destination and the picture are the
// old ones or the complete new ones.
TEST(ScratchKilled, SigkillAtRandomMomentsLeavesNoFile)
{
    const std::string dir = TmpfsDirForTest();
    if (dir.empty()) {
        GTEST_SKIP() << "no tmpfs to write";
    }
    const std::string tmp = dir + "tmp/";
    std::filesystem::create_directory(tmp);
    const int64_t half = 1000000;  // samples at 8 kHz: the crossfade's window is 250000 wide
    Bytes bed = MakeWav(8000, 16, 1, {});
    const int64_t data_bytes = (2 * half + 1000) * 2;
    for (int i = 0; i < 4; i++) {
        bed[static_cast<size_t>(4 + i)] = static_cast<uint8_t>((data_bytes + 36) >> (8 * i));
        bed[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(data_bytes >> (8 * i));
    }
    WriteAll(dir + "long.wav", bed);
    ASSERT_EQ(truncate((dir + "long.wav").c_str(), static_cast<off_t>(44 + data_bytes)), 0);
    WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(Pattern(3000, 1, 16, 5))));
    WriteText(dir + "task.txt", "using_samples\nsrc\tlong.wav\nxin\t" + std::to_string(half) +
                                    "\nxout\t" + std::to_string(half + 1000) + "\nins\t" +
                                    std::to_string(half) + "\nxf\t250000\t1\nsrc\tb.wav\n" +
                                    "lvl\t-3\nins\t1002000\ndest\tout.wav\n");
    const Bytes old_render = MakeWav(8000, 16, 1, Pcm16({7, -7, 7}));
    const std::string old_picture = "<?xml version=\"1.0\"?><svg/>";
    const std::vector<std::string> run_args = {"--svg", "pic.svg", "task.txt"};
    const std::chrono::microseconds took = TimedRun(dir, run_args, tmp);
    const Bytes new_render = ReadAll(dir + "out.wav");
    const std::string new_picture = ReadText(dir + "pic.svg");
    const std::vector<std::string> names = {"b.wav",   "long.wav", "out.wav",
                                            "pic.svg", "task.txt", "tmp"};
    ASSERT_EQ(ListDir(dir), names);

    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, took.count() * 5 / 4);
    const std::vector<std::string> dry_args = {"-n", "task.txt"};
    for (int k = 0; k < 16; k++) {
        const bool dry = k % 4 == 3;
        WriteAll(dir + "out.wav", old_render);
        WriteText(dir + "pic.svg", old_picture);
        const int64_t wait_us = moment(random);
        SCOPED_TRACE((dry ? "dry run killed after " : "run killed after ") +
                     std::to_string(wait_us) + " us");
        const pid_t pid = StartTool(dir, dry ? dry_args : run_args, tmp);
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        // The finished file is linked to a short name and renamed over its target at once:
        // a kill between the two leaves it whole under that name, for the next run's sweep
        // (NamedFallbackSweepsOnlyLeftoversOfEndedRuns). Nothing else may stay.
        std::vector<std::string> found = ListDir(dir);
        for (const std::string& name : found) {
            int process = 0;
            if (!dry && name.rfind(".tavrin-", 0) == 0 && IsScratchName(name.c_str(), &process)) {
                const std::string text = ReadText(dir + name);
                EXPECT_TRUE(ReadAll(dir + name) == new_render || text == new_picture) << name;
                std::filesystem::remove(dir + name);
            }
        }
        EXPECT_EQ(ListDir(dir), names);
        EXPECT_EQ(ListDir(tmp), std::vector<std::string>{});
        const Bytes dest = ReadAll(dir + "out.wav");
        EXPECT_TRUE(dest == old_render || (!dry && dest == new_render));
        const std::string picture = ReadText(dir + "pic.svg");
        EXPECT_TRUE(picture == old_picture || (!dry && picture == new_picture));
    }
    std::filesystem::remove_all(dir);
}

// A leftover of an ended run beside the destination: the next run removes it with a note,
// and its own output is as ever.
TEST(ScratchKilled, NextRunRemovesALeftoverWithANote)
{
    const std::string dir = TempDirForTest();
    const std::vector<int32_t> values = Pattern(20, 1, 16, 9);
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(values)));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\ndest\tout.wav\n");
    const std::string leftover = "out.wav.tavrin-" + std::to_string(EndedProcess()) + "-0";
    WriteAll(dir + leftover, MakeWav(8000, 16, 1, Pcm16({1, 2, 3})));

    const ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, 20) +
                           ReportBuilt("out.wav", 20, 16, 1, 8000));
    EXPECT_EQ(run.err, "tavrin: note: removed " + leftover +
                           ", a scratch file left by a run that has ended\n");
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"a.wav", "out.wav", "task.txt"}));
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(8000, 16, 1, Pcm16(values)));
}

}  // namespace
