// Diagnostics end to end: the task-file mistakes the reader warns of and the run warnings the
// plan tells, each with its line on standard error while standard output stays as it was;
// the same runs under --strict; and the explanation that goes with every failure line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"  // kExitPlan, kExitWav, Diagnose, SetStrict, RegisterScratchFile
#include "fixtures.h"

namespace
{

// Runs the tool end to end and pins down what it prints for task-file mistakes, for run warnings
// the plan foretells and for failures. Each case gives the whole standard output, standard error
// and exit status, built from the fixture report helpers. A parameterized test writes the sources
// into a new directory, seeds the destination with "old" and snapshots the directory. When a
// warning is expected it first runs under --strict, which must end with kExitPlan and change
// nothing. The closing death tests call Diagnose, SetStrict and the scratch registry directly in a
// forked child. Sources hold kSourceSamples at kRate, 0.625 s.
constexpr int32_t kRate = 8000;
constexpr int64_t kSourceSamples = 5000;

// a.wav and b.wav: kSourceSamples of 16-bit mono at kRate.
void WriteSources(const std::string& dir)
{
    // A sawtooth from -1000 up to 999 that starts over every 2000 samples; a.wav and b.wav get
    // exactly the same samples.
    std::vector<int32_t> values;
    for (int64_t i = 0; i < kSourceSamples; i++) {
        values.push_back(static_cast<int32_t>(i % 2000) - 1000);
    }
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(values)));
    WriteAll(dir + "b.wav", MakeWav(kRate, 16, 1, Pcm16(values)));
}

// Builds one lenient warning line for task.txt: Warning(3, "x") gives "tavrin: warning:
// task.txt:3: x" and a line feed, the form every mistake case expects on standard error.
std::string Warning(int line, const std::string& text)
{
    return "tavrin: warning: task.txt:" + std::to_string(line) + ": " + text + "\n";
}

// The warnings as --strict prints them, and the line that ends the run.
std::string AsErrors(std::string warnings)
{
    // Each warning prefix becomes an error prefix. The search resumes where the replacement began,
    // which only terminates because the error prefix does not contain the warning prefix; text
    // with no warnings comes back with just the closing line.
    const std::string warning = "tavrin: warning: ";
    for (size_t at = warnings.find(warning); at != std::string::npos;
         at = warnings.find(warning, at)) {
        warnings.replace(at, warning.size(), "tavrin: error: ");
    }
    return warnings + "tavrin: error: warnings are errors under --strict\n";
}

// The whole standard output of a task in samples that copies all of a.wav to sample 0.
std::string WholeA(const std::string& level = "0.000", const std::string& dest = "out.wav")
{
    // Reports one block of a.wav at sample 0 with all 5000 samples and a 16-bit mono 8000 Hz
    // destination; `level` is the dB text the block shows and `dest` the built name, for the cases
    // that change either.
    return ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 0, kSourceSamples, level) +
           ReportBuilt(dest, kSourceSamples, 16, 1, kRate);
}

// ---------------------------------------------------------------------------------------
// Task-file mistakes: standard output exactly as the lenient reader has always made it, one
// warning per mistake with its line, and under --strict status 1 with nothing written.

struct MistakeCase {
    std::string name;
    std::string task;
    std::string out;  // the whole standard output
    std::string err;  // the whole standard error
    // The file the test seeds with "old" and expects the lenient run to replace; only
    // NameEndsWithABlank changes it, to a name ending in a blank.
    std::string dest = "out.wav";
};

