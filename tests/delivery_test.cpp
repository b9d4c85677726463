// Delivery through the tool: the loudness table, normalisation to a target under a true-peak
// ceiling (checked by ffmpeg's ebur128 filter as well), a refused normalisation, the bext
// chunk read back by ffprobe and libsndfile, the markers read back by libsndfile's cue
// interface, and the task keywords that ask for them.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "task/task.h"

namespace
{

constexpr int32_t kRate = 48000;
constexpr double kPi = 3.14159265358979;

// A 1 kHz sine of peak `peak_dbfs` in every channel for `seconds`: integer samples rounded
// from the sine, or float. A sine at -23 dBFS in both channels of a stereo file measures -23
// LUFS (EBU Tech 3341, case 1), at x dBFS x LUFS; its true peak is its peak.
std::vector<uint8_t> SineWav(int32_t bits, bool is_float, int32_t channels, double peak_dbfs,
                             double seconds)
{
    const auto samples = static_cast<int64_t>(seconds * kRate);
    const double amplitude = std::pow(10.0, peak_dbfs / 20.0);
    std::vector<int32_t> ints;
    std::vector<float> floats;
    const double full = is_float ? 1.0 : std::ldexp(1.0, bits - 1);
    for (int64_t n = 0; n < samples; n++) {
        double v = amplitude * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / kRate);
        for (int32_t c = 0; c < channels; c++) {
            if (is_float) {
                floats.push_back(static_cast<float>(v));
            } else {
                ints.push_back(static_cast<int32_t>(std::lround(v * (full - 1.0))));
            }
        }
    }
    if (is_float) {
        return Riff({FmtChunk(kRate, 32, channels, 3), Chunk("data", Float32(floats))});
    }
    return MakeWav(kRate, bits, channels, Pcm(bits, ints));
}

// ffmpeg's ebur128 filter on a file: its integrated loudness (LUFS) and true peak (dBTP).
struct FfmpegReading {
    double integrated_lufs = NAN;
    double true_peak_dbtp = NAN;
};

FfmpegReading ReadByFfmpeg(const std::string& dir, const std::string& file)
{
    // The filter's metadata gives the integrated loudness to thousandths (its summary rounds
    // to tenths); the last value is the whole programme's. The summary's true peak is the
    // largest of the channels'.
    ToolRun run = RunShell(dir, "ffmpeg -nostats -hide_banner -i " + file +
                                    " -af ebur128=peak=true:metadata=1,ametadata=print:file=- "
                                    "-f null - 2>&1");
    FfmpegReading r;
    const std::string& out = run.out;
    size_t i = out.rfind("lavfi.r128.I=");
    size_t summary = out.rfind("Summary:");
    if (i == std::string::npos || summary == std::string::npos) {
        ADD_FAILURE() << "no ebur128 figures in\n" << out;
        return r;
    }
    r.integrated_lufs = std::stod(out.substr(i + std::strlen("lavfi.r128.I=")));
    std::smatch m;
    std::string tail = out.substr(summary);
    if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) {
        r.true_peak_dbtp = std::stod(m[1]);
    }
    return r;
}

// The programme row of the loudness table: integrated, range, true peak, sample peak.
struct TableRow {
    double integrated = NAN, range = NAN, true_peak = NAN, sample_peak = NAN;
    std::string note;
};

TableRow RowOfTable(const std::string& out, const std::string& label)
{
    TableRow row;
    std::smatch m;
    std::regex line("\n" + label + R"( +(\S+) +(\S+) +(\S+) +(\S+)(?:  (.*))?\n)");
    if (!std::regex_search(out, m, line)) {
        ADD_FAILURE() << "no row " << label << " in\n" << out;
        return row;
    }
    row.integrated = std::stod(m[1]);
    row.range = std::stod(m[2]);
    row.true_peak = std::stod(m[3]);
    row.sample_peak = std::stod(m[4]);
    row.note = m[5];
    return row;
}

const std::string kTableHead = "Loudness      Integrated     Range   True peak  Sample peak\n"
                               "                    LUFS        LU        dBTP         dBFS\n";

// ---------------------------------------------------------------------------------------
// The table.

