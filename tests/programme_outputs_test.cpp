// The tool's --svg and --json: the picture of a real run drawn where its plan puts things (in
// a browser's pixels), valid XML with a title per entry; the plan of a table of tasks valid
// against tests/plan.schema.json and agreeing with the progress text; names of any bytes as
// valid JSON; the dry run writing the picture alone; failures and their status.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/programme_view.h"
#include "fixtures.h"
#include "view_fixtures.h"

using nlohmann::json;

namespace
{

constexpr int32_t kRate = 8000;

// The sources, 8 kHz mono 16-bit: a.wav and b.wav 8000 samples of distinct values below half
// of full scale; loud.wav 1000 samples at full scale (+6 dB holds every one).
void WriteSources(const std::string& dir)
{
    std::vector<int32_t> quiet = Pattern(8000, 1, 16, 3);
    for (int32_t& v : quiet) {
        v /= 4;
    }
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(quiet)));
    WriteAll(dir + "b.wav", MakeWav(kRate, 16, 1, Pcm16(Pattern(8000, 1, 16, 7))));
    std::vector<int32_t> loud(1000);
    for (size_t i = 0; i < loud.size(); i++) {
        loud[i] = i % 2 == 0 ? 32767 : -32768;
    }
    WriteAll(dir + "loud.wav", MakeWav(kRate, 16, 1, Pcm16(loud)));
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// One entry's numbers as the progress text prints them, and the report's.
struct TextEntry {
    std::string insert, start, length, level;
};
struct ProgressText {
    std::map<int, TextEntry> entries;  // by task number
    std::string length, bits, channels, rate;
};

ProgressText ParseProgress(const std::string& out)
{
    ProgressText text;
    const std::regex entry_re("Task ([0-9]+)\tInsert point ([-0-9.]+) [a-z]+\n\tFile [^\n]*\n"
                              "\tRead start ([-0-9.]+) [a-z]+\n\tRead length ([-0-9.]+) [a-z]+\n"
                              "\tLevel ([-0-9.]+) dB\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), entry_re);
         it != std::sregex_iterator(); ++it) {
        text.entries[std::stoi((*it)[1])] = {(*it)[2], (*it)[3], (*it)[4], (*it)[5]};
    }
    std::smatch report;
    if (std::regex_search(out, report,
                          std::regex("Built\t[^\n]*\n\tLength ([-0-9.]+) [a-z]+\n\tBits ([0-9]+)\n"
                                     "\tChannels ([0-9]+)\n\tSample rate ([0-9]+)\n"))) {
        text.length = report[1];
        text.bits = report[2];
        text.channels = report[3];
        text.rate = report[4];
    }
    return text;
}

// A position of the plan against the progress text's figure: samples exactly, seconds as
// the text's three decimals give them.
void ExpectSamePosition(const json& position, const std::string& text, bool in_samples)
{
    if (in_samples) {
        EXPECT_EQ(std::to_string(position["samples"].get<int64_t>()), text);
    } else {
        EXPECT_NEAR(position["seconds"].get<double>(), std::stod(text), 0.0005 + 1e-9);
    }
}

// Python's jsonschema verdict on the files, or -1 when it is not installed.
int SchemaCheck(const std::string& dir, const std::string& files, std::string* why)
{
    if (std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") != 0) {
        return -1;
    }
    const ToolRun check =
        RunShell(dir, "/usr/bin/python3 -c '\n"
                      "import json, sys, jsonschema\n"
                      "v = jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))\n"
                      "bad = 0\n"
                      "for f in sys.argv[2:]:\n"
                      "    for e in v.iter_errors(json.load(open(f, encoding=\"utf-8\"))):\n"
                      "        print(f, list(e.absolute_path), e.message); bad = 1; break\n"
                      "sys.exit(bad)\n' " SCHEMA_PATH +
                          files);
    *why = check.out + check.err;
    return check.status;
}

struct TaskCase {
    const char* name;
    const char* task;
    bool in_samples;
};