// Lets gtest name a failing case by its name rather than print its fields.
void PrintTo(const MistakeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no line number: the mistake is in the task as a whole, not on one line.
const std::string kNoSrc =
    "tavrin: warning: task.txt: the task has no \"src\" entry; the destination gets no audio\n";

// b.wav from 3000 on, landing at 2500 over a.wav: a crossfade that can be made.
const std::string kSecondOverFirst =
    "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t3000\nins\t2500\n";
// a.wav fills 0 to 5000; b.wav is read from 3000 to its end, 2000 samples, landing at 2500 and
// ending at 4500 inside a.wav's span, so the destination stays 5000 samples long.
const std::string kSecondOverFirstOut = ReportSamples() + ReportRead(2) +
                                        ReportBlock(1, 0, "a.wav", 0, kSourceSamples) +
                                        ReportBlock(2, 2500, "b.wav", 3000, 2000) +
                                        ReportBuilt("out.wav", kSourceSamples, 16, 1, kRate);

// Worked values: in DecimalComma xin reads 2, so 4998 of 5000 samples are read; in
// NulByteEndsTheText the NUL and the 10 bytes of "src\tb.wav\n" are the 11 ignored bytes; NoSrc
// builds an empty 44100 Hz 16-bit stereo destination; UsingSamplesNotFirst reads seconds, where
// 5000 samples at 8000 Hz print as 0.625 sec. Cases with an empty err, such as ValueOnTheNextLine
// and CleanTaskWithCarriageReturns, are input the reader takes without a word.
const std::vector<MistakeCase> kMistakes = {
    {"SrcMisspelt", "using_samples\nsrc\ta.wav\nscr\tb.wav\nlvl\t-6\ndest\tout.wav\n",
     WholeA("-6.000"), Warning(3, "\"scr\" is not a keyword; the line is ignored")},
    {"KeywordMisspelt", "using_samples\nsrc\ta.wav\nlvel\t-3\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"lvel\" is not a keyword; the line is ignored")},
    {"KeywordInCapitals", "using_samples\nsrc\ta.wav\nLvl\t-3\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"Lvl\" is not a keyword (they are lower case: \"lvl\"); the line is ignored")},
    {"LevelOf24Ignored", "using_samples\nsrc\ta.wav\nlvl\t-3\nlvl\t24\ndest\tout.wav\n",
     WholeA("-3.000"),
     Warning(4, "\"lvl\" is given again for the entry of line 2 (first on line 3); the later "
                "value counts") +
         Warning(4, "level \"24\" is not below +24 dB and is ignored; the level stays -3.000 dB")},
    {"LevelNotANumber", "using_samples\nsrc\ta.wav\nlvl\tloud\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"loud\" is not a number; \"lvl\" reads it as 0")},
    {"TimeWithAColon", "using_samples\nsrc\ta.wav\nxin\t0:02\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"0:02\" is only partly a number; \"xin\" reads \"0\"")},
    {"DecimalComma", "using_samples\nsrc\ta.wav\nxin\t2,5\ndest\tout.wav\n",
     ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 2, 4998) +
         ReportBuilt("out.wav", 4998, 16, 1, kRate),
     Warning(3, "\"2,5\" is only partly a number; \"xin\" reads \"2\"")},
    {"ValueMissingAtTheEnd", "using_samples\nsrc\ta.wav\ndest\tout.wav\nlvl", WholeA(),
     Warning(4, "\"lvl\" has no value: the task ends")},
    {"NulByteEndsTheText",
     "using_samples\nsrc\ta.wav\ndest\tout.wav\n" + std::string(1, '\0') + "src\tb.wav\n", WholeA(),
     Warning(4, "a NUL byte ends the text here; the 11 bytes from it on are ignored")},
    {"NoSrc", "using_samples\ndest\tout.wav\n",
     ReportSamples() + ReportRead(0) + ReportBuilt("out.wav", 0, 16, 2, 44100), kNoSrc},
    {"CrossfadeTypeOutOfRange", "using_samples\nsrc\ta.wav\nxf\t10\t7\ndest\tout.wav\n",
     ReportSamples() + "Crossfade-type (parameter 2) is invalid\n" + ReportRead(1) +
         ReportBlock(1, 0, "a.wav", 0, kSourceSamples) +
         ReportBuilt("out.wav", kSourceSamples, 16, 1, kRate),
     Warning(3, "crossfade type \"7\" is not 0 to 4; no crossfade is made")},
    {"CrossfadeTypePartly", kSecondOverFirst + "xf\t10\t1.5\ndest\tout.wav\n", kSecondOverFirstOut,
     Warning(6, "\"1.5\" is only partly a number; \"xf\" reads \"1\"")},
    {"CrossfadeWidthZero", kSecondOverFirst + "xf\t0\t2\ndest\tout.wav\n", kSecondOverFirstOut,
     Warning(6, "crossfade width \"0\" ms is not above 0; the crossfade is 4410 samples wide, "
                "whatever the sample rate")},
    {"ValueOnTheNextLine", "using_samples\nsrc\ta.wav\nlvl\n-6\ndest\tout.wav\n", WholeA("-6.000"),
     ""},
    {"KeywordGivenTwice", "using_samples\nsrc\ta.wav\nxin\t2\nxin\t3\ndest\tout.wav\n",
     ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 3, 4997) +
         ReportBuilt("out.wav", 4997, 16, 1, kRate),
     Warning(4, "\"xin\" is given again for the entry of line 2 (first on line 3); the later "
                "value counts")},
    {"KeywordBeforeTheFirstSrc", "using_samples\nlvl\t-6\nsrc\ta.wav\ndest\tout.wav\n", WholeA(),
     Warning(2, "\"lvl\" comes before the first \"src\"; it is ignored")},
    {"SecondDest", "using_samples\ndest\tone.wav\nsrc\ta.wav\ndest\tout.wav\n", WholeA(),
     Warning(4, "a second \"dest\" replaces \"one.wav\" of line 2")},
    {"UsingSamplesNotFirst", "src\ta.wav\nusing_samples\ndest\tout.wav\n",
     ReportRead(1) +
         "Task 1\tInsert point 0.000 sec\n\tFile a.wav\n\tRead start 0.000 sec\n"
         "\tRead length 0.625 sec\n\tLevel 0.000 dB\n\tDone\n\n"
         "Built\tout.wav\n\tLength 0.625 sec\n\tBits 16\n\tChannels 1\n\tSample rate 8000\n\n",
     Warning(2, "\"using_samples\" counts only as the first word of the task; the line is "
                "ignored")},
    {"TokenAfterTheValue", "using_samples\nsrc\ta.wav\nxin\t2\t3\ndest\tout.wav\n",
     ReportSamples() + ReportRead(1) + ReportBlock(1, 0, "a.wav", 2, 4998) +
         ReportBuilt("out.wav", 4998, 16, 1, kRate),
     Warning(3, "\"3\" is not a keyword; it is ignored")},
    {"StrayApp", "using_samples\nsrc\ta.wav\napp\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"app\" counts only as the value of \"ins\"; the line is ignored")},
    {"ControlByteQuoted", "using_samples\nsrc\ta.wav\nx\x01y\t1\ndest\tout.wav\n", WholeA(),
     Warning(3, "\"x\\x01y\" is not a keyword; the line is ignored")},
    {"NameEndsWithABlank", "using_samples\nsrc\ta.wav\ndest\tout.wav \n",
     WholeA("0.000", "out.wav "),
     Warning(3, "the name \"out.wav \" ends with a blank, which is part of it"), "out.wav "},
    {"CleanTaskWithCarriageReturns", "using_samples\r\nsrc\ta.wav\r\nlvl\t-6\r\ndest\tout.wav\r\n",
     WholeA("-6.000"), ""},
};