// --loudness: the report as without it, then the table; the destination byte for byte the
// plain build's. Two sines at -20 and -30 dBFS measure -20 and -30 LUFS each (Tech 3341), and
// the programme of 10 s of each has a range of 10 LU (Tech 3342).
TEST(DeliveryTable, FollowsTheUnchangedReportAndLeavesTheBytes)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "loud.wav", SineWav(24, false, 2, -20.0, 10.0));
    WriteAll(dir + "soft.wav", SineWav(24, false, 2, -30.0, 10.0));
    WriteText(dir + "task.txt", "src\tloud.wav\nsrc\tsoft.wav\ndest\tout.wav\n");
    ToolRun plain = RunTool(dir, "task.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<uint8_t> plain_bytes = ReadAll(dir + "out.wav");
    ToolRun measured = RunTool(dir, "--loudness task.txt");
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_EQ(ReadAll(dir + "out.wav"), plain_bytes);
    ASSERT_EQ(measured.out.substr(0, plain.out.size()), plain.out);
    const std::string table = measured.out.substr(plain.out.size());
    EXPECT_EQ(table.substr(0, kTableHead.size()), kTableHead);
    EXPECT_EQ(table.back(), '\n');
    TableRow programme = RowOfTable(table, "Programme");
    TableRow one = RowOfTable(table, "Task 1");
    TableRow two = RowOfTable(table, "Task 2");
    EXPECT_NEAR(one.integrated, -20.0, 0.1);
    EXPECT_NEAR(two.integrated, -30.0, 0.1);
    EXPECT_EQ(one.note, "loud.wav");
    EXPECT_EQ(two.note, "soft.wav");
    EXPECT_NEAR(one.true_peak, -20.0, 0.1);
    EXPECT_NEAR(one.sample_peak, -20.0, 0.01);
    EXPECT_NEAR(programme.range, 10.0, 0.2);
    EXPECT_NEAR(programme.sample_peak, -20.0, 0.01);
    EXPECT_EQ(programme.note, "");
    // Gated: the -30 LUFS half counts, -20 and -30 in equal parts: 10 log10((1 + 0.1) / 2).
    EXPECT_NEAR(programme.integrated, -20.0 + 10.0 * std::log10(0.55), 0.1);
    EXPECT_EQ(measured.err, "");
}

// The dry run's programme row measures what the build's does, figure for figure.
void ExpectPlannedAsBuilt(const TableRow& planned, const TableRow& programme)
{
    EXPECT_DOUBLE_EQ(planned.integrated, programme.integrated);
    EXPECT_DOUBLE_EQ(planned.range, programme.range);
    EXPECT_DOUBLE_EQ(planned.true_peak, programme.true_peak);
}

// -n --loudness writes nothing; the planned programme of regions that neither overlap nor
// crossfade measures what the build measures, and an entry at a level measures that much less.
TEST(DeliveryTable, DryRunMeasuresThePlan)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", SineWav(16, false, 2, -20.0, 4.0));
    WriteText(dir + "task.txt", "src\ta.wav\nsrc\ta.wav\nlvl\t-6\nins\t5\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun dry = RunTool(dir, "-n --loudness task.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    ExpectOnlyWritten(dir, before, {});
    TableRow planned = RowOfTable(dry.out, "Programme");
    EXPECT_EQ(planned.note, "planned: rehearsed as built");
    EXPECT_NEAR(RowOfTable(dry.out, "Task 2").integrated, -26.0, 0.1);
    ToolRun built = RunTool(dir, "--loudness task.txt");
    ASSERT_EQ(built.status, 0) << built.err;
    ExpectPlannedAsBuilt(planned, RowOfTable(built.out, "Programme"));
}

// Layered regions of two levels, each range of the plan shown by the last entry written over
// it (a short region inside a long one, one that starts inside and runs past, one written
// under another): the dry run's programme is measured exactly as the built one.
TEST(DeliveryTable, DryRunMeasuresLayeredRegionsAsBuilt)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", SineWav(16, false, 2, -20.0, 4.0));
    WriteAll(dir + "b.wav", SineWav(16, false, 2, -35.0, 4.0));
    WriteText(dir + "task.txt", "src\ta.wav\n"
                                "src\tb.wav\nins\t1\nxout\t1\n"
                                "src\ta.wav\nins\t3\nlvl\t-10\n"
                                "src\tb.wav\nins\t0.5\nxout\t3\n"
                                "src\tb.wav\nins\t6\nxout\t0.5\n"
                                "dest\tout.wav\n");
    ToolRun dry = RunTool(dir, "-n --loudness task.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    ToolRun built = RunTool(dir, "--loudness task.txt");
    ASSERT_EQ(built.status, 0) << built.err;
    SCOPED_TRACE(dry.out + built.out);
    ExpectPlannedAsBuilt(RowOfTable(dry.out, "Programme"), RowOfTable(built.out, "Programme"));
}