// Tasks over a.wav, b.wav and loud.wav (8000, 8000 and 1000 samples at 8 kHz).
const TaskCase kTasks[] = {
    // 100 ms = 800 samples: window 3600..4400, entry 1 runs on 400 under it.
    {"SamplesOverlapCrossfade",
     "using_samples\nsrc\ta.wav\nxout\t4000\nsrc\tb.wav\nxin\t2000\nxout\t6000\n"
     "xf\t100\t2\toverlap\ndest\tout.wav\n",
     true},
    // loud.wav at +6 dB holds all its 1000 samples; b.wav from 0.9 s asks 1.1 s, gets 0.1 s.
    {"SecondsHeldAndCut",
     "src\ta.wav\nxin\t0.25\nxout\t0.75\nsrc\tloud.wav\nins\t0.1\nlvl\t6\n"
     "src\tb.wav\nxin\t0.9\nxout\t2\nins\t0.5\nlvl\t-3.5\ndest\tout.wav\n",
     false},
    // Half of 800 samples before insert 100: the crossfade cannot be made.
    {"SamplesCrossfadeNotMade",
     "using_samples\nsrc\ta.wav\nins\t100\nxout\t1000\nxf\t100\t1\ndest\tout.wav\n", true},
    {"NoEntries", "dest\tout.wav\n", false},
};

}  // namespace

TEST(ProgrammeJson, TableOfTasksMatchesTheSchemaAndTheProgressText)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    std::string files;
    std::map<std::string, json> docs;
    for (const TaskCase& c : kTasks) {
        SCOPED_TRACE(c.name);
        WriteText(dir + "task.txt", c.task);
        const ToolRun text_run = RunTool(dir, "task.txt");
        const std::vector<uint8_t> text_dest = ReadAll(dir + "out.wav");
        std::remove((dir + "out.wav").c_str());
        const ToolRun json_run = RunTool(dir, "--json task.txt");
        ASSERT_EQ(json_run.status, 0) << json_run.err;
        EXPECT_EQ(text_run.status, 0);
        EXPECT_EQ(ReadAll(dir + "out.wav"), text_dest);  // the same build
        EXPECT_EQ(json_run.err, text_run.err);           // the same diagnostics
        // Standard output is the one document and nothing else (the parse refuses more).
        const json doc = json::parse(json_run.out);
        EXPECT_EQ(json_run.out.back(), '\n');
        WriteText(dir + c.name + ".json", json_run.out);
        files += std::string(" ") + c.name + ".json";
        docs[c.name] = doc;

        const ProgressText text = ParseProgress(text_run.out);
        ASSERT_EQ(text.entries.size(), doc["entries"].size());
        for (const json& entry : doc["entries"]) {
            const int number = entry["number"].get<int>();
            SCOPED_TRACE(number);
            ASSERT_EQ(text.entries.count(number), 1u);
            const TextEntry& t = text.entries.at(number);
            ExpectSamePosition(entry["insert"], t.insert, c.in_samples);
            ExpectSamePosition(entry["read"]["start"], t.start, c.in_samples);
            ExpectSamePosition(entry["read"]["length"], t.length, c.in_samples);
            EXPECT_NEAR(entry["level_db"].get<double>(), std::stod(t.level), 0.0005);
        }
        const json& dest = doc["destination"];
        EXPECT_EQ(dest["path"], "out.wav");
        ExpectSamePosition(dest["length"], text.length, c.in_samples);
        EXPECT_EQ(std::to_string(dest["format"]["bits"].get<int>()), text.bits);
        EXPECT_EQ(std::to_string(dest["format"]["channels"].get<int>()), text.channels);
        EXPECT_EQ(std::to_string(dest["format"]["sample_rate"].get<int>()), text.rate);
        EXPECT_EQ(doc["task"]["time_unit"], c.in_samples ? "samples" : "seconds");
        EXPECT_EQ(doc["task"]["dry_run"], false);
    }
    // What only the plan tells, worked out by hand.
    const json& overlap = docs["SamplesOverlapCrossfade"]["entries"][1]["crossfade"];
    EXPECT_EQ(overlap, json::parse(R"({"curve":2,"curve_name":"linear",
        "width":{"samples":800,"seconds":0.1},"window_start":{"samples":3600,"seconds":0.45},
        "made":true,"overlap":{"entry":1,"length":{"samples":400,"seconds":0.05}}})"));
    const json& held = docs["SecondsHeldAndCut"]["entries"];
    EXPECT_EQ(held[1]["clipping"]["held_samples"], 1000);
    EXPECT_EQ(held[0]["clipping"]["held_samples"], 0);
    EXPECT_EQ(held[2]["read"]["asked_length"]["samples"], 8800);
    EXPECT_EQ(held[2]["read"]["length"]["samples"], 800);
    EXPECT_EQ(held[2]["read"]["cut_at_source_end"], true);
    EXPECT_EQ(held[2]["write_position"], 2);  // inserted at 0.5 s, after loud.wav at 0.1 s
    const json& not_made = docs["SamplesCrossfadeNotMade"]["entries"][0]["crossfade"];
    EXPECT_EQ(not_made["made"], false);
    EXPECT_EQ(not_made["reason"], "its window starts before the destination's first sample");
    EXPECT_TRUE(docs["NoEntries"]["entries"].empty());

    std::string why;
    const int schema = SchemaCheck(dir, files, &why);
    if (schema < 0) {
        GTEST_SKIP() << "needs Debian python3-jsonschema";
    }
    EXPECT_EQ(schema, 0) << why;
}

