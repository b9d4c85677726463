// The plan as JSON: documents of a table of programmes valid against tests/plan.schema.json,
// numbers in samples and seconds worked out by hand, and names of any bytes carried as valid
// JSON with their original bytes beside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/programme_view.h"
#include "dsp/dsp.h"
#include "fixtures.h"
#include "view_fixtures.h"

using nlohmann::json;

namespace
{

// The programmes of the schema's table, by name.
struct ViewCase {
    const char* name;
    ProgrammeView view;
};

std::vector<ViewCase> ViewCases()
{
    std::vector<ViewCase> cases;
    ProgrammeView empty;
    empty.task_path = "task.txt";
    empty.dest_path = "out.wav";
    cases.push_back({"NoEntriesNoRate", empty});
    cases.push_back({"ThreeEntries", ThreeEntryView()});

    ProgrammeView silent = ThreeEntryView();
    // Loudness here is minus infinity and the true peak is NaN. JSON has no such numbers, so the
    // document has to carry something else for them; the test below shows a non-finite loudness is
    // written as null.
    silent.loudness.integrated_lufs = -std::numeric_limits<double>::infinity();
    silent.loudness.true_peak_dbtp = std::numeric_limits<double>::quiet_NaN();
    // Entry 0 takes the same non-finite values, so they also reach the document through an entry's
    // own loudness and not only the programme's.
    silent.entries[0].loudness = silent.loudness;
    // A crossfade that was not made carries its reason, so the schema's branch for an unmade
    // crossfade with a reason is exercised.
    silent.entries[2].crossfade = {.shape = {.width_samples = 300, .curve = kFadeTypeFastOut},
                                   .made = false,
                                   .not_made_reason = "its window starts before the destination"};
    silent.entries[0].fade_in = {.width_samples = 10, .curve = kFadeTypeSlowOut};
    silent.entries[1].mix = true;
    silent.entries[1].xfout = {.width_samples = 40, .curve = kFadeTypeEqualPower};
    silent.dry_run = true;
    silent.time_in_samples = true;
    cases.push_back({"SilenceNotMadeMixXfoutDryRun", silent});

    // Every free-text field takes the same hostile bytes: paths, an entry label, a marker label
    // and a crossfade's reason. Each of them must then show both a valid string and the byte form.
    ProgrammeView hostile = ThreeEntryView();
    hostile.task_path = kHostileName;
    hostile.dest_path = kHostileName;
    hostile.entries[0].source_path = kHostileName;
    hostile.entries[1].label = kHostileName;
    hostile.markers[0].label = kHostileName;
    hostile.entries[2].crossfade = {.shape = {.width_samples = 300, .curve = kFadeTypeLinear},
                                    .made = false,
                                    .not_made_reason = kHostileName};
    cases.push_back({"HostileNames", hostile});
    return cases;
}

// The hex of kHostileName, byte by byte: "dir/", '"', 'q', '"', ' ', "back", '\\', "slash",
// ' ', 01 1F 7F 0A, 'x', ' ', FF C3 '(', ' ', "<&>", ".wav".
const char kHostileHex[] = "6469722f"
                           "227122"
                           "20"
                           "6261636b"
                           "5c"
                           "736c617368"
                           "20"
                           "011f7f0a"
                           "78"
                           "20"
                           "ffc328"
                           "20"
                           "3c263e"
                           "2e776176";
const char kHostileValid[] =
    "dir/\"q\" back\\slash \x01\x1F\x7F\nx \xEF\xBF\xBD\xEF\xBF\xBD( <&>.wav";

bool HaveSchemaChecker()
{
    // An exit status of 0 means python3 could import jsonschema; its output is thrown away. This
    // lets the schema tests skip on machines without the module instead of failing.
    return std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(Json, EveryDocumentMatchesTheSchemaAndParses)
{
    const std::string dir = TempDirForTest();
    std::string files;
    for (const ViewCase& c : ViewCases()) {
        const std::string text = PlanJson(c.view);
        // Every plan document must end in a newline.
        EXPECT_EQ(text.back(), '\n');
        WriteText(dir + c.name + ".json", text);
        files += std::string(" ") + c.name + ".json";
        SCOPED_TRACE(c.name);
        // jq is optional. When it is present, -e makes it exit non-zero if .format is null or
        // false, so a missing format fails here as well as giving the wrong text.
        if (std::system("command -v jq >/dev/null 2>&1") == 0) {
            const ToolRun jq = RunShell(dir, std::string("jq -e .format ") + c.name + ".json");
            EXPECT_EQ(jq.status, 0) << jq.err;
            EXPECT_EQ(jq.out, "\"tavrin-plan\"\n");
        }
    }
    // The skip comes after the loop, so the newline and jq checks above still run where the schema
    // checker is missing.
    if (!HaveSchemaChecker()) {
        GTEST_SKIP() << "needs Debian python3-jsonschema";
    }
    // Draft 2020-12, the schema checked first; each file's first error is printed.
    const ToolRun check =
        RunShell(dir, "/usr/bin/python3 -c '\n"
                      "import json, sys, jsonschema\n"
                      "schema = json.load(open(sys.argv[1]))\n"
                      "jsonschema.Draft202012Validator.check_schema(schema)\n"
                      "v = jsonschema.Draft202012Validator(schema)\n"
                      "bad = 0\n"
                      "for f in sys.argv[2:]:\n"
                      "    for e in v.iter_errors(json.load(open(f))):\n"
                      "        print(f, list(e.absolute_path), e.message); bad = 1; break\n"
                      "sys.exit(bad)\n' " SCHEMA_PATH +
                          files);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(Json, SchemaRefusesADocumentThatBreaksIt)
{
    if (!HaveSchemaChecker()) {
        GTEST_SKIP() << "needs Debian python3-jsonschema";
    }
    const std::string dir = TempDirForTest();
    json doc = json::parse(PlanJson(ThreeEntryView()));
    // The change is a valid JSON document that breaks only the schema, so a non-zero exit can come
    // only from validation. jsonschema.validate raises on the string, and an uncaught exception
    // makes Python exit with status 1.
    doc["entries"][1]["insert"]["samples"] = "5000";  // a string where a count belongs
    WriteText(dir + "bad.json", doc.dump());
    const ToolRun check = RunShell(dir, "/usr/bin/python3 -c 'import json, sys, jsonschema; "
                                        "jsonschema.validate(json.load(open(\"bad.json\")), "
                                        "json.load(open(sys.argv[1])))' " SCHEMA_PATH);
    EXPECT_NE(check.status, 0);
}

TEST(Json, PositionsInSamplesAndSeconds)
{
    const json doc = json::parse(PlanJson(ThreeEntryView()));
    EXPECT_EQ(doc["task"], json::parse(R"({"path":"task.txt","time_unit":"seconds",
                                           "dry_run":false})"));
    // With a rate of 1000, 10000 samples give 10000 / 1000 = 10.0 seconds. Every seconds value
    // below is its samples divided by 1000 in the same way.
    EXPECT_EQ(doc["destination"], json::parse(R"({"path":"programme.wav",
        "format":{"sample_rate":1000,"channels":2,"bits":16,"sample_type":"integer"},
        "length":{"samples":10000,"seconds":10.0}})"));
    const json& b = doc["entries"][1];
    EXPECT_EQ(b["label"], "Voice");
    EXPECT_EQ(b["read"]["start"], json::parse(R"({"samples":1000,"seconds":1.0})"));
    EXPECT_EQ(b["end"], json::parse(R"({"samples":8000,"seconds":8.0})"));
    EXPECT_EQ(b["write_position"], 2);
    // The 1000-sample window starts at 4500, and the overlap with entry 1 is 500 samples, which is
    // 0.5 seconds.
    EXPECT_EQ(b["crossfade"], json::parse(R"({"curve":2,"curve_name":"linear",
        "width":{"samples":1000,"seconds":1.0},"window_start":{"samples":4500,"seconds":4.5},
        "made":true,"overlap":{"entry":1,"length":{"samples":500,"seconds":0.5}}})"));
    EXPECT_EQ(b["fade_out"]["width"]["seconds"], 0.5);
    EXPECT_TRUE(b["fade_in"].is_null());
    const json& c = doc["entries"][2];
    EXPECT_EQ(c["insert"], json::parse(R"({"samples":2500,"seconds":2.5})"));
    EXPECT_EQ(c["read"]["asked_length"]["seconds"], 2.0);
    EXPECT_EQ(c["read"]["cut_at_source_end"], true);
    EXPECT_EQ(c["level_db"], 6.0);
    EXPECT_EQ(c["conversion"]["from"]["sample_rate"], 48000);
    EXPECT_EQ(c["clipping"], json::parse(R"({"held_samples":12,"peak":1.4})"));
    EXPECT_TRUE(doc["entries"][0]["label"].is_null());
    EXPECT_EQ(doc["markers"], json::parse(R"([{"position":{"samples":5000,"seconds":5.0},
                                              "label":"Part 2"}])"));
    EXPECT_EQ(doc["loudness"]["integrated_lufs"], -23.0);

    // No rate: seconds are null. Not finite: null.
    ProgrammeView view = ThreeEntryView();
    // A destination rate of 0 leaves nothing to divide by, so the destination's seconds become
    // null.
    view.dest_format.sample_rate = 0;
    view.loudness.integrated_lufs = -std::numeric_limits<double>::infinity();
    const json norate = json::parse(PlanJson(view));
    EXPECT_TRUE(norate["destination"]["length"]["seconds"].is_null());
    EXPECT_EQ(norate["entries"][1]["read"]["start"]["seconds"], 1.0);  // the source's rate
    EXPECT_TRUE(norate["loudness"]["integrated_lufs"].is_null());
}

TEST(Json, NamesOfAnyBytesStayValidWithTheirBytesBeside)
{
    // This relies on HostileNames being the last case pushed in ViewCases.
    const ViewCase hostile = ViewCases().back();
    const std::string text = PlanJson(hostile.view);
    // ValidUtf8 giving back the text unchanged shows that the whole document is already valid
    // UTF-8.
    EXPECT_EQ(ValidUtf8(text, nullptr), text);
    const json doc = json::parse(text);
    EXPECT_EQ(doc["task"]["path"], kHostileValid);
    // The path_bytes members carry the raw bytes as hex, so the original name can be rebuilt
    // exactly.
    EXPECT_EQ(doc["task"]["path_bytes"], kHostileHex);
    EXPECT_EQ(doc["destination"]["path_bytes"], kHostileHex);
    EXPECT_EQ(doc["entries"][0]["source"]["path"], kHostileValid);
    EXPECT_EQ(doc["entries"][0]["source"]["path_bytes"], kHostileHex);
    EXPECT_EQ(doc["entries"][1]["label"], kHostileValid);
    EXPECT_EQ(doc["entries"][1]["label_bytes"], kHostileHex);
    EXPECT_EQ(doc["entries"][2]["crossfade"]["reason_bytes"], kHostileHex);
    EXPECT_EQ(doc["markers"][0]["label_bytes"], kHostileHex);
    // A valid name has no bytes member.
    EXPECT_FALSE(doc["entries"][1]["source"].contains("path_bytes"));

    // Python's parser reads the same text back.
    const std::string dir = TempDirForTest();
    WriteText(dir + "h.json", text);
    const ToolRun py = RunShell(dir, "/usr/bin/python3 -c 'import json; "
                                     "d = json.load(open(\"h.json\", encoding=\"utf-8\")); "
                                     "print(ascii(d[\"entries\"][0][\"source\"][\"path\"]))'");
    EXPECT_EQ(py.status, 0) << py.err;
    // ascii() doubles the backslash and writes control bytes and U+FFFD as escapes. That makes the
    // expected output plain ASCII which the C++ literal can state exactly.
    EXPECT_EQ(py.out, "'dir/\"q\" back\\\\slash \\x01\\x1f\\x7f\\nx \\ufffd\\ufffd( <&>.wav'\n");
}

TEST(Json, WrittenAnEntryAtATimeAsTheWholeDumpGivesIt)
{
    // No entries (both arrays empty), one copy and a thousand: made one at a time, the
    // document comes in pieces of about an entry, and equals the whole document as
    // nlohmann::json dumps it.
    for (const int32_t copies : {0, 1, 1000}) {
        SCOPED_TRACE(copies);
        const ProgrammeView held = RepeatedView(copies);
        std::string joined;
        size_t largest = 0;
        // The sink receives each piece as WritePlanJson produces it. Joining them rebuilds the
        // text, and the largest size seen shows how much was handed over at once.
        WritePlanJson(MadeOneAtATime(held), [&](std::string_view piece) {
            joined += piece;
            largest = std::max(largest, piece.size());
        });
        EXPECT_EQ(joined, PlanJson(held));
        // The streamed text must match nlohmann's two-space dump plus the trailing newline byte
        // for byte, so the writer's layout can't drift from the whole-document form.
        EXPECT_EQ(joined, json::parse(joined).dump(2) + "\n");
        // RepeatedView gives three entries per copy, so 1000 copies make 3000 entries and 0 copies
        // make none.
        EXPECT_EQ(json::parse(joined)["entries"].size(), static_cast<size_t>(3 * copies));
        // Even with 3000 entries, no piece reaches 8192 bytes. This shows the document is handed
        // out entry by entry and never as one piece the size of the whole.
        EXPECT_LT(largest, 8192u);
    }
}
