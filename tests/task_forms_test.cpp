// The task file and the command line as people type them, end to end: keywords followed by
// blanks, values on later lines, a keyword taken as a value, clock times, options after the
// task path, many entries and long names, --help, the dry run's clipping, -q failures, a
// source shorter than its header, and the manual's example as man shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"  // kExitPlan
#include "fixtures.h"

namespace
{

constexpr int32_t kRate = 8000;

// a.wav and b.wav: 5000 samples of 16-bit mono at kRate, b.wav the louder.
void WriteSources(const std::string& dir)
{
    std::vector<int32_t> a;
    std::vector<int32_t> b;
    for (int32_t i = 0; i < 5000; i++) {
        a.push_back(i % 2000 - 1000);
        b.push_back((i % 2 == 0 ? 1 : -1) * 20000);
    }
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(a)));
    WriteAll(dir + "b.wav", MakeWav(kRate, 16, 1, Pcm16(b)));
    WriteAll(dir + "my take.wav", MakeWav(kRate, 16, 1, Pcm16(a)));
}

struct Outcome {
    ToolRun run;
    std::vector<uint8_t> dest;  // empty: none written
};

// Runs the task in `dir` with `args` (TASK stands for task.txt) on a fresh destination.
Outcome RunTask(const std::string& dir, const std::string& task,
                const std::string& args = "task.txt")
{
    WriteText(dir + "task.txt", task);
    std::filesystem::remove(dir + "out.wav");
    Outcome o{RunTool(dir, args), {}};
    if (FileExists(dir + "out.wav")) {
        o.dest = ReadAll(dir + "out.wav");
    }
    return o;
}

// ---------------------------------------------------------------------------------------
// Blanks after a keyword read as the tabs they stand for: the same output and destination
// as the task written with tabs, and no warning.

struct BlankCase {
    const char* name;
    std::string blanks;
    std::string tabs;
};