// Holds no state; each test reads its MistakeCase through GetParam.
class TaskMistake : public testing::TestWithParam<MistakeCase>
{
};

TEST_P(TaskMistake, WarnsWithItsLineAndUnderStrictWritesNothing)
{
    const MistakeCase& c = GetParam();
    std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "task.txt", c.task);
    WriteText(dir + c.dest, "old");
    // The snapshot holds the sources, the task and the "old" destination, so ExpectOnlyWritten can
    // tell which of them a run changed.
    const DirContents before = Contents(dir);

    // Only a case that warns is run under --strict; a clean case would run through and write,
    // which the strict checks below do not allow.
    if (!c.err.empty()) {
        ToolRun strict = RunTool(dir, "--strict task.txt");
        EXPECT_EQ(strict.status, kExitPlan);
        // Every warning line comes back as an error, in the same order, followed by the line
        // saying warnings are errors.
        EXPECT_EQ(strict.err, AsErrors(c.err));
        // The run ends when the task has been read, before the entry count.
        EXPECT_EQ(c.out.substr(0, strict.out.size()), strict.out);
        EXPECT_EQ(strict.out.find("Read "), std::string::npos);
        // Not even the "old" destination is replaced.
        ExpectOnlyWritten(dir, before, {});
    }

    // The lenient run prints exactly the expected output and warnings, ends with status 0 and
    // replaces only the destination.
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 0);
    ExpectOnlyWritten(dir, before, {c.dest});
}

