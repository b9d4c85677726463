// The task file's edges end to end: every word of the task written with blanks after it,
// loudness targets that cannot be reached, origination dates and times that are no day of
// the calendar, time references out of range, and the wording of a few diagnostics (a
// singular channel, a rate past 2^31 as the file holds it, one line for a ramp without its
// type).

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "task/task.h"  // KeywordText, kKeywordCount

namespace
{

constexpr int32_t kRate = 48000;

// a.wav and b.wav: 1 s tones at half of full scale, 16-bit mono; a24.wav the same at 24 bits.
void WriteSources(const std::string& dir)
{
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(Tone(16, 1, kRate))));
    WriteAll(dir + "b.wav", MakeWav(kRate, 16, 1, Pcm16(Tone(16, 1, kRate / 2))));
    WriteAll(dir + "a24.wav", MakeWav(kRate, 24, 1, Pcm24(Tone(24, 1, kRate))));
}

// ---------------------------------------------------------------------------------------
// Blanks after a word: every keyword, and the words that only stand in one place
// ("using_samples", "app", "overlap", "float", "off", "on") and the whole numbers of "rate",
// "bits" and "channels", read as the word itself. The task with blanks gives the output,
// diagnostics and destination of the task without them.

struct WordCase {
    const char* name;
    std::string blanks;  // the task with blanks after the word
    std::string plain;   // and without
};

// A task around one line: a region of a.wav, the line, b.wav appended, out.wav.
std::string Around(const std::string& line)
{
    return "src\ta.wav\nxout\t0.5\n" + line + "\nsrc\tb.wav\ndest\tout.wav\n";
}

// The line that gives `keyword` with its values; `blanks` follow the keyword.
std::string KeywordLine(int32_t keyword, const std::string& blanks)
{
    // The values of each keyword, in the keyword table's order. The bext text keywords name an
    // origination as well, so that no run writes its own local time.
    static const char* const kValues[kKeywordCount] = {
        "b.wav",                                        // src
        "0.1",                                          // xin
        "0.2",                                          // xout
        "0.3",                                          // ins
        "-0.1",                                         // trim
        "-3",                                           // lvl
        "20\t2",                                        // xf
        "side.wav",                                     // dest
        "-23",                                          // loudness
        "-2",                                           // truepeak
        "Morning\norigination\t2024-05-06 07:08:09",    // description
        "Tavrin QA\norigination\t2024-05-06 07:08:09",  // originator
        "NEWS 0506\norigination\t2024-05-06 07:08:09",  // originator_reference
        "2024-05-06 07:08:09",                          // origination
        "10\norigination\t2024-05-06 07:08:09",         // timeref
        "",                                             // markers
        "Intro",                                        // label
        "",                                             // mix
        "100\t1",                                       // fadein
        "100\t2",                                       // fadeout
        "50\t1",                                        // xfout
        "44100",                                        // rate
        "24",                                           // bits
        "2",                                            // channels
        "off",                                          // dither
    };
    std::string line = std::string(KeywordText(keyword)) + blanks;
    const std::string values = kValues[keyword];
    return values.empty() ? line : line + "\t" + values;
}

const WordCase kWordCases[] = {
    {"UsingSamples", "using_samples   \nsrc\ta.wav\nxout\t100\ndest\tout.wav\n",
     "using_samples\nsrc\ta.wav\nxout\t100\ndest\tout.wav\n"},
    {"UsingSamplesAfterEmptyLines", "\n\nusing_samples \nsrc\ta.wav\nxin\t40\ndest\tout.wav\n",
     "using_samples\nsrc\ta.wav\nxin\t40\ndest\tout.wav\n"},
    {"App", Around("ins\tapp  "), Around("ins\tapp")},
    {"Overlap",
     "src\ta.wav\nxout\t0.5\nsrc\ta.wav\nxin\t0.5\nxf\t20\t2\toverlap  \ndest\tout.wav\n",
     "src\ta.wav\nxout\t0.5\nsrc\ta.wav\nxin\t0.5\nxf\t20\t2\toverlap\ndest\tout.wav\n"},
    {"BitsFloat", Around("bits\tfloat "), Around("bits\tfloat")},
    {"DitherOffOn", Around("bits\t24\ndither\toff  \ndither\ton "),
     Around("bits\t24\ndither\toff\ndither\ton")},
    {"WholeNumbers", Around("rate\t44100  \nbits\t24 \nchannels\t2   "),
     Around("rate\t44100\nbits\t24\nchannels\t2")},
};