const BlankCase kBlankCases[] = {
    {"OneBlankEach", "src a.wav\nxin 0.1\nxout 0.5\nlvl -6\ndest out.wav\n",
     "src\ta.wav\nxin\t0.1\nxout\t0.5\nlvl\t-6\ndest\tout.wav\n"},
    {"RunsOfBlanks",
     "src  a.wav\nxout   0.3\nsrc   b.wav\nxin 0.1\nxf  100  2  overlap\ndest out.wav\n",
     "src\ta.wav\nxout\t0.3\nsrc\tb.wav\nxin\t0.1\nxf\t100\t2\toverlap\ndest\tout.wav\n"},
    {"NameWithBlanks", "src my take.wav\nxin 0.01\ndest out.wav\n",
     "src\tmy take.wav\nxin\t0.01\ndest\tout.wav\n"},
    {"ManPageCrossfade",
     "src a.wav\nxout 0.3\nsrc b.wav\nxin 0.2\nxf    200     1    overlap\n"
     "dest\tout.wav\n",
     "src\ta.wav\nxout\t0.3\nsrc\tb.wav\nxin\t0.2\nxf\t200\t1\toverlap\ndest\tout.wav\n"},
    {"BlanksAfterTheKeywordOnly", "src \na.wav\nxin   \n0.05\ndest\tout.wav\n",
     "src\ta.wav\nxin\t0.05\ndest\tout.wav\n"},
    {"InsApp", "src a.wav\nxout 0.1\nsrc b.wav\nins app\ndest out.wav\n",
     "src\ta.wav\nxout\t0.1\nsrc\tb.wav\nins\tapp\ndest\tout.wav\n"},
    {"MixedWithTabs", "src a.wav\txout 0.3\nsrc b.wav\txin 0.2\nxf 50\t1\toverlap\ndest out.wav\n",
     "src\ta.wav\txout\t0.3\nsrc\tb.wav\txin\t0.2\nxf\t50\t1\toverlap\ndest\tout.wav\n"},
    {"ValuesOnLaterLines",
     "src\na.wav\nxout\n\n0.3\nsrc\nb.wav\nxin\n0.2\nxf\n50\n1\noverlap\ndest\nout.wav\n",
     "src\ta.wav\nxout\t0.3\nsrc\tb.wav\nxin\t0.2\nxf\t50\t1\toverlap\ndest\tout.wav\n"},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const BlankCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlankForm : public testing::TestWithParam<BlankCase>
{
};

TEST_P(BlankForm, ReadsAsTheTabbedTaskWithoutAWarning)
{
    const BlankCase& c = GetParam();
    std::string dir = TempDirForTest();
    WriteSources(dir);
    Outcome tabs = RunTask(dir, c.tabs);
    ASSERT_EQ(tabs.run.status, 0) << tabs.run.out;
    ASSERT_EQ(tabs.run.err, "");
    ASSERT_FALSE(tabs.dest.empty());
    Outcome blanks = RunTask(dir, c.blanks, "--strict task.txt");
    EXPECT_EQ(blanks.run.out, tabs.run.out);
    EXPECT_EQ(blanks.run.err, tabs.run.err);
    EXPECT_EQ(blanks.run.status, 0);
    EXPECT_EQ(blanks.dest, tabs.dest);
}

INSTANTIATE_TEST_SUITE_P(TaskForms, BlankForm, testing::ValuesIn(kBlankCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Case still matters: "Src" with a blank is no keyword.
TEST(TaskForms, CapitalKeywordWithABlankStaysUnknown)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    Outcome o = RunTask(dir, "src\ta.wav\nSrc b.wav\ndest\tout.wav\n");
    EXPECT_EQ(o.run.err, "tavrin: warning: task.txt:2: \"Src b.wav\" is not a keyword; the line "
                         "is ignored\n");
    EXPECT_EQ(o.run.status, 0);
}

// ---------------------------------------------------------------------------------------
// A keyword taken as a value: one error naming both keywords and lines, nothing on standard
// output, status 1, nothing written, with or without --strict.

struct SwallowCase {
    const char* name;
    std::string task;
    std::string error;  // after "tavrin: error: task.txt:"
};

const SwallowCase kSwallowCases[] = {
    {"SrcName", "src\ta.wav\nsrc\tdest\tout.wav\n",
     "2: \"src\" has no name: it would take the keyword \"dest\" of line 2 as its name"},
    {"Xin", "src\ta.wav\nxin\nsrc\tb.wav\ndest\tout.wav\n",
     "2: \"xin\" has no value: it would take the keyword \"src\" of line 3 as its value"},
    {"XoutEmptyVariable", "src\ta.wav\nxout\t\nsrc\tb.wav\ndest\tout.wav\n",
     "2: \"xout\" has no value: it would take the keyword \"src\" of line 3 as its value"},
    {"Trim", "src\ta.wav\ntrim\nlvl\t-3\ndest\tout.wav\n",
     "2: \"trim\" has no value: it would take the keyword \"lvl\" of line 3 as its value"},
    {"Ins", "src\ta.wav\nins\nxin\t3\ndest\tout.wav\n",
     "2: \"ins\" has no value: it would take the keyword \"xin\" of line 3 as its value"},
    {"Lvl", "src\ta.wav\nlvl\ndest\tout.wav\n",
     "2: \"lvl\" has no value: it would take the keyword \"dest\" of line 3 as its value"},
    {"XfWidth", "src\ta.wav\nsrc\tb.wav\nxf\nxin\t3\ndest\tout.wav\n",
     "3: \"xf\" has no width: it would take the keyword \"xin\" of line 4 as its width"},
    {"XfType", "src\ta.wav\nsrc\tb.wav\nxf\t50\nsrc\ta.wav\ndest\tout.wav\n",
     "3: \"xf\" has no type: it would take the keyword \"src\" of line 4 as its type"},
    {"XfTypeDest", "src\ta.wav\nsrc\tb.wav\nxf\t50\ndest\tout.wav\n",
     "3: \"xf\" has no type: it would take the keyword \"dest\" of line 4 as its type"},
    {"DestName", "src\ta.wav\ndest\ttrim\t5\n",
     "2: \"dest\" has no name: it would take the keyword \"trim\" of line 2 as its name"},
    {"KeywordWithBlanks", "src\ta.wav\nlvl\nxf 50 1\ndest\tout.wav\n",
     "2: \"lvl\" has no value: it would take the keyword \"xf\" of line 3 as its value"},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const SwallowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwallowedKeyword : public testing::TestWithParam<SwallowCase>
{
};

TEST_P(SwallowedKeyword, EndsTheRunOnceTheTaskIsRead)
{
    const SwallowCase& c = GetParam();
    std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "out.wav", "old");
    WriteText(dir + "task.txt", c.task);
    const DirContents before = Contents(dir);
    for (const char* args : {"task.txt", "--strict task.txt", "-n task.txt"}) {
        SCOPED_TRACE(args);
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tavrin: error: task.txt:" + c.error + "\n");
        EXPECT_EQ(run.status, kExitPlan);
        ExpectOnlyWritten(dir, before, {});
    }
}

INSTANTIATE_TEST_SUITE_P(TaskForms, SwallowedKeyword, testing::ValuesIn(kSwallowCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The other mistakes of the task are listed too; a value missing at the very end stays a
// warning.
TEST(TaskForms, SwallowedKeywordListsTheOtherMistakesAndMissingValuesAtTheEndWarn)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    Outcome o = RunTask(dir, "src\ta.wav\nlvel\t3\nxin\nsrc\tb.wav\ndest\tout.wav\n");
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err,
              "tavrin: warning: task.txt:2: \"lvel\" is not a keyword; the line is ignored\n"
              "tavrin: error: task.txt:3: \"xin\" has no value: it would take the keyword \"src\" "
              "of line 4 as its value\n");
    EXPECT_EQ(o.run.status, kExitPlan);

    Outcome end = RunTask(dir, "src\ta.wav\ndest\tout.wav\nlvl");
    EXPECT_EQ(end.run.err, "tavrin: warning: task.txt:3: \"lvl\" has no value: the task ends\n");
    EXPECT_EQ(end.run.status, 0);
}

// ---------------------------------------------------------------------------------------
// Clock times. A source at 10 Hz long enough for hours: the clock form gives exactly what
// its value in seconds gives, in each time keyword; other forms with a colon, and clock forms
// in samples mode, are read in part with today's warning.

void WriteSlowSource(const std::string& dir)
{
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 40000; i++) {
        values.push_back(i % 3000);
    }
    WriteAll(dir + "slow.wav", MakeWav(10, 16, 1, Pcm16(values)));
}

std::string SlowTask(const std::string& keyword, const std::string& value)
{
    std::string task = "src\tslow.wav\nxout\t3900\n";
    if (keyword == "xout") {
        task = "src\tslow.wav\n";
    }
    return task + keyword + "\t" + value + "\ndest\tout.wav\n";
}

struct ClockCase {
    const char* keyword;
    const char* clock;
    const char* seconds;
};

TEST(TaskForms, ClockTimesReadAsTheirSeconds)
{
    std::string dir = TempDirForTest();
    WriteSlowSource(dir);
    const ClockCase cases[] = {
        {"xin", "1:30", "90"},   {"xin", "0:02.5", "2.5"},      {"xin", "1:02:03", "3723"},
        {"xin", "+1:2", "62"},   {"xin", "0:00:05.25", "5.25"}, {"xin", "10:00", "600"},
        {"xin", "1:30  ", "90"}, {"xout", "1:05:00", "3900"},   {"trim", "-0:01.5", "-1.5"},
        {"ins", "1:00", "60"},   {"ins", "0:59.", "59"},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + c.clock);
        Outcome seconds = RunTask(dir, SlowTask(c.keyword, c.seconds));
        ASSERT_EQ(seconds.run.status, 0) << seconds.run.out;
        Outcome clock = RunTask(dir, SlowTask(c.keyword, c.clock), "--strict task.txt");
        EXPECT_EQ(clock.run.out, seconds.run.out);
        EXPECT_EQ(clock.run.err, "");
        EXPECT_EQ(clock.dest, seconds.dest);
    }
}