// The generator ends each test name in the case name, so case names must stay unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Diagnostics, TaskMistake, testing::ValuesIn(kMistakes),
                         [](const auto& p) { return p.param.name; });

// A byte-order mark is stepped over: the task reads as it would without it, from a file or
// from standard input.
TEST(TaskMistakes, ByteOrderMarkIsSkippedWithAWarning)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    // The three bytes before using_samples form the UTF-8 byte-order mark; the output must still
    // equal WholeA, which is in samples, so using_samples counts as the first word after the mark.
    WriteText(dir + "task.txt", "\xEF\xBB\xBFusing_samples\nsrc\ta.wav\ndest\tout.wav\n");
    const std::string warning =
        Warning(1, "a UTF-8 byte-order mark starts the text; it is skipped");
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.out, WholeA());
    EXPECT_EQ(run.err, warning);
    EXPECT_EQ(run.status, 0);

    // The same bytes through standard input give the same output; only the place in the warning
    // becomes <stdin>.
    ToolRun piped = RunTool(dir, "- < task.txt");
    EXPECT_EQ(piped.out, WholeA());
    EXPECT_EQ(piped.err, "tavrin: warning: <stdin>:1: a UTF-8 byte-order mark starts the text; "
                         "it is skipped\n");
}

// ---------------------------------------------------------------------------------------
// Run warnings the plan tells: standard output exactly as before, the warning with the line
// of the "src" (a cut region) or of the "xf" (a crossfade), and under --strict an end before
// anything is written.

struct RunWarningCase {
    std::string name;
    std::string task;
    // The count ReportRead prints; the test builds the header from it, so `out` starts at the
    // first block.
    int entries;
    std::string out;
    std::string err;
};

void PrintTo(const RunWarningCase& c, std::ostream* os)
{
    *os << c.name;
}

