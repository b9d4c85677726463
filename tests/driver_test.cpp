// Driver: command line and help, the timeline's arithmetic and refusals, the write order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fixtures.h"

namespace
{

// Tests the command-line front end by running the built tool in new directories, and tests the
// planner in-process. Tool runs cover help words, options, task paths, standard input, the dry run
// and the quiet run, judged by output, standard error, status and which files changed. Planner
// cases fill an EditTable through Load from short Row lists, run ResolveRegions, FindOrder and
// PlaceEntries through Plan, and compare read ranges, insert samples, write order and destination
// length; refusals end the process with kExitPlan and so run as death tests. kHelpText is what the
// help words print, apart from --help's own text.
const char kHelpText[] =
    "\nTavrin version 2.21 (2f)\n"
    "\nHelp...\n"
    "You may run the program with an argument specifying the controlling text file.\n"
    "Otherwise, the program will look for task.txt.\n"
    "\nCommands (placed at the start of a line):\n"
    "\t'src' to specify a source file.\n"
    "\t'xin' to set source file copy start. Omitting assumes 0.\n"
    "\t'xout' to set source file copy stop. Omitting assumes end of file\n"
    "\t'trim' to modify xout.\n"
    "\t'ins' to set the insert point in the destination file.\n"
    "\tOmitting 'ins' assumes the current edit will be appended to previous.\n"
    "\t'lvl' to set the volume level of source.  Omitting sets it to 0 dB.\n"
    "\t'dest' to specify the destination file.\n"
    "\nAfter a command use a tab and then enter a value in seconds or a filename\n"
    "as appropriate.\n"
    "\nIf you prefer to enter sample values, type using_samples on the first line\n"
    "of the task file.\n"
    "\nOperation:\n"
    "\nxin, xout, trim and ins commands are placed on lines below the src command.\n"
    "\nOnly one dest command is needed per text file.\n"
    "\nEntries get re-sorted by insert values and earliest get written first.\n"
    "New edits overwrite overhanging previous edits.\n"
    "\nAll source tracks must be of the same bits, samplerate, and channels.\n"
    "Supported are 16 or 24 bits, 1 or 2 channels, and .wav files only.\n"
    "The destination track will match the source track specifications.\n"
    "\nCrossfades are added with the command 'xf' followed by a tab\n"
    "and the width in milliseconds, followed by a tab and a type 1, 2, or 3.\n"
    "\nType 1 achieves an equal mix of both tracks at the splice point.\n"
    "\nType 2 achieves an equal mix without power compensation\n"
    "\nWith type 3, the decay of the file to the left of the splice is slow\n"
    "at first and then more rapid with time.\n"
    "\nWith type 4, the decay is fast at first and then slower with time\n"
    "\nExample: A 200 msec type 1 crossfade:\n"
    "xf    200     1\n\n";

TEST(DriverCommandLine, HelpWordsPrintTheHelpTextAndEndWithStatus1)
{
    std::string dir = TempDirForTest();
    // The task names a missing source, so a run that read it would fail; the help text and an
    // unchanged directory show it was never read.
    WriteText(dir + "task.txt", "src\tmissing.wav\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    // -h counts wherever it stands, even after the task path, and "help" counts as the first word;
    // each prints the text and ends with kExitPlan, not kExitDone.
    for (const char* args : {"help", "-h", "help task.txt", "-h extra words", "--strict help",
                             "-n -h", "task.txt -h"}) {
        SCOPED_TRACE(args);
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.out, kHelpText);
        EXPECT_EQ(run.status, kExitPlan);
        ExpectOnlyWritten(dir, before, {});
    }
}

// Words that are no option, and everything after "--", name the task file.
TEST(DriverCommandLine, OtherWordsAreTaskPaths)
{
    std::string dir = TempDirForTest();
    struct Word {
        const char* args;
        const char* path;
    };
    // Help words match only exactly and in lower case, and "--" turns even option-like words into
    // paths; the empty directory makes each run report its path as not found.
    for (const Word& w :
         {Word{"HELP", "HELP"}, Word{"'help '", "help "}, Word{"''", ""}, Word{"-- help", "help"},
          Word{"-- -H", "-H"}, Word{"-- --help", "--help"}, Word{"--strict -- -q", "-q"}}) {
        SCOPED_TRACE(w.args);
        ToolRun run = RunTool(dir, w.args);
        EXPECT_EQ(run.out,
                  "Cannot find file " + std::string(w.path) + " that holds your instructions\n");
        EXPECT_EQ(run.status, kExitPlan);
        ExpectOnlyWritten(dir, {}, {});
    }
}

// --help prints the product's own help (tests/task_forms_test.cpp reads its contents).
TEST(DriverCommandLine, DoubleDashHelpPrintsTheHelpTextWithStatus0)
{
    std::string dir = TempDirForTest();
    // The first 14 bytes are "Usage: tavrin "; the rest is compared run against run.
    const std::string help = RunTool(dir, "--help").out;
    EXPECT_EQ(help.substr(0, 14), "Usage: tavrin ");
    // --help wins over a task path on either side and over -q, and ends with kExitDone, unlike the
    // help words.
    for (const char* args : {"--help", "--help task.txt", "task.txt --help", "-q --help"}) {
        SCOPED_TRACE(args);
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.out, help);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, kExitDone);
        ExpectOnlyWritten(dir, {}, {});
    }
}