TEST(TaskEdgesWords, BlanksAfterAWordReadAsTheWord)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    auto expect_same = [&](const std::string& blanks, const std::string& plain) {
        TaskRun want = RunTaskIn(dir, plain);
        ASSERT_EQ(want.tool.status, 0) << want.tool.err;
        ASSERT_FALSE(want.dest.empty());
        TaskRun got = RunTaskIn(dir, blanks);
        EXPECT_EQ(got.tool.out, want.tool.out);
        EXPECT_EQ(got.tool.err, want.tool.err);
        EXPECT_EQ(got.tool.status, 0);
        EXPECT_EQ(got.dest, want.dest);
    };
    for (const WordCase& c : kWordCases) {
        SCOPED_TRACE(c.name);
        expect_same(c.blanks, c.plain);
    }
    // Every keyword, its blanks before the tab or the end of the line; "dest" is given twice,
    // the second one the destination.
    for (int32_t k = 0; k < kKeywordCount; k++) {
        SCOPED_TRACE(KeywordText(k));
        expect_same(Around(KeywordLine(k, "   ")), Around(KeywordLine(k, "")));
    }
}

// ---------------------------------------------------------------------------------------
// Loudness targets. The meter's gate (-70 LUFS) leaves out every 400 ms block under it: a
// target below it is refused as the task is read, and a gain that takes the whole programme
// under it (16-bit samples truncated at -60 dB, about 16 steps of a tone) after the build.
// Either way status 1 and nothing written. At 24 bits -70 LUFS is reached.

TEST(TaskEdgesLoudness, TargetsUnderTheGateAreRefusedAndNothingIsWritten)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    struct Case {
        const char* target;
        const char* options;
        const char* err;
    };
    const std::string under =
        " LUFS is below the meter's gate at -70 LUFS, under which every programme reads as "
        "silent\n";
    const Case cases[] = {
        {"-100", "", "tavrin: error: task.txt:1: loudness target \"-100\""},
        {"-71", "", "tavrin: error: task.txt:1: loudness target \"-71\""},
        {"-70.5", "-n", "tavrin: error: task.txt:1: loudness target \"-70.5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        WriteText(dir + "task.txt",
                  "loudness\t" + std::string(c.target) + "\nsrc\ta.wav\ndest\tout.wav\n");
        const DirContents before = Contents(dir);
        ToolRun run = RunTool(dir, std::string(c.options) + " task.txt");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err + under);
        ExpectOnlyWritten(dir, before, {});
    }
    // The gate after the gain: the note of the gain, then the refusal; no scratch file left.
    WriteText(dir + "task.txt", "loudness\t-70\nsrc\ta.wav\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
              "tavrin: error: task.txt:1: loudness: after the gain of -60.25 dB to -70.00 LUFS, "
              "its samples truncated, all of the programme lies under the meter's gate at -70 "
              "LUFS and it reads as silent\n");
    ExpectOnlyWritten(dir, before, {});
}