struct PartCase {
    const char* value;
    const char* reads;  // what strtod takes; "" for none
    bool samples;
};

TEST(TaskForms, OtherColonFormsAreReadInPart)
{
    std::string dir = TempDirForTest();
    WriteSlowSource(dir);
    const PartCase cases[] = {
        {"1:60", "1", false},   {"1:234", "1", false},    {"1:2:3:4", "1", false},
        {"1:", "1", false},     {"1::30", "1", false},    {"1:30:", "1", false},
        {"1:3a", "1", false},   {"1.5:30", "1.5", false}, {"1:30.5.1", "1", false},
        {":30", "", false},     {"1:30", "1", true},      {"0:02.5", "0", true},
        {"1:02:03", "1", true},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string head = c.samples ? "using_samples\n" : "";
        const std::string reads = c.reads[0] != '\0' ? c.reads : "0";
        Outcome expected = RunTask(dir, head + SlowTask("xin", reads));
        ASSERT_EQ(expected.run.status, 0);
        Outcome part = RunTask(dir, head + SlowTask("xin", c.value));
        const int line = c.samples ? 4 : 3;
        const std::string warning =
            c.reads[0] != '\0'
                ? "\"" + std::string(c.value) + "\" is only partly a number; \"xin\" reads \"" +
                      c.reads + "\""
                : "\"" + std::string(c.value) + "\" is not a number; \"xin\" reads it as 0";
        EXPECT_EQ(part.run.out, expected.run.out);
        EXPECT_EQ(part.run.err,
                  "tavrin: warning: task.txt:" + std::to_string(line) + ": " + warning + "\n");
        EXPECT_EQ(part.dest, expected.dest);
    }
}