TEST(DriverCommandLine, VersionPrintsOneLineWithStatus0)
{
    std::string dir = TempDirForTest();
    ToolRun run = RunTool(dir, "--version");
    EXPECT_EQ(run.out, "Tavrin version 2.21 (2f)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kExitDone);
    ExpectOnlyWritten(dir, {}, {});
}

TEST(DriverCommandLine, UnknownOptionsAreRefused)
{
    std::string dir = TempDirForTest();
    WriteText(dir + "task.txt", "dest\tout.wav\n");
    const DirContents before = Contents(dir);
    // Short options are not combined (-nq), options take no values (--strict=yes), and a word
    // starting with a dash that is no option is refused, -task.txt included.
    for (const char* option : {"-H", "-v", "-nq", "--dryrun", "--strict=yes", "-task.txt"}) {
        SCOPED_TRACE(option);
        std::string line =
            "Unknown option " + std::string(option) + " (tavrin --help lists the options)\n";
        ToolRun run = RunTool(dir, std::string(option) + " task.txt");
        EXPECT_EQ(run.out, line);
        // The refusal goes to both streams, with the error prefix on standard error.
        EXPECT_EQ(run.err, "tavrin: error: " + line);
        EXPECT_EQ(run.status, kExitPlan);
        // Under -q the refusal itself goes to standard error.
        ToolRun quiet = RunTool(dir, "-q " + std::string(option) + " task.txt");
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "tavrin: error: " + line);
        EXPECT_EQ(quiet.status, kExitPlan);
        ExpectOnlyWritten(dir, before, {});
    }
}

// A task file whose name begins with "-" is named after "--", or with its directory.
TEST(DriverCommandLine, DoubleDashEndsTheOptions)
{
    std::string dir = TempDirForTest();
    WriteText(dir + "-n.txt", "dest\tout.wav\n");
    for (const char* args : {"-- -n.txt", "./-n.txt", "-q -- -n.txt"}) {
        SCOPED_TRACE(args);
        std::error_code ignored;
        // Removing out.wav first lets each run's write show as new against the snapshot.
        std::filesystem::remove(dir + "out.wav", ignored);
        const DirContents before = Contents(dir);
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.status, kExitDone);
        ExpectOnlyWritten(dir, before, {"out.wav"});
    }
}

TEST(DriverCommandLine, ArgumentsAfterTheTaskPathAreIgnoredWithAWarning)
{
    std::string dir = TempDirForTest();
    WriteText(dir + "task.txt", "dest\tout.wav\n");
    const std::string no_src =
        "tavrin: warning: task.txt: the task has no \"src\" entry; the destination gets no "
        "audio\n";
    // Every word after the task path, "help" too, gets its own warning in order, ahead of the
    // task's own warning; the run still reads the task.
    ToolRun run = RunTool(dir, "task.txt other.txt help");
    // 31 bytes reach the "B" of the Built report, so no entry was read and the report follows at
    // once.
    EXPECT_EQ(run.out.substr(0, 31), "\nRead 0 entries in task file\n\nB");
    EXPECT_EQ(run.err,
              "tavrin: warning: \"other.txt\" after the task path is ignored (a run reads one "
              "task)\n"
              "tavrin: warning: \"help\" after the task path is ignored (a run reads one task)\n" +
                  no_src);
    EXPECT_EQ(run.status, kExitDone);

    // Under --strict the first of them ends the run before the task is read.
    WriteText(dir + "task.txt", "src\tmissing.wav\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    // --strict after the stray words still counts, and the first stray word ends the run.
    ToolRun strict = RunTool(dir, "task.txt other.txt --strict");
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err,
              "tavrin: error: \"other.txt\" after the task path is ignored (a run reads one "
              "task)\n"
              "tavrin: error: warnings are errors under --strict\n");
    EXPECT_EQ(strict.status, kExitPlan);
    ExpectOnlyWritten(dir, before, {});
}

// "-" reads the task from standard input, under the same size limit as a file.
TEST(DriverCommandLine, DashReadsTheTaskFromStandardInput)
{
    std::string dir = TempDirForTest();
    // A four-sample source keeps the run short; its output file is the reference the
    // standard-input runs must match byte for byte.
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16({1, 2, 3, 4})));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nlvl\t-6\ndest\tout.wav\n");
    ToolRun from_file = RunTool(dir, "task.txt");
    ASSERT_EQ(from_file.status, kExitDone);
    const std::vector<uint8_t> written = ReadAll(dir + "out.wav");
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::filesystem::remove(dir + "out.wav");
        // After "--" a lone "-" still means standard input.
        ToolRun run = RunTool(dir, quiet ? "-q -- - < task.txt" : "- < task.txt");
        EXPECT_EQ(run.out, quiet ? "" : from_file.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, kExitDone);
        EXPECT_EQ(ReadAll(dir + "out.wav"), written);
    }
    // A pipe instead of a redirected file gives the same output.
    ToolRun piped = RunShell(dir, "cat task.txt | " + QuotedTool() + " -");
    EXPECT_EQ(piped.out, from_file.out);
    EXPECT_EQ(piped.status, kExitDone);

    // 64 MiB less one byte are read, 64 MiB are too many; line feeds pad the task, streamed
    // into the pipe and never stored.
    const size_t task_bytes = ReadText(dir + "task.txt").size();
    // The padding is the total less the task's own bytes, so the stream is exactly total_bytes
    // long; yes '' prints endless line feeds and head -c cuts them to that count.
    const auto piped_of = [&](size_t total_bytes) {
        return "{ cat task.txt; yes '' | head -c " + std::to_string(total_bytes - task_bytes) +
               "; } | " + QuotedTool() + " -";
    };
    EXPECT_EQ(RunShell(dir, piped_of(67108863)).status, kExitDone);
    const DirContents before = Contents(dir);
    ToolRun too_long = RunShell(dir, piped_of(67108864));
    // The refusal names the path as "-" on standard output and the place as <stdin> on standard
    // error.
    EXPECT_EQ(too_long.out, "Task file - is longer than 67108863 bytes\n");
    EXPECT_EQ(too_long.err, "tavrin: error: <stdin>: Task file - is longer than 67108863 bytes\n");
    EXPECT_EQ(too_long.status, kExitPlan);
    ExpectOnlyWritten(dir, before, {});
}