TEST(TaskEdgesLoudness, TheGateItselfIsReachedWhereTheResultIsNotSilent)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    TaskRun o = RunTaskIn(dir, "loudness\t-70\nsrc\ta24.wav\ndest\tout.wav\n", "--loudness");
    EXPECT_EQ(o.tool.status, 0) << o.tool.err;
    EXPECT_EQ(o.tool.err, "tavrin: note: task.txt:1: loudness: -9.75 LUFS measured, gain -60.25 dB "
                          "to -70.00 LUFS (true peak -66.26 dBTP, ceiling -1.00 dBTP)\n");
    EXPECT_NE(o.tool.out.find("\nProgramme         -69.95 "), std::string::npos) << o.tool.out;
    EXPECT_FALSE(o.dest.empty());
}

// ---------------------------------------------------------------------------------------
// The origination: a date and time of the right shape that is no day of the calendar or no
// time of day is warned of, and the run's local time written instead (an error under
// --strict, nothing written); a real one, 29 February of a leap year, goes in as written.

// The bext origination of a destination, "yyyy-mm-dd hh:mm:ss"; "" without one.
std::string OriginationOf(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        return "";
    }
    SF_BROADCAST_INFO bext{};
    std::string origination;
    if (sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        origination =
            std::string(bext.origination_date, 10) + " " + std::string(bext.origination_time, 8);
    }
    sf_close(sf);
    return origination;
}

std::string LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST(TaskEdgesOrigination, DatesAndTimesOffTheCalendarGiveTheRunsTime)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    const char* const bad[] = {
        "2024-13-01 25:61:61", "2024-02-30 12:00:00", "2023-02-29 12:00:00",
        "2024-04-31 12:00:00", "2024-00-10 12:00:00", "2024-01-00 12:00:00",
        "2024-01-10 24:00:00", "2024-01-10 23:60:00", "2024-01-10 23:59:60",
    };
    for (const char* origination : bad) {
        SCOPED_TRACE(origination);
        const std::string task =
            "origination\t" + std::string(origination) + "\nsrc\ta.wav\ndest\tout.wav\n";
        const std::string line =
            "task.txt:1: origination \"" + std::string(origination) +
            "\" is no date and time of the calendar (month 01 to 12, a day of that month, "
            "hh:mm:ss up to 23:59:59); the run's local time is written\n";
        const std::string start = LocalNow();
        TaskRun o = RunTaskIn(dir, task);
        const std::string end = LocalNow();
        EXPECT_EQ(o.tool.status, 0);
        EXPECT_EQ(o.tool.err, "tavrin: warning: " + line);
        const std::string written = OriginationOf(dir + "out.wav");
        EXPECT_GE(written, start);
        EXPECT_LE(written, end);

        WriteText(dir + "task.txt", task);
        const DirContents before = Contents(dir);
        ToolRun strict = RunTool(dir, "--strict task.txt");
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.err,
                  "tavrin: error: " + line + "tavrin: error: warnings are errors under --strict\n");
        ExpectOnlyWritten(dir, before, {});
    }
    TaskRun leap =
        RunTaskIn(dir, "origination\t2024-02-29 23:59:59\nsrc\ta.wav\ndest\tout.wav\n", "--strict");
    EXPECT_EQ(leap.tool.status, 0);
    EXPECT_EQ(leap.tool.err, "");
    EXPECT_EQ(OriginationOf(dir + "out.wav"), "2024-02-29 23:59:59");
}

// ---------------------------------------------------------------------------------------
// The time reference: out of range is an error at its own line, its value in a short form;
// status 1 and nothing written.

TEST(TaskEdgesTimeReference, OutOfRangeIsAnErrorAtItsLine)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    struct Case {
        const char* value;
        const char* err;
    };
    const Case cases[] = {
        {"-1", "tavrin: error: task.txt:2: timeref -1.000 is not a time from 0 on\n"},
        {"-0:01", "tavrin: error: task.txt:2: timeref -1.000 is not a time from 0 on\n"},
        {"1e300", "tavrin: error: task.txt:2: timeref 1e+300 is past the largest time "
                  "reference, 2^62 samples\n"},
        {"1e14", "tavrin: error: task.txt:2: timeref 1e+14 is past the largest time reference, "
                 "2^62 samples\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteText(dir + "task.txt",
                  "src\ta.wav\ntimeref\t" + std::string(c.value) + "\ndest\tout.wav\n");
        const DirContents before = Contents(dir);
        ToolRun run = RunTool(dir, "task.txt");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        ExpectOnlyWritten(dir, before, {});
    }
}

