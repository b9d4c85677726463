// Where the picture (--svg) goes: never over the destination, the task file or a source,
// however its path is spelled; "--svg -" on standard output; a pipe or a character device
// as a stream; a directory or a pipe nobody reads refused with the system's reason; and the
// command line's edges around --svg.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "fixtures.h"

namespace
{

constexpr int32_t kRate = 8000;
constexpr const char* kTask = "src\ta.wav\nxout\t0.5\ndest\tout.wav\n";
constexpr const char* kDestLine = "tavrin: error: task.txt:3: ";  // where a picture failure points

// A source of 8000 distinct samples (8 kHz mono 16-bit), the task above, a directory "sub"
// and a link "link" to it.
void WriteRun(const std::string& dir, const std::string& task = kTask)
{
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(Pattern(8000, 1, 16, 3))));
    WriteText(dir + "task.txt", task);
    ASSERT_EQ(mkdir((dir + "sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("sub", (dir + "link").c_str()), 0);
}

// An old destination whose bytes a refused run must keep.
Bytes OldDestination()
{
    return MakeWav(kRate, 16, 1, Pcm16(Pattern(100, 1, 16, 11)));
}

// `text` with every "{dir}" replaced by the test's directory (which ends in '/').
std::string WithDir(std::string text, const std::string& dir)
{
    const std::string mark = "{dir}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), dir);
        at += dir.size();
    }
    return text;
}

// The picture and the destination of a plain run of `args` (with "--svg picture.svg") in a
// directory of its own, to compare a streamed picture with.
struct Reference {
    std::string svg;
    Bytes dest;
};
Reference ReferenceRun(const std::string& args)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    const ToolRun run = RunTool(dir, args + " --svg picture.svg task.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    return {ReadText(dir + "picture.svg"),
            FileExists(dir + "out.wav") ? ReadAll(dir + "out.wav") : Bytes{}};
}

// ---------------------------------------------------------------------------------------
// The picture is never another file of the run, under any spelling, whether or not the
// destination exists yet: status 1 before anything is written.

struct SpellingCase {
    const char* name;
    const char* dest;   // as the task names it
    const char* svg;    // the picture as the command line names it; {dir}: the test's directory
    const char* clash;  // how the refusal ends
};
const SpellingCase kSpellingCases[] = {
    {"DotSlash", "out.wav", "./out.wav", "is also the destination"},
    {"Absolute", "out.wav", "{dir}out.wav", "is also the destination"},
    {"ThroughParent", "out.wav", "sub/../out.wav", "is also the destination"},
    {"DoubledSlash", "out.wav", ".//out.wav", "is also the destination"},
    {"ThroughLinkedDirectory", "sub/out.wav", "link/out.wav", "is also the destination"},
    {"DestinationSpelledWithDot", "./out.wav", "out.wav", "is also the destination"},
    {"SourceThroughParent", "out.wav", "sub/../a.wav", "is also read by the run"},
    {"TaskFileThroughLink", "out.wav", "link/../task.txt", "is also read by the run"},
};
// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const SpellingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PictureSpelling : public testing::TestWithParam<SpellingCase>
{
};