// ---------------------------------------------------------------------------------------
// Options before and after the task path, until "--".

TEST(TaskForms, OptionsCountWhereverTheyStandUntilDoubleDash)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    const std::string task = "src\ta.wav\nlvl\t-6\ndest\tout.wav\n";
    Outcome plain = RunTask(dir, task);
    ASSERT_EQ(plain.run.status, 0);
    const std::string ignored_n =
        "tavrin: warning: \"-n\" after the task path is ignored (a run reads one task)\n";
    struct OptionCase {
        const char* args;
        bool writes;
        bool prints;
        std::string err;
    };
    const OptionCase cases[] = {
        {"task.txt -n", false, true, ""},
        {"-n task.txt", false, true, ""},
        {"task.txt --dry-run --strict", false, true, ""},
        {"task.txt -q", true, false, ""},
        {"task.txt -q -n", false, false, ""},
        {"-- task.txt -n", true, true, ignored_n},
        {"task.txt -- -n", true, true, ignored_n},
        {"-q -- task.txt -n", true, false, ignored_n},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome o = RunTask(dir, task, c.args);
        EXPECT_EQ(o.run.status, 0);
        EXPECT_EQ(o.run.out, c.prints ? plain.run.out : "");
        EXPECT_EQ(o.run.err, c.err);
        EXPECT_EQ(o.dest, c.writes ? plain.dest : std::vector<uint8_t>{});
    }
    Outcome unknown = RunTask(dir, task, "task.txt --dryrun");
    EXPECT_EQ(unknown.run.out, "Unknown option --dryrun (tavrin --help lists the options)\n");
    EXPECT_EQ(unknown.run.status, kExitPlan);
    EXPECT_TRUE(unknown.dest.empty());
}

// ---------------------------------------------------------------------------------------
// Many entries: each a 4-sample copy of one source, in reverse insert order, so that the
// order and the report follow from the entry numbers alone.

void ExpectManyEntries(int count)
{
    std::string dir = TempDirForTest();
    const std::vector<int32_t> four = {100, -200, 300, -400};
    WriteAll(dir + "q.wav", MakeWav(kRate, 16, 1, Pcm16(four)));
    std::string task = "using_samples\n";
    for (int i = 0; i < count; i++) {
        task += "src\tq.wav\nins\t" + std::to_string((count - 1 - i) * 4) + "\n";
    }
    task += "dest\tout.wav\n";
    std::string out = ReportSamples() + ReportRead(count);
    std::vector<int32_t> audio;
    for (int k = 0; k < count; k++) {
        int entry = count - 1 - k;  // the lowest insert point first
        out += ReportBlock(entry + 1, static_cast<int64_t>(k) * 4, "q.wav", 0, 4);
        audio.insert(audio.end(), four.begin(), four.end());
    }
    out += ReportBuilt("out.wav", static_cast<int64_t>(count) * 4, 16, 1, kRate);
    Outcome o = RunTask(dir, task, "--strict task.txt");
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_TRUE(o.run.out == out) << "the report differs";
    EXPECT_EQ(o.dest, MakeWav(kRate, 16, 1, Pcm16(audio)));
}