// ---------------------------------------------------------------------------------------
// Wording.

// One channel is "1 channel".
TEST(TaskEdgesWording, OneChannelIsSingular)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    TaskRun o = RunTaskIn(dir, "channels\t6\nsrc\ta.wav\ndest\tout.wav\n");
    EXPECT_EQ(o.tool.status, 1);
    EXPECT_EQ(o.tool.out,
              "\nRead 1 entries in task file\n\nCannot convert 1 channel to 6 for a.wav\n");
    EXPECT_EQ(o.tool.err, "tavrin: error: task.txt:2: Cannot convert 1 channel to 6 for a.wav\n");
}

// A rate of 2^31 and above, which no source can have, is printed as the file holds it, and
// no hint proposes a rate the keyword would refuse.
TEST(TaskEdgesWording, RatesPastTwoTo31AreNotPrintedNegative)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    const std::vector<uint8_t> data = Pcm16({1, 2, 3, 4});
    WriteAll(dir + "far.wav", Riff({FmtChunk(-1294967296, 16, 1), Chunk("data", data)}));

    TaskRun alone = RunTaskIn(dir, "src\tfar.wav\ndest\tout.wav\n");
    EXPECT_EQ(alone.tool.status, 2);
    EXPECT_EQ(
        alone.tool.out,
        "\nRead 1 entries in task file\n\nUnsupported sample rate in far.wav: 3000000000 Hz\n");
    EXPECT_EQ(alone.tool.err,
              "tavrin: error: task.txt:1: Unsupported sample rate in far.wav: 3000000000 Hz\n");

    TaskRun first = RunTaskIn(dir, "src\tfar.wav\nsrc\ta.wav\ndest\tout.wav\n");
    EXPECT_EQ(first.tool.status, 1);
    EXPECT_EQ(first.tool.out, "\nRead 2 entries in task file\n\n"
                              "Sample rates do not match for source tracks:\n"
                              "far.wav\t3000000000 kHz\n"
                              "a.wav\t48000 kHz\n");
    EXPECT_EQ(
        first.tool.err,
        "tavrin: error: task.txt:2: \"a.wav\" is 48000 Hz, 16 bits, 1 channel, where "
        "\"far.wav\" (line 1) is 3000000000 Hz, 16 bits, 1 channel: all sources must agree\n");
}

// A ramp or crossfade whose width or type is missing, a keyword in its place, gives that
// error alone: the keyword is no width or type to warn of as well.
TEST(TaskEdgesWording, AMissingWidthOrTypeIsOneLine)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    for (const char* keyword : {"fadein", "fadeout", "xfout", "xf"}) {
        SCOPED_TRACE(keyword);
        const std::string k = keyword;
        TaskRun type = RunTaskIn(dir, "src\ta.wav\n" + k + "\t100\ndest\tout.wav\n");
        EXPECT_EQ(type.tool.status, 1);
        EXPECT_EQ(type.tool.err, "tavrin: error: task.txt:2: \"" + k +
                                     "\" has no type: it would take the keyword \"dest\" of line 3 "
                                     "as its type\n");
        EXPECT_TRUE(type.dest.empty());

        TaskRun width = RunTaskIn(dir, "src\ta.wav\n" + k + " \nsrc\tb.wav\ndest\tout.wav\n");
        EXPECT_EQ(width.tool.status, 1);
        EXPECT_EQ(width.tool.err, "tavrin: error: task.txt:2: \"" + k +
                                      "\" has no width: it would take the keyword \"src\" of line "
                                      "3 as its width\n");
        EXPECT_TRUE(width.dest.empty());
    }
}

}  // namespace