// RegionCutAtTheSourceEnd: a.wav asks 0 to 6000 but has 5000, yet b.wav still lands at 6000 and
// the destination is 6010 samples, silent from 5000 to 6000. RegionCutInSeconds: xin 0.5 s and
// xout 1 s are samples 4000 to 8000, of which 1000, 0.125 s, exist. CrossfadePartlyIntoSilence:
// b.wav lands at 4980 and a.wav ends at 5000, 20 samples past the splice, short of the 40 a half
// width needs. CrossfadeNarrowerThanASample: 0.01 ms at 8000 Hz is 0.08 samples.
const std::vector<RunWarningCase> kRunWarnings = {
    {"RegionCutAtTheSourceEnd",
     "using_samples\nsrc\ta.wav\nxout\t6000\nsrc\tb.wav\nxout\t10\n"
     "dest\tout.wav\n",
     2,
     ReportBlock(1, 0, "a.wav", 0, 5000) + ReportBlock(2, 6000, "b.wav", 0, 10) +
         ReportBuilt("out.wav", 6010, 16, 1, kRate),
     Warning(2, "\"a.wav\" ends before the region does: only 5000 samples of the 6000 samples "
                "asked can be read; the next region still lands after all of it, and silence "
                "fills the gap")},
    {"RegionCutInSeconds", "src\ta.wav\nxin\t0.5\nxout\t1\ndest\tout.wav\n", 1,
     "Task 1\tInsert point 0.000 sec\n\tFile a.wav\n\tRead start 0.500 sec\n"
     "\tRead length 0.125 sec\n\tLevel 0.000 dB\n\tDone\n\n"
     "Built\tout.wav\n\tLength 0.125 sec\n\tBits 16\n\tChannels 1\n\tSample rate 8000\n\n",
     Warning(1, "\"a.wav\" ends before the region does: only 0.125 sec of the 0.500 sec asked "
                "can be read")},
    // 10 ms at 8000 Hz: 80 samples, half a width 40.
    {"CrossfadeWithoutLeadIn", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxf\t10\t1\ndest\tout.wav\n",
     2,
     ReportBlock(1, 0, "a.wav", 0, 5000) +
         ReportBlock(2, 5000, "b.wav", 0, 5000, "0.000",
                     "Invalid crossfade for source file\nCould not generate crossfade\n") +
         ReportBuilt("out.wav", 10000, 16, 1, kRate),
     Warning(4, "no crossfade: its fade-in needs 40 samples of \"b.wav\" before the read start, "
                "which is only 0 samples into the source; start the region later (\"xin\") or "
                "narrow the crossfade")},
    {"CrossfadeBeforeTheDestinationStart",
     "using_samples\nsrc\ta.wav\nxin\t100\nins\t20\nxf\t10\t2\ndest\tout.wav\n", 1,
     ReportBlock(1, 20, "a.wav", 100, 4900, "0.000",
                 "Invalid crossfade for destination file\nCould not generate crossfade\n") +
         ReportBuilt("out.wav", 4920, 16, 1, kRate),
     Warning(5, "no crossfade: its window starts half its width (40 samples) before the insert "
                "point, which is only 20 samples into the destination; move the entry later or "
                "narrow the crossfade")},
    {"CrossfadeIntoSilence",
     "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t3000\nxf\t10\t2\ndest\tout.wav\n", 2,
     ReportBlock(1, 0, "a.wav", 0, 5000) + ReportBlock(2, 5000, "b.wav", 3000, 2000) +
         ReportBuilt("out.wav", 7000, 16, 1, kRate),
     Warning(5, "the crossfade fades into silence: what is written before this entry ends at "
                "the splice, so the level dips across the join; lengthen the region before it "
                "by half the width (40 samples) and place this entry with \"ins\", or add "
                "\"overlap\" after the crossfade's type")},
    {"CrossfadePartlyIntoSilence",
     "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t3000\nins\t4980\nxf\t10\t2\ndest\tout.wav\n", 2,
     ReportBlock(1, 0, "a.wav", 0, 5000) + ReportBlock(2, 4980, "b.wav", 3000, 2000) +
         ReportBuilt("out.wav", 6980, 16, 1, kRate),
     Warning(6, "the crossfade fades into silence: what is written before this entry ends 20 "
                "samples after the splice, so the level dips across the join; lengthen the "
                "region before it by half the width (40 samples)")},
    {"CrossfadeNarrowerThanASample",
     "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t3000\nins\t2500\nxf\t0.01\t2\ndest\tout.wav\n", 2,
     kSecondOverFirstOut.substr(ReportSamples().size() + ReportRead(2).size()),
     Warning(6, "crossfade width 0.01 ms is less than one sample at 8000 Hz; no crossfade is "
                "made")},
    // Material under the whole window, and a fade-in over silence: nothing to say.
    {"CrossfadeOverContinuousMaterial", kSecondOverFirst + "xf\t10\t2\ndest\tout.wav\n", 2,
     kSecondOverFirstOut.substr(ReportSamples().size() + ReportRead(2).size()), ""},
    {"CrossfadeFromSilence",
     "using_samples\nsrc\ta.wav\nxin\t100\nins\t1000\nxf\t10\t2\ndest\tout.wav\n", 1,
     ReportBlock(1, 1000, "a.wav", 100, 4900) + ReportBuilt("out.wav", 5900, 16, 1, kRate), ""},
};