// -n prints what a run prints (warnings included) and leaves the directory as it was, with
// or without an earlier destination; -q prints nothing on standard output and writes what a
// run writes.
TEST(DriverCommandLine, DryRunAndQuietRunMatchARealRun)
{
    // A sawtooth from -10000 up to 9900 in steps of 100, 200 samples a period, 3000 samples long;
    // b.wav gets it reversed so the two sources differ.
    const std::vector<int32_t> tone = [] {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < 3000; i++) {
            values.push_back((i % 200) * 100 - 10000);
        }
        return values;
    }();
    const char* tasks[] = {
        // Samples: a level, an overlap, a crossfade without lead-in, one into silence, one made.
        "using_samples\nsrc\ta.wav\nxout\t2000\nsrc\tb.wav\nlvl\t-6\nxf\t10\t1\n"
        "src\tb.wav\nxin\t1000\nins\t500\nxf\t20\t3\nsrc\ta.wav\nxin\t500\nxf\t5\t2\n"
        "src\ta.wav\nins\t10\nxf\t5\t4\ndest\tout.wav\n",
        // Seconds: a cut region, an append after it, a crossfade across the gap.
        "src\ta.wav\nxin\t0.1\nxout\t0.5\nsrc\tb.wav\nxin\t0.2\nxf\t10\t2\nlvl\t3\n"
        "dest\tout.wav\n",
        // An overlap crossfade whose outgoing region runs 30 samples past its source's end.
        "using_samples\nsrc\ta.wav\nxin\t2000\nxout\t2990\nsrc\tb.wav\nxin\t1000\n"
        "xf\t10\t2\toverlap\ndest\tout.wav\n",
        // No entries.
        "dest\tout.wav\n",
    };
    for (const char* task : tasks) {
        SCOPED_TRACE(task);
        std::string dir = TempDirForTest();
        WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(tone)));
        WriteAll(dir + "b.wav",
                 MakeWav(8000, 16, 1, Pcm16(std::vector<int32_t>(tone.rbegin(), tone.rend()))));
        WriteText(dir + "task.txt", task);
        DirContents before = Contents(dir);
        // The dry run goes first, on a directory with no destination, then again over an "old"
        // one; both must leave the directory as it was.
        ToolRun dry = RunTool(dir, "-n task.txt");
        EXPECT_EQ(dry.status, kExitDone);
        ExpectOnlyWritten(dir, before, {});
        WriteText(dir + "out.wav", "old");
        before = Contents(dir);
        EXPECT_EQ(RunTool(dir, "--dry-run task.txt").out, dry.out);
        ExpectOnlyWritten(dir, before, {});

        // The quiet run writes the destination; its bytes are read before the real run overwrites
        // them.
        ToolRun quiet = RunTool(dir, "-q task.txt");
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.status, kExitDone);
        const std::vector<uint8_t> quiet_written = ReadAll(dir + "out.wav");

        ToolRun real = RunTool(dir, "task.txt");
        EXPECT_EQ(real.status, kExitDone);
        // The dry run prints what the real run prints, and all three runs give the same warnings.
        EXPECT_EQ(dry.out, real.out);
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(quiet.err, real.err);
        EXPECT_EQ(quiet_written, ReadAll(dir + "out.wav"));
    }
}

TEST(DriverCommandLine, NoArgumentReadsTaskTxtAndASecondArgumentIsIgnored)
{
    std::string dir = TempDirForTest();
    // With no argument the task path is task.txt, missing here.
    ToolRun missing = RunTool(dir, "");
    EXPECT_EQ(missing.out, "Cannot find file task.txt that holds your instructions\n");
    EXPECT_EQ(missing.status, kExitPlan);

    WriteText(dir + "task.txt", "dest\tout.wav\n");
    // No arguments and a task path followed by another word both run task.txt and write out.wav.
    for (const char* args : {"", "task.txt help"}) {
        SCOPED_TRACE(args);
        const DirContents before = Contents(dir);
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.out.substr(0, 31), "\nRead 0 entries in task file\n\nB");
        EXPECT_EQ(run.status, kExitDone);
        ExpectOnlyWritten(dir, before, {"out.wav"});
    }
}

// A path of `bytes` bytes: directories of 200-byte names, then a file name.
std::string DeepPath(const std::string& dir, size_t bytes)
{
    std::string path;
    // Each directory name is 200 bytes plus a slash, added while more than 250 bytes remain, so
    // the final name has 50 to 250 bytes; for 4095 bytes that is 20 directories (4020 bytes) and a
    // 75-byte name.
    while (bytes - path.size() > 250) {
        path += std::string(200, 'd') + "/";
        std::filesystem::create_directory(dir + path);
    }
    return path + std::string(bytes - path.size(), 'a');
}