// ---------------------------------------------------------------------------------------
// Normalisation.

struct NormaliseCase {
    const char* name;
    int32_t bits;
    bool is_float;
    double source_dbfs;  // the sine's peak: its loudness in LUFS
    double target_lufs;
};
const NormaliseCase kNormaliseCases[] = {
    {"EbuR128Down24", 24, false, -12.0, -23.0},
    {"PodcastUp16", 16, false, -30.0, -16.0},
    {"EbuR128UpFloat", 32, true, -40.0, -23.0},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeliveryNormalise : public testing::TestWithParam<NormaliseCase>
{
};

// The programme measures the target within 0.1 LU by Tavrin's table and by ffmpeg, its true
// peak at or under -1 dBTP; the gain on standard error is target - source loudness.
TEST_P(DeliveryNormalise, MeetsTheTargetByFfmpegToo)
{
    const NormaliseCase& c = GetParam();
    if (!Have("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", SineWav(c.bits, c.is_float, 2, c.source_dbfs, 6.0));
    char task[200];
    std::snprintf(task, sizeof task, "loudness\t%.1f\nsrc\ta.wav\ndest\tout.wav\n", c.target_lufs);
    WriteText(dir + "task.txt", task);
    ToolRun run = RunTool(dir, "--loudness task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        run.err, m,
        std::regex(R"(^tavrin: note: task.txt:1: loudness: (-?[0-9.]+) LUFS measured, gain )"
                   R"(([-+][0-9.]+) dB to (-?[0-9.]+) LUFS \(true peak .* dBTP, ceiling -1.00 )"
                   R"(dBTP\)\n$)")))
        << run.err;
    EXPECT_NEAR(std::stod(m[1]), c.source_dbfs, 0.1);
    EXPECT_NEAR(std::stod(m[2]), c.target_lufs - c.source_dbfs, 0.1);
    TableRow programme = RowOfTable(run.out, "Programme");
    EXPECT_NEAR(programme.integrated, c.target_lufs, 0.1);
    EXPECT_LE(programme.true_peak, -1.0);
    FfmpegReading ffmpeg = ReadByFfmpeg(dir, "out.wav");
    EXPECT_NEAR(ffmpeg.integrated_lufs, c.target_lufs, 0.1);
    EXPECT_LE(ffmpeg.true_peak_dbtp, -1.0);
}
INSTANTIATE_TEST_SUITE_P(Delivery, DeliveryNormalise, testing::ValuesIn(kNormaliseCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A gain that would lift the true peak over the ceiling ends the run with status 1, says the
// loudest target reachable (-6.02 LUFS + (-1 - 0.5 margin - (-6.02 dBTP)) = -1.50 LUFS) and
// leaves the old destination and nothing else.
TEST(DeliveryNormalise, RefusalKeepsTheOldDestination)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", SineWav(24, false, 2, -6.02, 4.0));
    WriteAll(dir + "out.wav", MakeWav(kRate, 16, 1, {1, 2, 3, 4}));
    WriteText(dir + "task.txt", "src\ta.wav\ntruepeak\t-1\nloudness\t-1\ndest\tout.wav\n");
    const DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 1);
    ExpectOnlyWritten(dir, before, {});
    EXPECT_NE(run.err.find("tavrin: error: task.txt:3: loudness: -6.0"), std::string::npos)
        << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m,
                                  std::regex(R"(the loudest target reachable is (-[0-9.]+) LUFS)")))
        << run.err;
    EXPECT_NEAR(std::stod(m[1]), -1.5, 0.05);
}