TEST(ProgrammeJson, NamesOfAnyBytesComeOutAsValidJson)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    // Quotes, a backslash, control characters and bytes that are not UTF-8 (no tab or line
    // break: those end a task file's token).
    const std::string name = "\"q\" back\\slash \x01\x1F\x7F \xFF\xC3( .wav";
    const std::string hex = "227122206261636b5c736c61736820011f7f20ffc328202e776176";
    std::rename((dir + "a.wav").c_str(), (dir + name).c_str());
    WriteText(dir + "task.txt", "src\t" + name + "\nxout\t0.5\ndest\t" + name + ".out\n");
    const ToolRun run = RunTool(dir, "--json task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ValidUtf8(run.out, nullptr), run.out);
    const json doc = json::parse(run.out);
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(doc["entries"][0]["source"]["path"],
              "\"q\" back\\slash \x01\x1F\x7F " + fffd + fffd + "( .wav");
    EXPECT_EQ(doc["entries"][0]["source"]["path_bytes"], hex);
    EXPECT_EQ(doc["destination"]["path_bytes"], hex + "2e6f7574");
    EXPECT_FALSE(doc["task"].contains("path_bytes"));
    // jq reads it too, and gives the bytes back.
    if (Have("jq")) {
        WriteText(dir + "plan.json", run.out);
        const ToolRun jq = RunShell(dir, "jq -r '.entries[0].source.path_bytes' plan.json");
        EXPECT_EQ(jq.out, hex + "\n");
    }
    std::string why;
    WriteText(dir + "plan.json", run.out);
    const int schema = SchemaCheck(dir, " plan.json", &why);
    if (schema >= 0) {
        EXPECT_EQ(schema, 0) << why;
    }
}