TEST(DriverCommandLine, TaskPathOf4096BytesIsRefused)
{
    std::string dir = TempDirForTest();
    std::string fits = DeepPath(dir, 4095);
    ASSERT_EQ(fits.size(), 4095u);
    // Written by a relative path: with the directory in front it is longer than a path may be.
    RunShell(dir, "printf 'dest\\tout.wav\\n' > " + fits);
    ToolRun fitting = RunTool(dir, fits);
    EXPECT_EQ(fitting.status, kExitDone);
    // The task has only a dest, so the destination is an empty 44100 Hz 16-bit stereo file.
    EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(44100, 16, 2, {}));

    std::string too_long = fits + "a";
    // One byte more is refused, even with -n after it, with only the refusal line printed.
    ToolRun run = RunTool(dir, too_long + " -n");
    EXPECT_EQ(run.out, "Task file path is longer than 4095 bytes: " + too_long + "\n");
    EXPECT_EQ(run.status, kExitPlan);
}

// A row of a planning case: the task fields and the source length it is resolved against.
struct Row {
    // Task times, read as seconds or samples as the case's in_samples says; an xout of 0 stands
    // for the source end, as XoutZeroMeansTheSourceEnd shows.
    double xin = 0.0;
    double xout = 0.0;
    double trim = 0.0;
    double ins = 0.0;  // used when `append` is false
    bool append = true;
    // Set straight into the row's source info, so no file is opened.
    int64_t source_samples = 0;
};

struct PlanCase {
    const char* name;
    bool in_samples = false;
    int32_t rate = 44100;
    std::vector<Row> rows = {};
    // Expected, per row, then the task-wide results.
    std::vector<int64_t> read_start = {}, read_end = {}, read_length = {}, insert_sample = {};
    // Row indices in the order they are expected to be written.
    std::vector<int32_t> order = {};
    int64_t dest_samples = 0;
};

void Load(EditTable& t, const PlanCase& c)
{
    // Starts from SetDefaults, then sizes rows and edit_order to the case.
    SetDefaults(t);
    t.time_in_samples = c.in_samples;
    // Stereo 16-bit at the case's rate; DestinationPast4EiB's byte count depends on this format.
    t.dest = {.sample_rate = c.rate, .channels = 2, .bits_per_sample = 16};
    t.dest_path = "out.wav";
    t.rows.resize(c.rows.size());
    t.edit_order.resize(c.rows.size());
    for (size_t i = 0; i < c.rows.size(); i++) {
        const Row& r = c.rows[i];
        // Sources are named s0.wav, s1.wav and so on by row index, which is why refusals of the
        // second row name s1.wav.
        t.rows[i].task = {.source_path = "s" + std::to_string(i) + ".wav",
                          .copy_start = r.xin,
                          .copy_stop = r.xout,
                          .trim_amount = r.trim,
                          .insert_point = r.ins,
                          .append = r.append};
        t.rows[i].source.source_samples = r.source_samples;
    }
}

void Plan(EditTable& t)
{
    // The three planning steps in this order; the cases check what they settle: read ranges, write
    // order, insert samples and destination length.
    ResolveRegions(t);
    FindOrder(t);
    PlaceEntries(t);
}