// A silent programme has no loudness to bring to a target.
TEST(DeliveryNormalise, SilenceIsRefused)
{
    const std::string dir = TempDirForTest();
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 2, std::vector<uint8_t>(4 * kRate, 0)));
    WriteText(dir + "task.txt", "src\ta.wav\nloudness\t-23\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(FileExists(dir + "out.wav"));
    EXPECT_NE(run.err.find("has no integrated loudness"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------------
// Broadcast WAV and markers.

const std::string kBroadcastTask =
    "description\tMorning news, 6 May\n"  // before the first src: task-wide, no warning
    "originator\tTavrin QA\n"
    "src\tintro.wav\n"
    "label\tIntro, the theme\n"
    "src\tsub/talk.wav\n"
    "ins\t2\n"
    "originator_reference\tNEWS 0506\n"
    "origination\t2024-05-06 07:08:09\n"
    "timeref\t36000\n"
    "dest\tout.wav\n";

void WriteBroadcastSources(const std::string& dir)
{
    WriteAll(dir + "intro.wav", SineWav(24, false, 2, -20.0, 1.5));
    RunShell(dir, "mkdir sub");
    WriteAll(dir + "sub/talk.wav", SineWav(24, false, 2, -26.0, 3.0));
}

// libsndfile reads the bext fields, the loudness fields of a measured programme, the coding
// history and the cue points with their positions and labels (an entry's label, else its
// source's file name).
TEST(DeliveryBroadcast, LibsndfileReadsBextAndMarkers)
{
    const std::string dir = TempDirForTest();
    WriteBroadcastSources(dir);
    WriteText(dir + "task.txt", kBroadcastTask);
    ToolRun run = RunTool(dir, "--loudness task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string path = dir + "out.wav";
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 5 * kRate);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_EQ(std::string(bext.description), "Morning news, 6 May");
    EXPECT_EQ(std::string(bext.originator), "Tavrin QA");
    EXPECT_EQ(std::string(bext.originator_reference), "NEWS 0506");
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-05-06");
    EXPECT_EQ(std::string(bext.origination_time, 8), "07:08:09");
    EXPECT_EQ(bext.time_reference_low, 1728000000u);  // 36000 s at 48 kHz
    EXPECT_EQ(bext.time_reference_high, 0u);
    EXPECT_EQ(bext.version, 2);
    TableRow programme = RowOfTable(run.out, "Programme");
    EXPECT_EQ(bext.loudness_value, std::lround(programme.integrated * 100.0));
    EXPECT_EQ(bext.loudness_range, std::lround(programme.range * 100.0));
    EXPECT_EQ(bext.max_true_peak_level, std::lround(programme.true_peak * 100.0));
    EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size),
              "A=PCM,F=48000,W=24,M=stereo,T=intro.wav\r\n"
              "A=PCM,F=48000,W=24,M=stereo,T=sub/talk.wav\r\n"
              "A=PCM,F=48000,W=24,M=stereo,T=Tavrin\r\n");
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 2u);
    EXPECT_EQ(cues.cue_points[0].position, 0u);
    EXPECT_EQ(cues.cue_points[1].position, 2u * kRate);
    EXPECT_EQ(cues.cue_points[1].sample_offset, 2u * kRate);
    EXPECT_STREQ(cues.cue_points[0].name, "Intro, the theme");
    EXPECT_STREQ(cues.cue_points[1].name, "talk.wav");
    // The audio is the plain build's, after the chunks.
    std::vector<int32_t> frames(static_cast<size_t>(info.frames * 2));
    EXPECT_EQ(sf_readf_int(sf, frames.data(), info.frames), info.frames);
    sf_close(sf);
    WriteText(dir + "plain.txt", "src\tintro.wav\nsrc\tsub/talk.wav\nins\t2\ndest\tplain.wav\n");
    ASSERT_EQ(RunTool(dir, "plain.txt").status, 0);
    std::vector<uint8_t> plain = ReadAll(dir + "plain.wav");
    std::vector<uint8_t> out = ReadAll(path);
    ASSERT_GT(out.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin() + 44, plain.end(),
                           out.end() - static_cast<std::ptrdiff_t>(plain.size() - 44)));
}