TEST(ProgrammeJson, FailureLeavesStandardOutputEmpty)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    // A source that is missing: the failure line goes to standard error, as under -q.
    WriteText(dir + "task.txt", "src\tabsent.wav\ndest\tout.wav\n");
    ToolRun run = RunTool(dir, "--json task.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tavrin: error: task.txt:1: Cannot find file in track list called "
                           "absent.wav!!: No such file or directory\n"),
              std::string::npos)
        << run.err;
    // Under -q nothing is printed at all, not even the plan.
    WriteText(dir + "task.txt", "src\ta.wav\ndest\tout.wav\n");
    run = RunTool(dir, "-q --json task.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

namespace
{

// Three entries at 8 kHz over 10000 samples (x = 12 + sample * 1176 / 10000):
//   1 a.wav    0..4000
//   2 b.wav    4000..8000, linear crossfade of 100 ms (800 samples: window 3600..4400)
//   3 loud.wav 9000..10000 at +6 dB: every sample held
const char kPictureTask[] = "using_samples\n"
                            "src\ta.wav\nxout\t4000\n"
                            "src\tb.wav\nxin\t2000\nxout\t6000\nxf\t100\t2\n"
                            "src\tloud.wav\nins\t9000\nlvl\t6\n"
                            "dest\tout.wav\n";

// The same extents as a view, for the layout's lanes (their y; the x are worked out by hand).
ProgrammeView PictureExtents()
{
    ProgrammeView view;
    view.dest_samples = 10000;
    view.dest_format = {.sample_rate = kRate, .channels = 1, .bits = 16};
    const int64_t spans[3][2] = {{0, 4000}, {4000, 4000}, {9000, 1000}};
    for (int32_t i = 0; i < 3; i++) {
        ViewEntry e;
        e.number = i + 1;
        e.insert_sample = spans[i][0];
        e.read_length = e.asked_length = e.length_samples = spans[i][1];
        e.write_position = i;
        view.entries.push_back(e);
    }
    view.entries[1].crossfade = {.shape = {.width_samples = 800, .curve = 2}, .made = true};
    view.waveform.peak.assign(1, 0.0f);
    return view;
}

}  // namespace

TEST(ProgrammeSvg, BrowserShowsTheToolsPictureWhereThePlanPutsThings)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "task.txt", kPictureTask);
    const ToolRun run = RunTool(dir, "--svg picture.svg task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadText(dir + "picture.svg");
    // One title for the document, one per entry, one for the waveform that a build adds.
    EXPECT_EQ(CountOf(svg, "<title>"), 1 + 3 + 1);
    EXPECT_NE(svg.find("<title>Waveform of the destination"), std::string::npos);
    if (Have("xmllint")) {
        const ToolRun lint = RunShell(dir, "xmllint --noout picture.svg");
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
    if (!CanScreenshot()) {
        GTEST_SKIP() << "needs Debian chromium and ffmpeg";
    }
    std::smatch height;
    ASSERT_TRUE(std::regex_search(svg, height, std::regex("height=\"([0-9]+)\"")));
    Picture pic;
    ASSERT_TRUE(Screenshot(dir, svg, std::stoi(height[1]), &pic));
    const SvgGeometry g = LayOutSvg(PictureExtents());
    ASSERT_EQ(g.lane_of, (std::vector<int32_t>{0, 1, 0}));
    const int h = static_cast<int>(g.lane_height_px);
    const int top0 = static_cast<int>(g.lanes_top_px);
    const int top1 = static_cast<int>(g.lanes_top_px + g.lane_pitch_px);

    // Entry 3's bar begins at x 1070.4: its edge is the darkest column near there, below its
    // text and above its held strip; nothing lies before it.
    const int row = top0 + h - 5;
    const int edge = DarkestColumn(pic, 1062, 1078, row);
    EXPECT_LE(std::abs(edge - 1070), 1) << "edge at " << edge;
    EXPECT_TRUE(Near(pic.At(1064, row), 255, 255, 255, 30));

    // Entry 2's linear crossfade rises across its window 3600..4400 (x 435.36 to 529.44)
    // from the lane's bottom to its top; no such line lies outside it.
    for (double u : {0.2, 0.4, 0.65, 0.8}) {
        EXPECT_TRUE(RisesThrough(pic, 435.36, 94.08, top1, h, u)) << u;
    }
    for (int x : {429, 430, 535, 536}) {
        ASSERT_EQ(CurveRow(pic, x, top1, h), -1) << x;
    }

    // Entry 3 held samples: its red corner at its end and the red strip under it; entry 1,
    // which held none, has neither.
    EXPECT_TRUE(Red(pic.At(1184, top0 + 2)));
    EXPECT_TRUE(Red(pic.At(1120, top0 + h - 2)));
    EXPECT_FALSE(Red(pic.At(200, top0 + h - 2)));
    EXPECT_FALSE(Red(pic.At(478, top0 + 2)));
}

TEST(ProgrammeSvg, DryRunWritesThePictureAlone)
{
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    WriteText(dir + "task.txt", kPictureTask);
    const ToolRun plain = RunTool(dir, "-n task.txt");
    for (const char* args : {"-n --svg picture.svg task.txt", "-n --svg=picture.svg task.txt"}) {
        SCOPED_TRACE(args);
        const DirContents before = Contents(dir);
        const ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, plain.out);  // the progress text as without --svg
        ExpectOnlyWritten(dir, before, {"picture.svg"});
        std::remove((dir + "picture.svg").c_str());
    }
    const ToolRun run = RunTool(dir, "-n --svg=picture.svg --json task.txt");
    const std::string svg = ReadText(dir + "picture.svg");
    EXPECT_EQ(CountOf(svg, "<title>"), 1 + 3);  // no waveform without a build
    EXPECT_EQ(json::parse(run.out)["task"]["dry_run"], true);
    EXPECT_FALSE(FileExists(dir + "out.wav"));
}