// RegionCutAtSourceEnd: xin 1 s and xout 3 s at 44100 Hz are 44100 and 132300, cut to the
// 88200-sample end. OmittedXout: the end 88200 less 0.5 s (22050) gives 66150, where the next
// append lands; 66150 + 100 = 66250. SamplesModeTruncates: xin 2.9 gives 2, and xout 7.9 with trim
// 1.9 gives 7 + 1 = 8, each truncated on its own. GroupsByHead: heads sort by insert point, 5, 5,
// 10, each followed by its appends, so row 2 lands after row 1 at 5 + 10 = 15.
const PlanCase kPlanCases[] = {
    {.name = "RegionCutAtSourceEnd",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.xin = 1, .xout = 3, .append = false, .source_samples = 88200}},
     .read_start = {44100},
     .read_end = {88200},
     .read_length = {44100},
     .insert_sample = {0},
     .order = {0},
     .dest_samples = 44100},
    {.name = "OmittedXoutWithNegativeTrimShortensAndMovesTheNextAppend",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.trim = -0.5, .source_samples = 88200}, {.source_samples = 100}},
     .read_start = {0, 0},
     .read_end = {66150, 100},
     .read_length = {66150, 100},
     .insert_sample = {0, 66150},
     .order = {0, 1},
     .dest_samples = 66250},
    {.name = "PositiveTrimAddsSamplesThenTheCutApplies",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.xout = 1, .trim = 0.25, .append = false, .source_samples = 88200}},
     .read_start = {0},
     .read_end = {55125},
     .read_length = {55125},
     .insert_sample = {0},
     .order = {0},
     .dest_samples = 55125},
    {.name = "XoutZeroMeansTheSourceEnd",
     .in_samples = true,
     .rate = 44100,
     .rows = {{.xin = 10, .source_samples = 50}},
     .read_start = {10},
     .read_end = {50},
     .read_length = {40},
     .insert_sample = {0},
     .order = {0},
     .dest_samples = 40},
    {.name = "AppendChainAddsNominalDurations",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.xout = 2, .source_samples = 441000},
              {.xin = 1, .xout = 4, .source_samples = 441000},
              {.xout = 1, .source_samples = 441000}},
     .read_start = {0, 44100, 0},
     .read_end = {88200, 176400, 44100},
     .read_length = {88200, 132300, 44100},
     .insert_sample = {0, 88200, 220500},
     .order = {0, 1, 2},
     .dest_samples = 264600},
    // 15 / 44100 s times 44100 is 14.999...: rounded, not truncated, so nothing is lost.
    {.name = "FifteenSampleSourceAppendLandsRightAfterTheFirstCopy",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.source_samples = 15}, {.source_samples = 15}},
     .read_start = {0, 0},
     .read_end = {15, 15},
     .read_length = {15, 15},
     .insert_sample = {0, 15},
     .order = {0, 1},
     .dest_samples = 30},
    // 0.7 s times 44100 is 30869.999...: every position rounds to the nearest sample.
    {.name = "SecondsRoundToTheNearestSample",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.xin = 0.7,
               .xout = 1.4,
               .trim = 0.7,
               .ins = 0.7,
               .append = false,
               .source_samples = 441000}},
     .read_start = {30870},
     .read_end = {92610},
     .read_length = {61740},
     .insert_sample = {30870},
     .order = {0},
     .dest_samples = 92610},
    // Halves round away from zero; in samples mode a value is truncated to its whole part.
    {.name = "HalfSampleRoundsAwayFromZero",
     .in_samples = false,
     .rate = 2,
     .rows = {{.xin = 0.25, .xout = 1.25, .ins = 0.75, .append = false, .source_samples = 10}},
     .read_start = {1},
     .read_end = {3},
     .read_length = {2},
     .insert_sample = {2},
     .order = {0},
     .dest_samples = 4},
    {.name = "SamplesModeTruncates",
     .in_samples = true,
     .rate = 44100,
     .rows = {{.xin = 2.9,
               .xout = 7.9,
               .trim = 1.9,
               .ins = 3.9,
               .append = false,
               .source_samples = 100}},
     .read_start = {2},
     .read_end = {8},
     .read_length = {6},
     .insert_sample = {3},
     .order = {0},
     .dest_samples = 9},
    {.name = "GroupsByHeadInsertPointTiesInTaskOrder",
     .in_samples = true,
     .rate = 48000,
     .rows = {{.xout = 10, .ins = 10, .append = false, .source_samples = 100},
              {.xout = 10, .ins = 5, .append = false, .source_samples = 100},
              {.xout = 10, .source_samples = 100},
              {.xout = 10, .ins = 5, .append = false, .source_samples = 100}},
     .read_start = {0, 0, 0, 0},
     .read_end = {10, 10, 10, 10},
     .read_length = {10, 10, 10, 10},
     .insert_sample = {10, 5, 15, 5},
     .order = {1, 2, 3, 0},
     .dest_samples = 25},
    {.name = "AppendAfterExplicitInsertFollowsItsHead",
     .in_samples = false,
     .rate = 44100,
     .rows = {{.xout = 1, .ins = 3, .append = false, .source_samples = 44100},
              {.xout = 1, .source_samples = 44100},
              {.xout = 1, .ins = 1, .append = false, .source_samples = 44100}},
     .read_start = {0, 0, 0},
     .read_end = {44100, 44100, 44100},
     .read_length = {44100, 44100, 44100},
     .insert_sample = {132300, 176400, 44100},
     .order = {2, 0, 1},
     .dest_samples = 220500},
    {.name = "LeadAppendEntryIsWrittenFirst",
     .in_samples = true,
     .rate = 44100,
     .rows = {{.source_samples = 30}, {.append = false, .source_samples = 20}},
     .read_start = {0, 0},
     .read_end = {30, 20},
     .read_length = {30, 20},
     .insert_sample = {0, 0},
     .order = {0, 1},
     .dest_samples = 30},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriverPlanTest : public testing::TestWithParam<PlanCase>
{
};