TEST(TaskForms, FiveHundredThirteenEntries)
{
    ExpectManyEntries(513);
}

TEST(TaskForms, TenThousandEntries)
{
    ExpectManyEntries(10000);
}

// A source name of 4095 bytes is read; 4096 are refused.
TEST(TaskForms, SourceNamesOf4095BytesAndNoMore)
{
    std::string dir = TempDirForTest();
    std::string path;
    while (4095 - path.size() > 250) {
        path += std::string(200, 'd') + "/";
        std::filesystem::create_directory(dir + path);
    }
    const std::string name = path + std::string(4095 - path.size(), 's');
    const std::vector<uint8_t> wav = MakeWav(kRate, 16, 1, Pcm16({1, 2, 3, 4}));
    WriteAll(dir + "q.wav", wav);
    // Copied by a relative path: with the directory in front the path is too long.
    RunShell(dir, "cp q.wav " + name);
    Outcome o = RunTask(dir, "src\t" + name + "\ndest\tout.wav\n");
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.dest, wav);

    Outcome longer = RunTask(dir, "src\t" + name + "s\ndest\tout.wav\n");
    EXPECT_EQ(longer.run.out, "Source track 1 name is longer than 4095 bytes\n");
    EXPECT_EQ(longer.run.status, kExitPlan);
}

// ---------------------------------------------------------------------------------------
// --help names every option, the keywords and where the manual page is.