TEST(ProgrammeSvg, PictureThatCannotBeWrittenFailsBeforeTheBuild)
{
    struct Case {
        const char* name;
        const char* args;
        int status;
        const char* out_line;
    };
    const Case cases[] = {
        {"NoSuchDirectory", "--svg absent/p.svg task.txt", 2, "Cannot open file absent/p.svg\n"},
        {"ADirectory", "--svg=sub task.txt", 2, "Cannot open file sub\n"},
        {"TheDestination", "--svg out.wav task.txt", 1,
         "SVG file out.wav is also the destination\n"},
        {"ASource", "--svg a.wav task.txt", 1, "SVG file a.wav is also read by the run\n"},
        {"NoName", "task.txt --svg", 1,
         "Option --svg needs a file name\n"},  // options count anywhere
        {"EmptyName", "--svg= task.txt", 1, "Option --svg needs a file name\n"},
        {"Missing", "--svg", 1, "Option --svg needs a file name\n"},
    };
    const std::string dir = TempDirForTest();
    WriteSources(dir);
    RunShell(dir, "mkdir sub");
    WriteText(dir + "task.txt", "src\ta.wav\nxout\t0.5\ndest\tout.wav\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DirContents before = Contents(dir);
        const ToolRun run = RunTool(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.out.substr(run.out.size() - std::string(c.out_line).size()), c.out_line)
                << run.out;
            ExpectOnlyWritten(dir, before, {});  // no destination, no scratch file
        } else {
            std::remove((dir + "out.wav").c_str());
        }
    }
}