TEST_P(DriverPlanTest, ResolvesOrdersAndPlaces)
{
    const PlanCase& c = GetParam();
    // One table serves every case; Load starts it over with SetDefaults and resizes its rows.
    static EditTable t;
    Load(t, c);
    Plan(t);
    // HalfSampleRoundsAwayFromZero at 2 Hz: xin 0.25 s is 0.5 sample and rounds to 1, xout 1.25 s
    // is 2.5 and rounds to 3, ins 0.75 s is 1.5 and rounds to 2, so the destination is 2 + 2 = 4
    // samples.
    for (size_t i = 0; i < c.rows.size(); i++) {
        SCOPED_TRACE(i);
        const EditRow& row = t.rows[i];
        EXPECT_EQ(row.read_start, c.read_start[i]);
        EXPECT_EQ(row.read_end, c.read_end[i]);
        EXPECT_EQ(row.read_length, c.read_length[i]);
        EXPECT_EQ(row.insert_sample, c.insert_sample[i]);
        // AppendAfterExplicitInsertFollowsItsHead: row 2 at 1 s (44100) is written first, then row
        // 0 at 3 s (132300) and its append at 132300 + 44100 = 176400.
        EXPECT_EQ(t.edit_order[i], c.order[i]);
    }
    EXPECT_EQ(t.dest_samples, c.dest_samples);
}
INSTANTIATE_TEST_SUITE_P(Driver, DriverPlanTest, testing::ValuesIn(kPlanCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Whole sources appended one after the other (no times at all) in seconds mode: the second
// lands on the sample right after the first, whatever its length. Truncating the nominal
// duration times the rate lost the first source's last sample for about 7 % of lengths.
TEST(DriverPlan, WholeSourceAppendsLoseNoSample)
{
    const int32_t kRates[] = {44100, 48000};
    std::vector<int64_t> lengths;
    // Every length from 1 to 3000, then a few large ones, at both rates.
    for (int64_t n = 1; n <= 3000; n++) {
        lengths.push_back(n);
    }
    for (int64_t n : {44099, 44101, 48001, 1234567, 158760001}) {  // up to an hour
        lengths.push_back(n);
    }
    static EditTable t;
    for (int32_t rate : kRates) {
        for (int64_t n : lengths) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " samples");
            // Seconds mode by default: the whole first source, then 7 and 5 samples appended, so
            // the appends must land at n and n + 7 and the destination be n + 12 long.
            Load(t,
                 {.name = "appends",
                  .rate = rate,
                  .rows = {{.source_samples = n}, {.source_samples = 7}, {.source_samples = 5}}});
            Plan(t);
            // ASSERT stops at the first length that loses a sample, leaving one rate and length in
            // the trace.
            ASSERT_EQ(t.rows[1].insert_sample, n);
            ASSERT_EQ(t.rows[2].insert_sample, n + 7);
            ASSERT_EQ(t.dest_samples, n + 12);
        }
    }
}

// Planning, the dry run and the build read each row's task fields and never change them:
// after each step every row holds exactly what the reader produced. The entries need every
// value that planning settles: an omitted xout with a trim, appends after it, a crossfade that
// is made, two that the plan foretells to fail and one whose width is the stored default.
TEST(DriverPlan, PlanningAndBuildingLeaveTheTaskFieldsAsRead)
{
    const std::string dir = TempDirForTest();
    // Constant sources of 3000 samples at 8000 Hz each.
    WriteAll(dir + "a.wav", MakeWav(8000, 16, 1, Pcm16(std::vector<int32_t>(3000, 1000))));
    WriteAll(dir + "b.wav", MakeWav(8000, 16, 1, Pcm16(std::vector<int32_t>(3000, -1000))));
    WriteText(dir + "task.txt", "using_samples\n"
                                "src\ta.wav\ntrim\t-100\n"
                                "src\tb.wav\nxin\t1000\nxf\t10\t1\n"
                                "src\ta.wav\nins\t10\nxout\t500\nxf\t5\t4\n"
                                "src\tb.wav\nxin\t5\nxf\t10\t2\n"
                                "src\ta.wav\nins\tapp\nxf\t0\t3\toverlap\n"
                                "dest\tout.wav\n");
    // ReadTaskFile and the build use paths relative to dir, so the working directory is switched
    // to it here and back at the end.
    char saved_dir[kLongPathBytes];
    ASSERT_NE(getcwd(saved_dir, sizeof saved_dir), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    static TaskFile task;
    static EditTable t;
    ReadTaskFile("task.txt", task);
    // A copy of the entries as read, taken before LoadTask takes the task by move.
    const std::vector<TaskEntry> read = task.entries;
    ASSERT_EQ(read.size(), 5u);
    auto expect_as_read = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(t.rows.size(), read.size());
        for (size_t i = 0; i < read.size(); i++) {
            EXPECT_TRUE(t.rows[i].task == read[i]) << "row " << i;
        }
    };
    SetDefaults(t);
    LoadTask(t, std::move(task));
    SurveySources(t);
    Plan(t);
    expect_as_read("planned");
    // What planning settled, worked out by hand (8000 Hz, so 10 ms is 80 samples).
    EXPECT_EQ(t.rows[0].stop_time, 2900.0);  // the source's 3000 samples less the trim
    EXPECT_EQ(t.rows[1].insert_time, 2900.0);
    EXPECT_EQ(t.rows[1].xf_width_samples, 80);
    EXPECT_EQ(t.rows[1].xf_outcome, SpliceStatus::kDone);
    EXPECT_EQ(t.rows[2].xf_width_samples, 40);
    EXPECT_EQ(t.rows[2].xf_outcome, SpliceStatus::kDestination);  // 20 before sample 10
    EXPECT_EQ(t.rows[3].insert_time, 510.0);                      // 500 after the insert at 10
    EXPECT_EQ(t.rows[3].xf_outcome, SpliceStatus::kSource);       // 40 before sample 5
    EXPECT_EQ(t.rows[4].insert_time, 3505.0);                     // 2995 after 510
    EXPECT_EQ(t.rows[4].xf_width_samples, 4410);
    EXPECT_EQ(t.rows[4].xf_outcome, SpliceStatus::kSource);
    // WarnPlan and PreviewDestination make the dry run; BuildDestination then writes out.wav into
    // dir.
    WarnPlan(t);
    PreviewDestination(t);
    expect_as_read("dry run");
    BuildDestination(t);
    expect_as_read("built");
    ASSERT_EQ(chdir(saved_dir), 0);
}

// A refused plan: the row's fields (one row, or a row after a good one) and the exact line.
struct RefusalCase {
    const char* name;
    bool in_samples = false;
    // The one row a case checks; the test places it second, after a good row.
    Row row;
    // No crossfade unless a case sets one; only CrossfadeWidthTooLarge does.
    int32_t xf_type = kXfTypeNone;
    float xf_width_ms = 100.0f;
    const char* expected;
};

