// Task file reader: task texts against the fields they fill, the lines they print and the
// ways they end the run.

#include "task/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "fixtures.h"

using namespace std::string_literals;

namespace
{

// One entry's task fields as the reader should leave them; unnamed fields keep the
// table's defaults.
struct Row {
    const char* path;
    double xin = 0.0;
    double xout = 0.0;
    double ins = 0.0;
    double trim = 0.0;
    bool append = true;
    double lvl = 0.0;
    float xf_ms = 100.0f;
    int32_t xf_type = 0;
};

std::unique_ptr<TaskFile> FreshTable()
{
    return std::make_unique<TaskFile>();
}

void CallReader(TaskFile& t, const char* task_path)
{
    ReadTaskFile(task_path, t);
}

// Writes `text` as the task file in a fresh directory, reads it into `t` and returns what
// the reader printed.
std::string ReadTask(TaskFile& t, const std::string& text)
{
    std::string dir = TempDirForTest();
    std::string task_path = dir + "task.txt";
    std::string out_path = dir + "stdout.txt";
    WriteText(task_path, text);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* out = std::fopen(out_path.c_str(), "wb");
    dup2(fileno(out), STDOUT_FILENO);
    CallReader(t, task_path.c_str());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(out);
    return ReadText(out_path);
}

void ExpectRow(const TaskFile& t, size_t i, const Row& r)
{
    SCOPED_TRACE("row " + std::to_string(i));
    const TaskEntry& e = t.entries[i];
    EXPECT_EQ(e.source_path, r.path);
    EXPECT_EQ(e.copy_start, r.xin);
    EXPECT_EQ(e.copy_stop, r.xout);
    EXPECT_EQ(e.insert_point, r.ins);
    EXPECT_EQ(e.trim_amount, r.trim);
    EXPECT_EQ(e.append, r.append);
    EXPECT_EQ(e.level_db, r.lvl);
    EXPECT_EQ(e.xf_width_ms, r.xf_ms);
    EXPECT_EQ(e.xf_type, r.xf_type);
}

// ---------------------------------------------------------------------------------------
// Texts that read through: every row in use and no other, the task-wide
// values and the printed lines.

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Row> rows;
    const char* dest = "out.wav";
    bool samples = false;
    const char* out = "";
};