class RunWarning : public testing::TestWithParam<RunWarningCase>
{
};

TEST_P(RunWarning, WarnsWithItsLineAndUnderStrictWritesNothing)
{
    const RunWarningCase& c = GetParam();
    // rfind from position 0 tests whether the task starts with using_samples; only then is the
    // samples header printed, as RegionCutInSeconds, the one seconds-mode case, shows.
    bool samples = c.task.rfind("using_samples", 0) == 0;
    // Both runs print this head; the case's `out` holds only what follows it.
    std::string head = (samples ? ReportSamples() : "") + ReportRead(c.entries);
    std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "task.txt", c.task);
    WriteText(dir + "out.wav", "old");
    const DirContents before = Contents(dir);

    if (!c.err.empty()) {
        ToolRun strict = RunTool(dir, "--strict task.txt");
        EXPECT_EQ(strict.status, kExitPlan);
        // Under --strict a warning the plan tells ends the run after the entry count, before any
        // block is reported.
        EXPECT_EQ(strict.out, head);
        EXPECT_EQ(strict.err, AsErrors(c.err));
        ExpectOnlyWritten(dir, before, {});
    }

    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.out, head + c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 0);
    // The lenient run writes out.wav whatever the warning, even when the crossfade is dropped.
    ExpectOnlyWritten(dir, before, {"out.wav"});
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, RunWarning, testing::ValuesIn(kRunWarnings),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------
// Failures: the line on standard output stays; standard error explains it with the task
// line and, for a file, the system's reason.