const double kNan = std::nan("");
const double kInf = INFINITY;

const RefusalCase kRefusals[] = {
    {.name = "XinPastSourceEnd",
     .row = {.xin = 3, .source_samples = 88200},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "XinAfterXout",
     .row = {.xin = 2, .xout = 1, .source_samples = 88200},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "TrimBackToStart",
     .in_samples = true,
     .row = {.xin = 10, .xout = 20, .trim = -10, .source_samples = 88200},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "NegativeStartPastEnd",
     .in_samples = true,
     .row = {.xin = -5, .xout = 200, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "NegativeStartInsideSource",
     .in_samples = true,
     .row = {.xin = -5, .xout = 20, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "StartAtSourceEndEndBeyond",
     .in_samples = true,
     .row = {.xin = 100, .xout = 200, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "XinNotANumber",
     .row = {.xin = kNan, .xout = 1, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "XoutInfinite",
     .row = {.xout = kInf, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "TrimTooLarge",
     .in_samples = true,
     .row = {.xout = 10, .trim = 1e19, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "TrimOverflowsTheEnd",
     .in_samples = true,
     .row = {.xout = 9e18, .trim = 9e18, .source_samples = 100},
     .expected = "Edit start/stop set incorrectly for s1.wav\n"},
    {.name = "NegativeInsert",
     .row = {.xout = 1, .ins = -1, .append = false, .source_samples = 88200},
     .expected = "Insert point set incorrectly for s1.wav\n"},
    {.name = "InsertNotANumber",
     .row = {.xout = 1, .ins = kNan, .append = false, .source_samples = 88200},
     .expected = "Insert point set incorrectly for s1.wav\n"},
    {.name = "InsertTooLarge",
     .row = {.xout = 1, .ins = 1e17, .append = false, .source_samples = 88200},
     .expected = "Insert point set incorrectly for s1.wav\n"},
    {.name = "CrossfadeWidthTooLarge",
     .row = {.xout = 1, .source_samples = 88200},
     .xf_type = 1,
     .xf_width_ms = 1e9f,
     .expected = "Crossfade width set incorrectly for s1.wav\n"},
    {.name = "DestinationPast4EiB",
     .in_samples = true,
     .row = {.xout = 10, .ins = 2.4e18, .append = false, .source_samples = 88200},
     .expected = "Destination out.wav would be larger than 4 EiB, the largest file written\n"},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriverRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(DriverRefusalTest, EndsTheRunWithStatus1)
{
    const RefusalCase& c = GetParam();
    // The good first row ends at 1 s (44100 samples), so the checked row appends after it unless
    // it sets ins.
    const PlanCase plan = {.name = c.name,
                           .in_samples = c.in_samples,
                           .rows = {{.xout = 1, .source_samples = 88200}, c.row}};
    static EditTable t;
    Load(t, plan);
    // Row has no crossfade fields, so they go onto the loaded row directly.
    t.rows[1].task.xf_type = c.xf_type;
    t.rows[1].task.xf_width_ms = c.xf_width_ms;
    // EXPECT_EXIT matches standard error only, and the refusal line is expected through
    // StdoutToStderr.
    EXPECT_EXIT(StdoutToStderr([&] { Plan(t); }), testing::ExitedWithCode(kExitPlan),
                testing::StrEq(c.expected));
}
INSTANTIATE_TEST_SUITE_P(Driver, DriverRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

// A table whose rows have these insert points and append flags, in task order.
void LoadOrder(EditTable& t, const std::vector<double>& insert_point,
               const std::vector<bool>& append)
{
    // Only the fields the order depends on in these tests are set, the insert point and the append
    // flag.
    SetDefaults(t);
    t.rows.resize(insert_point.size());
    for (size_t i = 0; i < insert_point.size(); i++) {
        t.rows[i].task.insert_point = insert_point[i];
        t.rows[i].task.append = append[i];
    }
}

TEST(DriverOrder, FullTableAndUnfindableHeadsStillGiveAPermutation)
{
    constexpr int32_t kCount = 512;
    std::vector<double> insert_point(kCount);
    std::vector<bool> append(kCount);
    // Every third row (i % 3 == 2) is a head with insert point 512 - i, from 510 at row 2 down to
    // 3 at row 509; the rest are appends.
    for (int32_t i = 0; i < kCount; i++) {
        insert_point[static_cast<size_t>(i)] = (i % 3 == 2) ? kCount - i : 0.0;
        append[static_cast<size_t>(i)] = i % 3 != 2;
    }
    insert_point[5] = kNan;  // never found by a comparison, still written once
    static EditTable t;
    LoadOrder(t, insert_point, append);
    FindOrder(t);
    const std::vector<int32_t>& order = t.edit_order;
    // A sorted copy equal to 0 through 511 shows each row written exactly once.
    std::vector<int32_t> seen = order;
    std::sort(seen.begin(), seen.end());
    for (int32_t i = 0; i < kCount; i++) {
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    }
    // Rows 0 and 1 lead; the head with the lowest insert point (509) follows with its appends.
    EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 5),
              (std::vector<int32_t>{0, 1, 509, 510, 511}));
}

TEST(DriverOrder, NegativeZeroAndPositiveHeadsAscend)
{
    static EditTable t;
    // Heads at 3, -1 and 0 come out ascending, -1 first; FindOrder on its own does not refuse the
    // negative one.
    LoadOrder(t, {3, -1, 0}, {false, false, false});
    FindOrder(t);
    EXPECT_EQ(t.edit_order, (std::vector<int32_t>{1, 2, 0}));
}

TEST(DriverFailDeathTest, RemovesTheScratchFileBeforeEnding)
{
    std::string dir = TempDirForTest();
    static char scratch[kPathBytes];
    // Static like the strict death test's path, so it outlives its registration.
    std::snprintf(scratch, sizeof scratch, "%sout.wav.xfade0.tmp", dir.c_str());
    WriteAll(scratch, {1, 2, 3});
    // Registered in this process before the fork, so the child's Fail knows the file.
    ASSERT_TRUE(RegisterScratchFile(scratch));
    // Fail prints its line, removes the registered file and ends with the given status.
    EXPECT_EXIT(StdoutToStderr([] { Fail(kExitWav, "Cannot write file out.wav\n"); }),
                testing::ExitedWithCode(kExitWav), testing::StrEq("Cannot write file out.wav\n"));
    EXPECT_FALSE(FileExists(scratch));
    // Nothing else was left in the directory either.
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
    RemoveScratchFiles();  // this process's own registry: the death test ran in a child
}

}  // namespace

namespace
{

// Named scratch files (a file system that cannot make a file without a name): fresh names,
// created exclusively and privately, registered until renamed.
TEST(ScratchFiles, FreshNamesRegisteredUntilRenamed)
{
    // Switched on for this test only and off at its end, so later tests get the default scratch
    // files.
    UseNamedScratchFiles(true);
    const std::string dir = TempDirForTest();
    const std::string stem = dir + "out.wav.tavrin-";
    char first[kLongPathBytes];
    char second[kLongPathBytes];
    // MakeScratchFile returns a descriptor, or -1, and writes the chosen name into its last
    // argument.
    int a = MakeScratchFile(stem.c_str(), "", first);
    int b = MakeScratchFile(stem.c_str(), "", second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Closed at once: only the names and the mode are checked.
    close(a);
    close(b);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind(stem, 0), 0u);
    struct stat info = {};
    ASSERT_EQ(stat(first, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // the run's own until it is renamed

    // The renamed file is the target now: no cleanup removes it; the other one goes.
    ASSERT_TRUE(RenameScratchFile(first, (dir + "out.wav").c_str()));
    EXPECT_FALSE(RenameScratchFile(first, (dir + "again.wav").c_str()));  // no longer ours
    // Cleanup removes the second file, still registered, and leaves the renamed one.
    RemoveScratchFiles();
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.wav"});

    // A directory that refuses the file: nothing is made or registered.
    char refused[kLongPathBytes];
    EXPECT_EQ(MakeScratchFile((dir + "absent/x").c_str(), "-", refused), -1);
    UseNamedScratchFiles(false);
}

TEST(ScratchFiles, RegistryHoldsAFewFilesAtMost)
{
    UseNamedScratchFiles(true);
    const std::string dir = TempDirForTest();
    const std::string stem = dir + "s-";
    char path[kLongPathBytes];
    // kMaxScratchFiles files can be made and registered; the next call gives -1 and, as the file
    // count shows, leaves no file behind.
    for (int k = 0; k < kMaxScratchFiles; k++) {
        int descriptor = MakeScratchFile(stem.c_str(), "", path);
        ASSERT_GE(descriptor, 0);
        close(descriptor);
    }
    EXPECT_EQ(MakeScratchFile(stem.c_str(), "", path), -1);
    EXPECT_EQ(ListDir(dir).size(), static_cast<size_t>(kMaxScratchFiles));
    // All registered files go, emptying the directory.
    RemoveScratchFiles();
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
    UseNamedScratchFiles(false);
}

// Relative links count from the directory of the link, hop after hop; a link to nothing yet
// gives the name it points to; a loop gives up.
TEST(FollowLinks, EachHopFromItsOwnDirectory)
{
    const std::string dir = TempDirForTest();
    std::filesystem::create_directories(dir + "a/b");
    // link points to a/first from dir, a/first to b/second from a, and a/b/second to take.wav from
    // a/b, which does not exist, so the chain ends at dir/a/b/take.wav.
    ASSERT_EQ(symlink("a/first", (dir + "link").c_str()), 0);
    ASSERT_EQ(symlink("b/second", (dir + "a/first").c_str()), 0);
    ASSERT_EQ(symlink("take.wav", (dir + "a/b/second").c_str()), 0);
    // An absolute target is taken as it stands.
    ASSERT_EQ(symlink((dir + "a/b/abs.wav").c_str(), (dir + "absolute").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (dir + "loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (dir + "loop2").c_str()), 0);
    char out[kLongPathBytes];

    ASSERT_TRUE(FollowLinks((dir + "link").c_str(), out));
    EXPECT_EQ(std::string(out), dir + "a/b/take.wav");
    ASSERT_TRUE(FollowLinks((dir + "absolute").c_str(), out));
    EXPECT_EQ(std::string(out), dir + "a/b/abs.wav");
    // A name that is no link comes back unchanged.
    ASSERT_TRUE(FollowLinks("plain.wav", out));
    EXPECT_EQ(std::string(out), "plain.wav");
    // loop1 and loop2 point at each other, so FollowLinks gives up and returns false.
    EXPECT_FALSE(FollowLinks((dir + "loop1").c_str(), out));
}

}  // namespace