TEST_P(PictureSpelling, IsRefusedBeforeAnythingIsWritten)
{
    const SpellingCase& c = GetParam();
    const std::string dir = TempDirForTest();
    WriteRun(dir, std::string("src\ta.wav\nxout\t0.5\ndest\t") + c.dest + "\n");
    const std::string svg = WithDir(c.svg, dir);
    const std::string line = "SVG file " + svg + " " + c.clash;
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "with a destination" : "without a destination");
        if (existed) {
            WriteAll(dir + c.dest, OldDestination());
        }
        const DirContents before = Contents(dir);
        for (const std::string& args : {"--svg " + svg + " task.txt", "--svg=" + svg + " -n"}) {
            SCOPED_TRACE(args);
            const ToolRun run = RunTool(dir, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "\nRead 1 entries in task file\n\n" + line + "\n");
            EXPECT_EQ(run.err, kDestLine + line + "\n");  // no system reason: none failed
            ExpectOnlyWritten(dir, before, {});           // old destination, no scratch file
        }
    }
}
INSTANTIATE_TEST_SUITE_P(PicturePath, PictureSpelling, testing::ValuesIn(kSpellingCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The comparison itself: by the file where both exist (a hard link is the same file), by
// directory and name where they do not; names that only look alike are different files.
TEST(PicturePath, SameDestinationComparesFilesAndNamesNotSpellings)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    ASSERT_EQ(link((dir + "a.wav").c_str(), (dir + "hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("new.wav", (dir + "dangling").c_str()), 0);
    WriteText(dir + "sub/a.wav", "another file");
    struct Case {
        const char* path;
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"a.wav", "./sub/../a.wav", true},
        {"a.wav", "hard.wav", true},
        {"new.wav", "link/..//new.wav", true},
        {"dangling", "new.wav", true},  // writing through the link writes new.wav
        {"new.wav", "sub/new.wav", false},
        {"a.wav", "sub/a.wav", false},
        {"new.wav", "new.svg", false},
        {"sub/", "sub/", true},  // one existing directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " and " + c.other);
        errno = EDOM;
        EXPECT_EQ(SameDestination((dir + c.path).c_str(), (dir + c.other).c_str()), c.same);
        EXPECT_EQ(SameDestination((dir + c.other).c_str(), (dir + c.path).c_str()), c.same);
        EXPECT_EQ(errno, EDOM);  // a missing file is an answer, not a failure to report
    }
}

// ---------------------------------------------------------------------------------------
// A path that is no regular file: a directory, and a pipe nobody reads, are refused before
// the build with the system's reason; /dev/full takes the picture and says why it could not
// be written (the destination is in place by then); a pipe with a reader takes it whole.

TEST(PicturePath, NonRegularPictureGetsTheSystemsReason)
{
    struct Case {
        const char* name;
        const char* svg;
        const char* failure;  // the line on standard output
        const char* reason;
        bool dest_written;
    };
    const Case cases[] = {
        {"ADirectory", "sub", "Cannot open file sub", "Is a directory", false},
        {"APipeWithoutReader", "pipe", "Cannot open file pipe", "No such device or address", false},
        {"AFullDevice", "/dev/full", "Cannot write file /dev/full", "No space left on device",
         true},
    };
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
    const Reference plain = ReferenceRun("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir + "out.wav", OldDestination());
        const DirContents before = Contents(dir);
        const ToolRun run = RunTool(dir, std::string("--svg ") + c.svg + " task.txt");
        EXPECT_EQ(run.status, 2);
        const std::string failure = std::string(c.failure) + "\n";
        ASSERT_GE(run.out.size(), failure.size());
        EXPECT_EQ(run.out.substr(run.out.size() - failure.size()), failure);
        EXPECT_EQ(run.err, std::string(kDestLine) + c.failure + ": " + c.reason + "\n");
        if (c.dest_written) {
            ExpectOnlyWritten(dir, before, {"out.wav"});
            EXPECT_EQ(ReadAll(dir + "out.wav"), plain.dest);
        } else {
            ExpectOnlyWritten(dir, before, {});
        }
    }
}

TEST(PicturePath, APipeWithAReaderTakesThePictureWhole)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    const Reference plain = ReferenceRun("");
    // Descriptor 3 is the pipe this test reads; the progress text goes to the null device.
    const ToolRun run = RunShell(dir, QuotedTool() + " --svg /dev/fd/3 task.txt 3>&1 >/dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, plain.svg);
    EXPECT_EQ(ReadAll(dir + "out.wav"), plain.dest);
}

// ---------------------------------------------------------------------------------------
// "--svg -": the picture on standard output in place of the progress text; --quiet leaves
// standard output empty; --json, which would share it, is refused; a failure prints nothing
// there.

TEST(PictureCommandLine, SvgDashWritesThePictureToStandardOutput)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    const Reference plain = ReferenceRun("");
    const Reference dry = ReferenceRun("-n");
    struct Case {
        const char* args;
        int status;
        std::string out;
        Bytes dest;  // empty: none written
    };
    const Case cases[] = {
        {"--svg - task.txt", 0, plain.svg, plain.dest},
        {"task.txt -n --svg=-", 0, dry.svg, {}},
        {"-q --svg - task.txt", 0, "", plain.dest},
        {"--svg - --json task.txt",
         1,
         "Options --svg - and --json both write standard output (give --svg a file name)\n",
         {}},
        {"--svg - absent.txt", 1, "", {}},  // the failure line goes to standard error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const DirContents before = Contents(dir);
        const ToolRun run = RunTool(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.dest.empty()) {
            ExpectOnlyWritten(dir, before, {});
        } else {
            ExpectOnlyWritten(dir, before, {"out.wav"});
            EXPECT_EQ(ReadAll(dir + "out.wav"), c.dest);
            std::remove((dir + "out.wav").c_str());
        }
    }
}

// An option where --svg expects its file is the name forgotten: refused, no file of that
// name written.
TEST(PictureCommandLine, AnOptionAfterSvgIsRefused)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    const DirContents before = Contents(dir);
    for (const char* option : {"--json", "-n", "--"}) {
        SCOPED_TRACE(option);
        const ToolRun run = RunTool(dir, std::string("--svg ") + option + " task.txt");
        const std::string line = std::string("Option --svg needs a file name, not the option ") +
                                 option + " (a file of that name: --svg ./" + option + ")\n";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, line);
        EXPECT_EQ(run.err, "tavrin: error: " + line);
        ExpectOnlyWritten(dir, before, {});
    }
}

// A second --svg: the last one is drawn, with a warning naming both; --strict refuses it.
TEST(PictureCommandLine, ASecondSvgIsWarnedOfAndTheLastIsDrawn)
{
    const std::string dir = TempDirForTest();
    WriteRun(dir);
    const Reference plain = ReferenceRun("");
    const std::string warning =
        "--svg \"first.svg\" is replaced by --svg \"last.svg\" (a run draws one picture)\n";
    const DirContents before = Contents(dir);
    const ToolRun strict = RunTool(dir, "--strict --svg first.svg task.txt --svg=last.svg");
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "tavrin: error: " + warning + "tavrin: error: warnings are errors under --strict\n");
    ExpectOnlyWritten(dir, before, {});
    const ToolRun run = RunTool(dir, "--svg first.svg task.txt --svg=last.svg");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tavrin: warning: " + warning);
    ExpectOnlyWritten(dir, before, {"out.wav", "last.svg"});
    EXPECT_EQ(ReadText(dir + "last.svg"), plain.svg);
}

}  // namespace