// Without --loudness or "loudness" the loudness fields say "not measured" (0x7FFF), and
// ffprobe shows the fields as the file's tags.
TEST(DeliveryBroadcast, FfprobeShowsTheFields)
{
    if (!Have("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::string dir = TempDirForTest();
    WriteBroadcastSources(dir);
    WriteText(dir + "task.txt", kBroadcastTask);
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    ToolRun probe = RunShell(dir, "ffprobe -v error -show_format out.wav");
    ASSERT_EQ(probe.status, 0) << probe.err;
    for (const char* tag : {"TAG:comment=Morning news, 6 May\n", "TAG:encoded_by=Tavrin QA\n",
                            "TAG:originator_reference=NEWS 0506\n", "TAG:date=2024-05-06\n",
                            "TAG:creation_time=07:08:09\n", "TAG:time_reference=1728000000\n"}) {
        EXPECT_NE(probe.out.find(tag), std::string::npos) << tag << " in\n" << probe.out;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open((dir + "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    sf_close(sf);
    EXPECT_EQ(bext.loudness_value, 0x7FFF);
    EXPECT_EQ(bext.max_true_peak_level, 0x7FFF);
}

// "markers" alone: cue points and labels, no bext chunk.
TEST(DeliveryBroadcast, MarkersWithoutBext)
{
    const std::string dir = TempDirForTest();
    WriteBroadcastSources(dir);
    WriteText(dir + "task.txt", "src\tintro.wav\nsrc\tsub/talk.wav\nmarkers\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadText(dir + "out.wav");
    EXPECT_EQ(bytes.find("bext"), std::string::npos);
    SF_INFO info{};
    SNDFILE* sf = sf_open((dir + "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    sf_close(sf);
    ASSERT_EQ(cues.cue_count, 2u);
    EXPECT_EQ(cues.cue_points[1].position, static_cast<uint32_t>(1.5 * kRate));
    EXPECT_STREQ(cues.cue_points[0].name, "intro.wav");
}

// ---------------------------------------------------------------------------------------
// The task keywords.

// Task-wide keywords stand anywhere; text keeps its blanks; a second one warns with both
// lines and the later counts; "label" belongs to the entry before it.
TEST(DeliveryKeywords, TakenAnywhereAndAsWritten)
{
    const std::string dir = TempDirForTest();
    WriteText(dir + "task.txt", "loudness\t-23\n"
                                "src\ta.wav\n"
                                "label\t Intro  one \n"
                                "truepeak\t-2\n"
                                "src\tb.wav\n"
                                "description\tfirst\n"
                                "description\tA  second, blanks kept \n"
                                "origination\t2024-05-06 07:08:09\n"
                                "timeref\t12.5\n"
                                "dest\tout.wav\n");
    TaskFile task;
    testing::internal::CaptureStderr();
    ReadTaskFile((dir + "task.txt").c_str(), task);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("task.txt:7: \"description\" is given again (first on line 6); the later "
                       "value counts"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("before the first"), std::string::npos) << err;
    const Delivery& d = task.delivery;
    EXPECT_TRUE(d.normalise);
    EXPECT_EQ(d.target_lufs, -23.0);
    EXPECT_EQ(d.loudness_line, 1);
    EXPECT_EQ(d.ceiling_dbtp, -2.0);
    EXPECT_TRUE(d.broadcast);
    EXPECT_EQ(d.description, "A  second, blanks kept ");
    EXPECT_EQ(d.origination, "2024-05-06 07:08:09");
    EXPECT_EQ(d.time_reference, 12.5);
    EXPECT_TRUE(d.markers);
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0], " Intro  one ");
    ASSERT_EQ(task.entries.size(), 2u);
}

// Without any of them the reader leaves the delivery at its defaults: nothing asked for.
TEST(DeliveryKeywords, DefaultsAskForNothing)
{
    const std::string dir = TempDirForTest();
    WriteText(dir + "task.txt", "src\ta.wav\ndest\tout.wav\n");
    TaskFile task;
    ReadTaskFile((dir + "task.txt").c_str(), task);
    EXPECT_EQ(task.delivery, Delivery{});
    EXPECT_FALSE(task.delivery.normalise || task.delivery.broadcast || task.delivery.markers);
    EXPECT_EQ(task.delivery.ceiling_dbtp, -1.0);
}

}  // namespace