struct FailureCase {
    std::string name;
    std::string task;
    std::string command;  // run in the directory; "TOOL" stands for the binary
    std::string out;
    int status;
    std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// `place` is "file:line" when a task line is to blame and just the file name otherwise, as for a
// missing task file.
std::string ErrorLine(const std::string& place, const std::string& text)
{
    return "tavrin: error: " + place + ": " + text + "\n";
}

const std::string kTwo = "using_samples\nsrc\ta.wav\nsrc\t";

const std::vector<FailureCase> kFailures = {
    {"MissingSource", kTwo + "missing.wav\ndest\tout.wav\n", "TOOL task.txt",
     ReportSamples() + ReportRead(2) + "Cannot find file in track list called missing.wav!!\n",
     kExitWav,
     ErrorLine("task.txt:3",
               "Cannot find file in track list called missing.wav!!: No such file or directory")},
    {"SourceIsADirectory", kTwo + "dir.wav\ndest\tout.wav\n", "TOOL task.txt",
     ReportSamples() + ReportRead(2) + "Cannot read file dir.wav\n", kExitWav,
     ErrorLine("task.txt:3", "Cannot read file dir.wav: Is a directory")},
    {"MissingTaskFile", "", "TOOL absent.txt",
     "Cannot find file absent.txt that holds your instructions\n", kExitPlan,
     ErrorLine("absent.txt",
               "Cannot find file absent.txt that holds your instructions: No such file or "
               "directory")},
    {"BadRegionHasNoSystemReason", kTwo + "b.wav\nxin\t7000\ndest\tout.wav\n", "TOOL task.txt",
     ReportSamples() + ReportRead(2) + "Edit start/stop set incorrectly for b.wav\n", kExitPlan,
     ErrorLine("task.txt:3", "Edit start/stop set incorrectly for b.wav")},
    {"SourceTooShortNameHasNoLineBreak", kTwo + "b\ndest\tout.wav\n", "TOOL task.txt",
     ReportSamples() + "Source track 2 appears to be too short or missing", kExitPlan,
     ErrorLine("task.txt:3", "Source track 2 appears to be too short or missing")},
    {"FormatsDisagree", kTwo + "c.wav\ndest\tout.wav\n", "TOOL task.txt",
     ReportSamples() + ReportRead(2) +
         "Sample rates do not match for source tracks:\na.wav\t8000 kHz\nc.wav\t16000 kHz\n",
     kExitPlan,
     ErrorLine("task.txt:3", "\"c.wav\" is 16000 Hz, 16 bits, 1 channel, where \"a.wav\" (line "
                             "2) is 8000 Hz, 16 bits, 1 channel: all sources must agree") +
         "tavrin: hint: add \"rate 8000\" to the task to convert every source to one rate\n"},
    // The destination needs 10044 bytes; 2048 may be written. The ignored XFSZ survives the
    // exec, so the write fails instead of killing the tool.
    {"DestinationTooLarge", kTwo + "b.wav\ndest\tout.wav\n",
     "trap '' XFSZ; ulimit -f 4; exec TOOL task.txt",
     ReportSamples() + ReportRead(2) + "Cannot write file out.wav\n", kExitWav,
     ErrorLine("task.txt:4", "Cannot write file out.wav: File too large")},
    // Under --quiet a failure is its one error line on standard error.
    {"QuietFailure", kTwo + "b\ndest\tout.wav\n", "TOOL -q task.txt", "", kExitPlan,
     ErrorLine("task.txt:3", "Source track 2 appears to be too short or missing")},
    {"QuietMissingSource", kTwo + "missing.wav\ndest\tout.wav\n", "TOOL --quiet task.txt", "",
     kExitWav,
     ErrorLine("task.txt:3", "Cannot find file in track list called missing.wav!!: No such file or "
                             "directory")},
};

class Failure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(Failure, IsExplainedOnStandardError)
{
    const FailureCase& c = GetParam();
    std::string dir = TempDirForTest();
    WriteSources(dir);
    // c.wav, for FormatsDisagree: twice kRate, three samples.
    WriteAll(dir + "c.wav", MakeWav(2 * kRate, 16, 1, Pcm16({1, 2, 3})));
    // dir.wav is a directory, for SourceIsADirectory.
    std::filesystem::create_directory(dir + "dir.wav");
    // An empty task means no task file at all, which MissingTaskFile needs.
    if (!c.task.empty()) {
        WriteText(dir + "task.txt", c.task);
    }
    // The "old" destination lets the last check show that a failing run leaves it in place.
    WriteText(dir + "out.wav", "old");
    const DirContents before = Contents(dir);