TEST(TaskForms, HelpNamesEveryOption)
{
    std::string dir = TempDirForTest();
    ToolRun run = RunTool(dir, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string& help = run.out;
    for (const char* option : {"  -n, --dry-run ", "  -q, --quiet ", "  --strict ", "  --help ",
                               "  --version ", "  -h ", "  -- ", "  - "}) {
        EXPECT_NE(help.find(std::string("\n") + option), std::string::npos) << option;
    }
    for (const char* word : {"using_samples", " src ", " xin ", " xout ", " trim ", " ins ",
                             " lvl ", " xf ", " dest ", "overlap", "M:SS", "H:MM:SS", "blanks",
                             "Exit status", "man tavrin", "RF64", "32-bit float"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// ---------------------------------------------------------------------------------------
// The dry run foretells clipping: its warnings equal a real run's, and under --strict it
// refuses as the real run does.

TEST(TaskForms, DryRunWarnsOfClippingAsARealRun)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    const std::string task = "src\ta.wav\nsrc\tb.wav\nlvl\t6\nsrc\ta.wav\nins\t0.3\nxf\t20\t1\n"
                             "dest\tout.wav\n";
    Outcome real = RunTask(dir, task);
    ASSERT_EQ(real.run.status, 0);
    ASSERT_NE(real.run.err.find("held at full scale by its level"), std::string::npos);
    ASSERT_NE(real.run.err.find("peak"), std::string::npos);
    const DirContents before = Contents(dir);
    ToolRun dry = RunTool(dir, "-n task.txt");
    EXPECT_EQ(dry.out, real.run.out);
    EXPECT_EQ(dry.err, real.run.err);
    EXPECT_EQ(dry.status, 0);
    ExpectOnlyWritten(dir, before, {});

    Outcome strict = RunTask(dir, task, "--strict task.txt");
    ToolRun strict_dry = RunTool(dir, "--strict -n task.txt");
    EXPECT_EQ(strict.run.status, kExitPlan);
    EXPECT_TRUE(strict.dest.empty());
    EXPECT_EQ(strict_dry.status, kExitPlan);
    EXPECT_EQ(strict_dry.out, strict.run.out);
    EXPECT_EQ(strict_dry.err, strict.run.err);
}

// ---------------------------------------------------------------------------------------
// Under -q a failure is one line on standard error: the one a run without -q gives there.

TEST(TaskForms, QuietFailuresAreOneLine)
{
    std::string dir = TempDirForTest();
    WriteSources(dir);
    for (const std::string& task :
         {std::string("src\tmissing.wav\ndest\tout.wav\n"), std::string("src\tab\ndest\tout.wav\n"),
          std::string("src\ta.wav\nxin\t9\ndest\tout.wav\n"),
          std::string("src\ta.wav\nsrc\tb.wav\nins\t-1\ndest\tout.wav\n"),
          std::string("src\ta.wav\n")}) {
        SCOPED_TRACE(task);
        Outcome loud = RunTask(dir, task);
        Outcome quiet = RunTask(dir, task, "task.txt -q");
        EXPECT_NE(loud.run.status, 0);
        EXPECT_EQ(quiet.run.status, loud.run.status);
        EXPECT_EQ(quiet.run.out, "");
        EXPECT_EQ(quiet.run.err, loud.run.err);
        EXPECT_EQ(std::count(quiet.run.err.begin(), quiet.run.err.end(), '\n'), 1);
        EXPECT_EQ(quiet.run.err.rfind("tavrin: error: ", 0), 0u);
    }
}

// ---------------------------------------------------------------------------------------
// A source whose data chunk says more than the file holds is read to its end, with a warning
// naming both lengths.

TEST(TaskForms, SourceShorterThanItsHeaderSays)
{
    std::string dir = TempDirForTest();
    std::vector<int32_t> values(504, 7);
    std::vector<uint8_t> wav = MakeWav(kRate, 16, 1, Pcm16(values));
    // The data chunk's size (bytes 40 to 43) claims 20 seconds: 320000 bytes.
    const uint32_t claimed = 320000;
    for (int i = 0; i < 4; i++) {
        wav[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(claimed >> (8 * i));
    }
    WriteAll(dir + "b.wav", wav);
    Outcome o = RunTask(dir, "src\tb.wav\ndest\tout.wav\n");
    EXPECT_EQ(o.run.err, "tavrin: warning: task.txt:1: b.wav: its data chunk says 20.000 sec, the "
                         "file holds 0.063 sec\n");
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.dest, MakeWav(kRate, 16, 1, Pcm16(values)));
}

// ---------------------------------------------------------------------------------------
// The manual page's example task, as man renders it (tabs become blanks) and a user copies
// it from the first letter of each line, runs without a warning under --strict.

TEST(TaskForms, ManualExampleRunsAsPasted)
{
    std::string dir = TempDirForTest();
    ToolRun man = RunShell(dir, "MANWIDTH=80 man -l " + std::string(SOURCE_DIR) +
                                    "/docs/tavrin.1 2>/dev/null | col -bx");
    if (man.status != 0 || man.out.empty()) {
        GTEST_SKIP() << "man cannot render the page here";
    }
    size_t from = man.out.find("using_samples\n");
    ASSERT_NE(from, std::string::npos);
    size_t to = man.out.find("programme.wav\n", from);
    ASSERT_NE(to, std::string::npos);
    std::string task;
    size_t at = man.out.rfind('\n', from) + 1;
    const size_t indent = from - at;
    while (at < to) {
        size_t end = man.out.find('\n', at);
        task +=
            man.out.substr(at + std::min(indent, end - at), end - at - std::min(indent, end - at)) +
            "\n";
        at = end + 1;
    }
    ASSERT_EQ(task.find('\t'), std::string::npos);
    // The sources at 44.1 kHz: intro.wav 11 s, take2.wav 3 s, outro.wav 1 s, quiet tones.
    auto tone = [](int64_t samples, int32_t period) {
        std::vector<int32_t> values;
        for (int64_t i = 0; i < samples; i++) {
            values.push_back(static_cast<int32_t>(i % period) * 40 - period * 20);
        }
        return Pcm16(values);
    };
    WriteAll(dir + "intro.wav", MakeWav(44100, 16, 1, tone(485100, 100)));
    WriteAll(dir + "take2.wav", MakeWav(44100, 16, 1, tone(132300, 150)));
    WriteAll(dir + "outro.wav", MakeWav(44100, 16, 1, tone(44100, 200)));
    WriteText(dir + "task.txt", task);
    ToolRun run = RunTool(dir, "--strict task.txt");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0) << task;
    EXPECT_TRUE(FileExists(dir + "programme.wav"));
}

}  // namespace