// The shaping, delivery and conversion keywords together: a fade in and a label on the first
// entry, a 44.1 kHz source converted to the task's 48 kHz with a fade out, and a mixed
// drop-in with a crossfade where it ends; --loudness measures them all.
TEST(ProgrammeOutputs, ShapingMarkersConversionAndLoudnessShowInPlanAndPicture)
{
    const std::string dir = TempDirForTest();
    std::vector<int32_t> quiet48 = Pattern(48000, 1, 16, 5);
    std::vector<int32_t> quiet44 = Pattern(44100, 1, 16, 9);
    for (int32_t& v : quiet48) {
        v /= 4;
    }
    for (int32_t& v : quiet44) {
        v /= 4;
    }
    WriteAll(dir + "w48.wav", MakeWav(48000, 16, 1, Pcm16(quiet48)));
    WriteAll(dir + "c44.wav", MakeWav(44100, 16, 1, Pcm16(quiet44)));
    WriteText(dir + "task.txt", "rate\t48000\n"
                                "src\tw48.wav\nlabel\tOpening\nfadein\t100\t2\n"
                                "src\tc44.wav\nxout\t0.5\nfadeout\t50\t1\n"
                                "src\tw48.wav\nins\t0.25\nxout\t0.5\nmix\nxfout\t20\t1\n"
                                "dest\tout.wav\n");
    const ToolRun run = RunTool(dir, "--loudness --json --svg picture.svg task.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    WriteText(dir + "plan.json", run.out);
    const json& entries = doc["entries"];
    ASSERT_EQ(entries.size(), 3u);

    // 100 ms linear fade in: 4800 samples at 48 kHz; the label names entry 1 alone.
    EXPECT_EQ(entries[0]["fade_in"], json::parse(R"({"curve":2,"curve_name":"linear",
        "width":{"samples":4800,"seconds":0.1}})"));
    EXPECT_EQ(entries[0]["label"], "Opening");
    EXPECT_TRUE(entries[0]["fade_out"].is_null());
    EXPECT_EQ(entries[0]["mix"], false);
    EXPECT_TRUE(entries[0]["conversion"].is_null());
    EXPECT_TRUE(entries[1]["label"].is_null());

    // c44.wav: 0.5 s appended at 1 s fills 24000 samples at 48 kHz, read from its converted
    // copy; 50 ms equal-power fade out: 2400 samples.
    const json& converted = entries[1];
    EXPECT_EQ(converted["conversion"], json::parse(R"({"from":{"sample_rate":44100,
        "channels":1,"bits":16,"sample_type":"integer"}})"));
    EXPECT_EQ(converted["source"]["length"], json::parse(R"({"samples":44100,"seconds":1.0})"));
    EXPECT_EQ(converted["insert"], json::parse(R"({"samples":48000,"seconds":1.0})"));
    EXPECT_EQ(converted["length"], json::parse(R"({"samples":24000,"seconds":0.5})"));
    EXPECT_EQ(converted["read"]["length"], json::parse(R"({"samples":24000,"seconds":0.5})"));
    EXPECT_EQ(converted["fade_out"], json::parse(R"({"curve":1,"curve_name":"equal_power",
        "width":{"samples":2400,"seconds":0.05}})"));

    // The drop-in at 0.25 s for 0.5 s, mixed, its 20 ms crossfade out 960 samples wide.
    const json& drop_in = entries[2];
    EXPECT_EQ(drop_in["mix"], true);
    EXPECT_EQ(drop_in["insert"]["samples"], 12000);
    EXPECT_EQ(drop_in["xfout"], json::parse(R"({"curve":1,"curve_name":"equal_power",
        "width":{"samples":960,"seconds":0.02}})"));

    // A marker at every insert point in write order, named by label or file name.
    std::map<int64_t, std::string> markers;
    for (const json& m : doc["markers"]) {
        markers[m["position"]["samples"].get<int64_t>()] = m["label"].get<std::string>();
    }
    EXPECT_EQ(markers, (std::map<int64_t, std::string>{
                           {0, "Opening"}, {12000, "w48.wav"}, {48000, "c44.wav"}}));
    ASSERT_EQ(doc["markers"].size(), 3u);

    // Loudness of every entry and of the programme; the programme's agrees with ffmpeg's
    // meter on the destination (one decimal).
    for (const json& entry : entries) {
        ASSERT_TRUE(entry["loudness"].is_object()) << entry["number"];
        EXPECT_TRUE(entry["loudness"]["integrated_lufs"].is_number());
    }
    ASSERT_TRUE(doc["loudness"].is_object());
    const double programme_lufs = doc["loudness"]["integrated_lufs"].get<double>();
    if (Have("ffmpeg")) {
        const ToolRun meter = RunShell(
            dir, "ffmpeg -hide_banner -nostats -i out.wav -filter_complex ebur128 -f null - 2>&1 "
                 "| sed -n 's/^ *I: *\\(-\\?[0-9.]*\\) LUFS$/\\1/p' | tail -n 1");
        ASSERT_FALSE(meter.out.empty()) << meter.err;
        EXPECT_NEAR(programme_lufs, std::stod(meter.out), 0.06);
    }

    std::string why;
    const int schema = SchemaCheck(dir, " plan.json", &why);
    if (schema >= 0) {
        EXPECT_EQ(schema, 0) << why;
    }

    // The picture: the fades' curves, the mix's hatching, the crossfade out, three markers,
    // the conversion and loudness in the hover text.
    const std::string svg = ReadText(dir + "picture.svg");
    if (Have("xmllint")) {
        const ToolRun lint = RunShell(dir, "xmllint --noout picture.svg");
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
    EXPECT_EQ(CountOf(svg, "stroke=\"#404040\" stroke-width=\"1.2\""), 2);  // fade in and out
    EXPECT_EQ(CountOf(svg, "fill=\"url(#mix)\"/>"), 1);
    EXPECT_EQ(CountOf(svg, "stroke=\"#7030a0\" stroke-width=\"1.5\""), 2);  // xfout's sides
    EXPECT_EQ(CountOf(svg, "<title>Marker at "), 3);
    // Every marker's label fits, though they come out of time order (write order: 0, 1 s,
    // 0.25 s).
    for (const char* label : {">Opening<", ">w48.wav<", ">c44.wav<"}) {
        EXPECT_NE(svg.find(std::string("fill=\"#008040\"") + label), std::string::npos) << label;
    }
    EXPECT_NE(svg.find("label: Opening"), std::string::npos);
    EXPECT_NE(svg.find("converted from 44100 Hz, 16 bit, 1 channel(s)"), std::string::npos);
    EXPECT_EQ(CountOf(svg, "loudness: "), 3);
    EXPECT_NE(svg.find(" LUFS, LRA "), std::string::npos);  // the programme's, in the heading
    for (const char* legend : {">fade in / out<", ">mix: added to what lies under it<",
                               ">xfout: crossfade back where the entry ends<", ">marker<"}) {
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
    }
}