    std::string command = c.command;
    // Only the first "TOOL" is replaced, and every command names the tool once.
    command.replace(command.find("TOOL"), 4, QuotedTool());
    // The whole command line runs in the shell in dir, which the trap and ulimit of
    // DestinationTooLarge need.
    ToolRun run = RunShell(dir, command);

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    ExpectOnlyWritten(dir, before, {});  // the old destination too, even after writing began
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, Failure, testing::ValuesIn(kFailures),
                         [](const auto& p) { return p.param.name; });

// A source the tool may not read: the reason is the system's. Root reads anything, so as
// root the tool runs as the unprivileged user 65534.
TEST(Failures, UnreadableSourceGivesPermissionDenied)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\ndest\tout.wav\n");
    namespace fs = std::filesystem;
    // Others get read on the task and on a.wav, and read and search on the directory, so a run as
    // user 65534 reaches everything but b.wav.
    fs::permissions(dir + "task.txt", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(dir + "a.wav", fs::perms::others_read, fs::perm_options::add);
    // b.wav loses every permission bit, its owner's too, so a run as any user but root is refused
    // it.
    fs::permissions(dir + "b.wav", fs::perms::none, fs::perm_options::replace);
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // As root, setpriv switches to user and group 65534 with no supplementary groups before the
    // exec; otherwise the tool runs as the current user.
    std::string runner = geteuid() == 0 ? "exec setpriv --reuid=65534 --regid=65534 "
                                          "--clear-groups "
                                        : "exec ";
    // A --version run shows whether the switch works at all; if it does not, the test is skipped
    // rather than failed.
    ToolRun probe = RunShell(dir, runner + QuotedTool() + " --version");
    if (probe.status != 0) {
        GTEST_SKIP() << "cannot run the tool as an unprivileged user: " << probe.err;
    }

    ToolRun run = RunShell(dir, runner + QuotedTool() + " task.txt");

    EXPECT_EQ(run.out,
              ReportSamples() + ReportRead(2) + "Cannot find file in track list called b.wav!!\n");
    EXPECT_EQ(run.status, kExitWav);
    EXPECT_EQ(run.err, ErrorLine("task.txt:3", "Cannot find file in track list called b.wav!!: "
                                               "Permission denied"));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// --strict inside the run: a warning given while the destination is written (clipping, a
// crossfade whose file fails) ends the run there, through Fail, which removes the scratch
// files; the old destination then stays as the scratch-and-rename output left it.

TEST(StrictDeathTest, AWarningEndsTheRunAndRemovesTheScratchFiles)
{
    std::string dir = TempDirForTest();
    static std::string scratch;  // outlives its registration in the child
    scratch = dir + "out.wav.scratch";
    // A file at the scratch path, which the child registers and must remove.
    WriteText(scratch, "half written");
    // EXPECT_EXIT runs the block in a child and matches its exit code and standard error; the
    // closing fputs must never print, because the strict warning ends the run inside Diagnose.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            SetDiagnosticFile("task.txt");
            SetDiagnosticLine(9);
            SetStrict(true);
            RegisterScratchFile(scratch.c_str());
            Diagnose(Severity::kWarning, "%d samples held at full scale", 12);
            std::fputs("the run went on\n", stderr);
        },
        testing::ExitedWithCode(kExitPlan),
        testing::StrEq("tavrin: error: task.txt:9: 12 samples held at full scale\n"
                       "tavrin: error: warnings are errors under --strict\n"));
    // The child's removal shows in the parent, since both see the same directory.
    EXPECT_FALSE(FileExists(scratch));
}

// A second run in one process (the whole-run fuzz target) starts without the warnings that
// --strict counted in the first: SetStrict starts the count anew and ends the deferral.
TEST(StrictDeathTest, SetStrictStartsTheCountAnew)
{
    // The first warning is printed as an error, but DeferStrictEnd keeps the run going; after
    // SetStrict(false) and DeferStrictEnd(false) neither the strict closing line nor kExitPlan may
    // follow, so std::exit(0) is reached. SetDiagnosticLine(0) leaves the number out: the place is
    // just "task.txt".
    EXPECT_EXIT(
        {
            SetDiagnosticFile("task.txt");
            SetDiagnosticLine(0);
            SetStrict(true);
            DeferStrictEnd(true);
            Diagnose(Severity::kWarning, "the first run's warning");
            SetStrict(false);
            DeferStrictEnd(false);
            Diagnose(Severity::kWarning, "the second run's warning");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::StrEq("tavrin: error: task.txt: the first run's warning\n"
                       "tavrin: warning: task.txt: the second run's warning\n"));
}

// Without --strict a warning is one line and the run goes on; an error is one line too.
TEST(StrictDeathTest, WithoutStrictAWarningIsOneLine)
{
    // Without --strict even an error leaves the run going: the block still reaches std::exit(0).
    EXPECT_EXIT(
        {
            SetDiagnosticFile("task.txt");
            SetDiagnosticLine(0);
            Diagnose(Severity::kWarning, "peak %s", "-0.1 dBFS");
            Diagnose(Severity::kError, "no line");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::StrEq("tavrin: warning: task.txt: peak -0.1 dBFS\n"
                       "tavrin: error: task.txt: no line\n"));
}