const ReadCase kReadCases[] = {
    {"EveryKeyword",
     "src\ta.wav\nxin\t1.5\nxout\t3\nins\t2\ntrim\t-0.25\nlvl\t-6\nxf\t50\t2\ndest\tout.wav\n",
     {{.path = "a.wav",
       .xin = 1.5,
       .xout = 3,
       .ins = 2,
       .trim = -0.25,
       .append = false,
       .lvl = -6,
       .xf_ms = 50,
       .xf_type = 2}}},
    {"SrcAloneKeepsDefaults", "src\ta.wav\ndest\tout.wav", {{.path = "a.wav"}}},
    {"DestAloneGivesNoEntries", "dest\tout.wav", {}},
    {"ValuesOnLaterLinesAndAfterRepeatedSeparators",
     "\n\nsrc\n\na.wav\t\t\txin\n\n\n2\n\n\ndest\n\tout.wav\n\n",
     {{.path = "a.wav", .xin = 2}}},
    {"EntriesInTaskOrder",
     "src\ta.wav\nins\t4\nsrc\tb.wav\nxin\t1\ndest\tout.wav\nsrc\tc.wav\n",
     {{.path = "a.wav", .ins = 4, .append = false},
      {.path = "b.wav", .xin = 1},
      {.path = "c.wav"}}},
    {"NamesOfFourBytes", "src\tabcd\ndest\twxyz", {{.path = "abcd"}}, "wxyz"},
    {"UsingSamplesAfterEmptyLines",
     "\n\t\nusing_samples\nsrc\ta.wav\ndest\tout.wav",
     {{.path = "a.wav"}},
     "out.wav",
     true,
     "Reading time values as samples.\n"},
    {"UsingSamplesLaterIsSkipped", "src\ta.wav\nusing_samples\ndest\tout.wav", {{.path = "a.wav"}}},
    {"CrLfLineEnds",
     "using_samples\r\nsrc\ta.wav\r\nxin\t10\r\nins\t7\r\nlvl\t-3\r\nxf\t20\t1\r\n"
     "dest\tout.wav\r\n",
     {{.path = "a.wav",
       .xin = 10,
       .ins = 7,
       .append = false,
       .lvl = -3,
       .xf_ms = 20,
       .xf_type = 1}},
     "out.wav",
     true,
     "Reading time values as samples.\n"},
    {"CarriageReturnAloneSeparates", "src\ra.wav\rins\rapp\rdest\rout.wav\r", {{.path = "a.wav"}}},
    {"BlankJoinsKeywordAndValue",
     "src a.wav\nsrc\tb.wav\nxin 4\ndest\tout.wav",
     {{.path = "a.wav"}, {.path = "b.wav", .xin = 4}}},
    {"BlanksBelongToNames",
     "src\t my file.wav \ndest\tout put.wav",
     {{.path = " my file.wav "}},
     "out put.wav"},
    {"ZeroByteEndsText", "src\ta.wav\ndest\tout.wav\n\0src\tb.wav\n"s, {{.path = "a.wav"}}},
    {"UnknownTokensSkipped",
     "hello\nsrc\ta.wav\nXIN\t5\nxins\t6\napp\ndest\tout.wav",
     {{.path = "a.wav"}}},
    {"NumberForms",
     "src\ta.wav\nxin\t 2.5e1\nxout\t0x10\ntrim\t-.5junk\nins\twords\ndest\tout.wav",
     {{.path = "a.wav", .xin = 25, .xout = 16, .ins = 0, .trim = -0.5, .append = false}}},
    {"CommaDecimalIsNoDecimalPoint",
     "src\ta.wav\nxin\t1,5\nxout\t,5\ndest\tout.wav",
     {{.path = "a.wav", .xin = 1, .xout = 0}}},
    {"LaterRepeatsOverwrite",
     "src\ta.wav\nxin\t1\nxin\t2\nxf\t30\t3\nxf\t40\t1\ndest\tone.wav\ndest\ttwo.wav",
     {{.path = "a.wav", .xin = 2, .xf_ms = 40, .xf_type = 1}},
     "two.wav"},
    {"InsAppKeepsInsertPoint",
     "src\ta.wav\nins\t3\nins\tapp\ndest\tout.wav",
     {{.path = "a.wav", .ins = 3, .append = true}}},
    {"KeywordsBeforeFirstSrcStoreNothing",
     "xin\t5\nxout\t6\nins\t7\ntrim\t1\nlvl\t-3\nxf\t50\t2\nsrc\ta.wav\ndest\tout.wav",
     {{.path = "a.wav"}}},
    {"XfTypeCheckedBeforeFirstSrc",
     "xf\t50\t9\nsrc\ta.wav\ndest\tout.wav",
     {{.path = "a.wav"}},
     "out.wav",
     false,
     "Crossfade-type (parameter 2) is invalid\n"},

    // The fixed keyword order: a value token meets the keywords after its own.
    // A keyword taken as a value ends the run: tests/task_forms_test.cpp.

    // A keyword whose values run out at the end of the text stores nothing.
    {"XfWithOnlyWidthAtEnd", "dest\tout.wav\nsrc\ta.wav\nxf\t50", {{.path = "a.wav"}}},
    {"XfAloneAtEnd",
     "dest\tout.wav\nsrc\ta.wav\nxf\t50\t2\nxf",
     {{.path = "a.wav", .xf_ms = 50, .xf_type = 2}}},
    {"XinAtEnd", "dest\tout.wav\nsrc\ta.wav\nxin\t4\nxin\n\n", {{.path = "a.wav", .xin = 4}}},
    {"InsAtEnd", "dest\tout.wav\nsrc\ta.wav\nins", {{.path = "a.wav"}}},
    {"LvlAtEnd", "dest\tout.wav\nsrc\ta.wav\nlvl\t-2\nlvl", {{.path = "a.wav", .lvl = -2}}},
    {"TrimAfterDestAtEnd", "src\ta.wav\ndest\tout.wav\ntrim", {{.path = "a.wav"}}},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(TaskRead, FillsFieldsAndPrints)
{
    const ReadCase& c = GetParam();
    auto table = FreshTable();
    std::string printed = ReadTask(*table, c.text);
    EXPECT_EQ(printed, c.out);
    ASSERT_EQ(table->entries.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); i++) {
        ExpectRow(*table, i, c.rows[i]);
    }
    EXPECT_EQ(table->dest_path, c.dest);
    EXPECT_EQ(table->time_in_samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Task, TaskRead, testing::ValuesIn(kReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each entry keeps the line of its "src" for diagnostics: counted in line feeds, whatever
// tabs, carriage returns or swallowed values lie between.
TEST(TaskRead, EntriesKeepTheLineOfTheirSrc)
{
    auto table = FreshTable();
    ReadTask(*table, "using_samples\n\nsrc\ta.wav\r\nxin\t4\n\tsrc\tb.wav\nlvl\n-3\nsrc\tc.wav\n"
                     "dest\tout.wav\nsrc\n\nd.wav\n");
    ASSERT_EQ(table->entries.size(), 4u);
    EXPECT_EQ(table->entries[0].line, 3);
    EXPECT_EQ(table->entries[1].line, 5);
    EXPECT_EQ(table->entries[2].line, 8);
    EXPECT_EQ(table->entries[3].line, 10);  // its name on line 12
}

// ---------------------------------------------------------------------------------------
// "lvl": the value counts in single precision and must stay below 24 dB; a refused value
// leaves the earlier -6 in place.

struct LevelCase {
    const char* name;
    const char* token;
    double level_db;
};

const LevelCase kLevelCases[] = {
    {"StoredInSinglePrecision", "23.9", 23.899999618530273},
    {"TwentyFourRefused", "24", -6},
    {"RoundsUpToTwentyFour", "23.9999999", -6},
    {"LargeCutStored", "-100", -100},
    {"NotANumberRefused", "nan", -6},
    {"WordGivesZero", "loud", 0},
    {"BeyondFloatRefused", "1e300", -6},
    {"BeyondFloatCutIsMinusInfinity", "-1e300", -HUGE_VAL},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskLevel : public testing::TestWithParam<LevelCase>
{
};

TEST_P(TaskLevel, KeepsOnlyValuesBelowCeiling)
{
    const LevelCase& c = GetParam();
    auto table = FreshTable();
    std::string text = "src\ta.wav\nlvl\t-6\nlvl\t"s + c.token + "\ndest\tout.wav\n";
    EXPECT_EQ(ReadTask(*table, text), "");
    EXPECT_EQ(table->entries[0].level_db, c.level_db);
}

INSTANTIATE_TEST_SUITE_P(Task, TaskLevel, testing::ValuesIn(kLevelCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// "xf": width in single precision without a range test, type 0 to 4 or else 0 and the
// message. An earlier "xf 30 3" shows that an invalid type overwrites with 0.

struct CrossfadeCase {
    const char* name;
    const char* values;
    float width_ms;
    int32_t type;
    const char* out;
};

const char kBadType[] = "Crossfade-type (parameter 2) is invalid\n";

const CrossfadeCase kCrossfadeCases[] = {
    {"TypeZero", "50\t0", 50, 0, ""},
    {"TypeFour", "50\t4", 50, 4, ""},
    {"TypeMinusOne", "50\t-1", 50, 0, kBadType},
    {"TypeFive", "50\t5", 50, 0, kBadType},
    {"TypeBeyond32Bits", "50\t4294967297", 50, 0, kBadType},
    {"TypeWordIsZero", "50\tsoft", 50, 0, ""},
    {"TypeFractionTruncated", "50\t2.9", 50, 2, ""},
    {"NegativeWidthKept", "-5\t2", -5, 2, ""},
    {"WidthInSinglePrecision", "0.1\t1", 0.1f, 1, ""},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const CrossfadeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskCrossfade : public testing::TestWithParam<CrossfadeCase>
{
};

TEST_P(TaskCrossfade, StoresWidthAndCheckedType)
{
    const CrossfadeCase& c = GetParam();
    auto table = FreshTable();
    std::string text = "src\ta.wav\nxf\t30\t3\nxf\t"s + c.values + "\ndest\tout.wav\n";
    EXPECT_EQ(ReadTask(*table, text), c.out);
    EXPECT_EQ(table->entries[0].xf_width_ms, c.width_ms);
    EXPECT_EQ(table->entries[0].xf_type, c.type);
}

INSTANTIATE_TEST_SUITE_P(Task, TaskCrossfade, testing::ValuesIn(kCrossfadeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Limits that fit.

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

TEST(TaskLimits, NamesOf4095BytesFit)
{
    auto table = FreshTable();
    std::string src(4095, 's');
    std::string dest(4095, 'd');
    ReadTask(*table, "src\t" + src + "\ndest\t" + dest + "\n");
    ASSERT_EQ(table->entries.size(), 1u);
    EXPECT_EQ(table->entries[0].source_path, src);
    EXPECT_EQ(table->dest_path, dest);
}

TEST(TaskLimits, MillionEntriesFit)
{
    auto table = FreshTable();
    std::string text;
    for (int i = 0; i < kMaxEntries; i++) {
        text += "src\tsrc" + std::to_string(i) + ".wav\n";
    }
    ReadTask(*table, text + "xin\t7\ndest\tout.wav\n");
    ASSERT_EQ(table->entries.size(), 1000000u);
    EXPECT_EQ(table->entries[999999].source_path, "src999999.wav");
    EXPECT_EQ(table->entries[999999].copy_start, 7.0);
}

TEST(TaskLimits, TextOf64MiBLessOneByteFits)
{
    auto table = FreshTable();
    std::string head = "src\ta.wav\n";
    std::string tail = "\ndest\tout.wav";
    std::string text = head + Repeat('\n', 67108863 - head.size() - tail.size()) + tail;
    ASSERT_EQ(text.size(), 67108863u);
    ReadTask(*table, text);
    EXPECT_EQ(table->entries.size(), 1u);
    EXPECT_EQ(table->dest_path, "out.wav");  // its last byte is the text's last byte
}

// ---------------------------------------------------------------------------------------
// Texts that end the run with status 1 and one exact message.

struct FailCase {
    const char* name;
    std::string text;
    const char* message;
};

const char kDestMissing[] = "Your destination name appears to be too short or missing\n";

const FailCase kFailCases[] = {
    {"SrcAtEnd", "dest\tout.wav\nsrc\n", "Source track 1 appears to be too short or missing"},
    {"SecondSrcNameOfThreeBytes", "src\ta.wav\nsrc\tb.w\ndest\tout.wav",
     "Source track 2 appears to be too short or missing"},
    {"SrcNameEndsAtZeroByte", "src\ta.wav\nsrc\tb.w\0av\ndest\tout.wav"s,
     "Source track 2 appears to be too short or missing"},
    {"DestNameOfThreeBytes", "src\ta.wav\ndest\to.w", kDestMissing},
    {"DestAtEnd", "src\ta.wav\ndest", kDestMissing},
    {"SrcNamedDestAtEnd", "src\tdest", kDestMissing},
    {"NoDestLine", "src\ta.wav\nxin\t1\n", kDestMissing},
    {"EmptyText", "", kDestMissing},
    {"OnlySeparators", "\n\t\r\n\r\n", kDestMissing},
    {"SrcNameOf4096Bytes", "src\ta.wav\nsrc\t" + Repeat('n', 4096) + "\ndest\tout.wav",
     "Source track 2 name is longer than 4095 bytes\n"},
    {"DestNameOf4096Bytes", "src\ta.wav\ndest\t" + Repeat('n', 4096),
     "Destination name is longer than 4095 bytes\n"},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskFailDeathTest : public testing::TestWithParam<FailCase>
{
};

TEST_P(TaskFailDeathTest, EndsWithMessage)
{
    const FailCase& c = GetParam();
    std::string path = TempDirForTest() + "task.txt";
    WriteText(path, c.text);
    auto table = FreshTable();
    EXPECT_EXIT(StdoutToStderr([&] { CallReader(*table, path.c_str()); }),
                testing::ExitedWithCode(kExitPlan), testing::StrEq(c.message));
}

INSTANTIATE_TEST_SUITE_P(Task, TaskFailDeathTest, testing::ValuesIn(kFailCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TaskLimitsDeathTest, EntryAfterAMillionRefused)
{
    std::string path = TempDirForTest() + "task.txt";
    std::string text = "dest\tout.wav\n";
    for (int i = 0; i <= kMaxEntries; i++) {
        text += "src\ta.wav\n";
    }
    WriteText(path, text);
    auto table = FreshTable();
    EXPECT_EXIT(StdoutToStderr([&] { CallReader(*table, path.c_str()); }),
                testing::ExitedWithCode(kExitPlan),
                testing::StrEq("More than 1000000 source tracks in task file\n"));
}

// Failures of the file itself, whose messages name its path.
struct PathCase {
    const char* name;
    const char* file;    // what lies at the path: "none", "dir" or "long"
    const char* before;  // the message around the path
    const char* after;
};

const PathCase kPathCases[] = {
    {"Missing", "none", "Cannot find file ", " that holds your instructions\n"},
    {"Directory", "dir", "Cannot find file ", " that holds your instructions\n"},
    {"TextOf64MiB", "long", "Task file ", " is longer than 67108863 bytes\n"},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskPathDeathTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(TaskPathDeathTest, EndsWithMessageNamingPath)
{
    const PathCase& c = GetParam();
    std::string path = TempDirForTest() + "task.txt";
    if (std::string(c.file) == "dir") {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (std::string(c.file) == "long") {
        // Reads through at 64 MiB less one byte (TaskLimits), so the one byte more is what
        // fails.
        std::string text = "src\ta.wav\ndest\tout.wav";
        WriteText(path, text + Repeat('\n', 67108864 - text.size()));
    }
    std::string expected = c.before + path + c.after;
    auto table = FreshTable();
    EXPECT_EXIT(StdoutToStderr([&] { CallReader(*table, path.c_str()); }),
                testing::ExitedWithCode(kExitPlan), testing::StrEq(expected));
}

INSTANTIATE_TEST_SUITE_P(Task, TaskPathDeathTest, testing::ValuesIn(kPathCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
