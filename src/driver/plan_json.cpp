// The plan as one JSON document, written with nlohmann::json: positions in samples and
// seconds, text as valid UTF-8 with the original bytes in hex beside any text that was not.

#include "driver/programme_view.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dsp/dsp.h"  // kCurve*

using nlohmann::json;

// The document's shape, named once: a reader checks "format" and "version".
constexpr const char* kPlanFormat = "tavrin-plan";
constexpr int kPlanVersion = 1;

// {"samples": n, "seconds": s}; seconds null when the rate is not known (0 or less).
static json Position(int64_t samples, int32_t rate)
{
    json seconds = nullptr;
    if (rate > 0) {
        seconds = static_cast<double>(samples) / rate;
    }
    return {{"samples", samples}, {"seconds", seconds}};
}

// A finite number, or null (the integrated loudness of silence is minus infinity).
static json Number(double value)
{
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// Sets object[key] to the text as valid UTF-8; when it was not, also object[key + "_bytes"]
// to its original bytes in lowercase hex.
static void PutText(json& object, const char* key, std::string_view text)
{
    bool replaced = false;
    object[key] = ValidUtf8(text, &replaced);
    if (replaced) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(text.size() * 2);
        for (char c : text) {
            const auto b = static_cast<uint8_t>(c);
            hex += kHex[b >> 4];
            hex += kHex[b & 0x0F];
        }
        object[std::string(key) + "_bytes"] = hex;
    }
}

static const char* CurveName(int32_t curve)
{
    static constexpr const char* kNames[] = {"none", "equal_power", "linear", "slow_out",
                                             "fast_out"};
    return curve >= 0 && curve <= kFadeTypeFastOut ? kNames[curve] : "unknown";
}

static json Format(const ViewFormat& format)
{
    return {{"sample_rate", format.sample_rate},
            {"channels", format.channels},
            {"bits", format.bits},
            {"sample_type", format.is_float ? "float" : "integer"}};
}

static json Loudness(const ViewLoudness& loudness)
{
    if (!loudness.measured) {
        return nullptr;
    }
    return {{"integrated_lufs", Number(loudness.integrated_lufs)},
            {"range_lu", Number(loudness.range_lu)},
            {"true_peak_dbtp", Number(loudness.true_peak_dbtp)},
            {"sample_peak_dbfs", Number(loudness.sample_peak_dbfs)}};
}

// A fade or xfout: null when there is none.
static json Curve(const ViewCurve& curve, int32_t rate)
{
    if (curve.curve == kFadeTypeNone) {
        return nullptr;
    }
    return {{"curve", curve.curve},
            {"curve_name", CurveName(curve.curve)},
            {"width", Position(curve.width_samples, rate)}};
}

static json Crossfade(const ViewEntry& e, int32_t rate)
{
    const ViewCrossfade& xf = e.crossfade;
    if (xf.shape.curve == kFadeTypeNone) {
        return nullptr;
    }
    json c = Curve(xf.shape, rate);
    c["window_start"] = Position(e.insert_sample - xf.shape.width_samples / 2, rate);
    c["made"] = xf.made;
    if (!xf.made) {
        PutText(c, "reason", xf.not_made_reason);
    }
    c["overlap"] = nullptr;
    if (xf.overlap_entry >= 0) {
        c["overlap"] = {{"entry", xf.overlap_entry},
                        {"length", Position(xf.overlap_samples, rate)}};
    }
    return c;
}

static json Entry(const ProgrammeView& view, const ViewEntry& e)
{
    const int32_t dest_rate = view.dest_format.sample_rate;
    const int32_t src_rate = e.source_format.sample_rate;
    const int32_t read_rate = ReadRate(view, e);
    json source = {{"format", Format(e.source_format)},
                   {"length", Position(e.source_samples, src_rate)}};
    PutText(source, "path", e.source_path);
    json entry = {
        {"number", e.number},
        {"source", source},
        {"label", nullptr},
        {"read",
         {{"start", Position(e.read_start, read_rate)},
          {"length", Position(e.read_length, read_rate)},
          {"asked_length", Position(e.asked_length, read_rate)},
          {"cut_at_source_end", e.asked_length > e.read_length}}},
        {"insert", Position(e.insert_sample, dest_rate)},
        {"length", Position(e.length_samples, dest_rate)},
        {"end", Position(e.insert_sample + e.length_samples, dest_rate)},
        {"level_db", Number(e.level_db)},
        {"write_position", e.write_position},
        {"crossfade", Crossfade(e, dest_rate)},
        {"fade_in", Curve(e.fade_in, dest_rate)},
        {"fade_out", Curve(e.fade_out, dest_rate)},
        {"mix", e.mix},
        {"xfout", Curve(e.xfout, dest_rate)},
        {"conversion", e.converted ? json{{"from", Format(e.converted_from)}} : json(nullptr)},
        {"clipping", {{"held_samples", e.held_samples}, {"peak", Number(e.held_peak)}}},
        {"loudness", Loudness(e.loudness)},
    };
    if (!e.label.empty()) {
        PutText(entry, "label", e.label);
    }
    return entry;
}

// The document is dumped with indent 2 by nlohmann::json, its members in the order of their
// names. Its arrays of entries and markers are left empty in the dump and written in its
// place element by element, each dumped alone and indented as the whole dump would indent it.
constexpr int kIndent = 2;
constexpr char kElementIndent[] = "    ";  // an array member's element: two levels deep

static std::string Dump(const json& value)
{
    // Every text is valid UTF-8 already; `replace` keeps dump from throwing all the same.
    return value.dump(kIndent, ' ', false, json::error_handler_t::replace);
}

// One element of an array member, as the whole document's dump would give it.
static void PutElement(const json& element, bool first, std::string& piece)
{
    piece += first ? "\n" : ",\n";
    piece += kElementIndent;
    for (const char c : Dump(element)) {
        piece += c;
        if (c == '\n') {
            piece += kElementIndent;
        }
    }
}

// The closing of an array member written element by element; "[]" when it had none.
static const char* ArrayEnd(bool empty)
{
    return empty ? "]" : "\n  ]";
}

static json Marker(const ViewMarker& m, int32_t rate)
{
    json marker = {{"position", Position(m.sample, rate)}};
    PutText(marker, "label", m.label);
    return marker;
}

void WritePlanJson(const ProgrammeView& view, const TextSink& sink)
{
    const int32_t rate = view.dest_format.sample_rate;
    json task = {{"time_unit", view.time_in_samples ? "samples" : "seconds"},
                 {"dry_run", view.dry_run}};
    PutText(task, "path", view.task_path);
    json destination = {{"format", Format(view.dest_format)},
                        {"length", Position(view.dest_samples, rate)}};
    PutText(destination, "path", view.dest_path);
    const json document = {{"format", kPlanFormat},
                           {"version", kPlanVersion},
                           {"task", task},
                           {"destination", destination},
                           {"entries", json::array()},
                           {"markers", json::array()},
                           {"loudness", Loudness(view.loudness)}};
    const std::string wrapper = Dump(document) + "\n";
    // Members at the first level stand on lines of their own, two spaces in; no text holds a
    // line break (it is escaped), so each empty array is found once.
    constexpr std::string_view kEntries = "\n  \"entries\": [";
    constexpr std::string_view kMarkers = "\n  \"markers\": [";
    const size_t entries_at = wrapper.find(kEntries) + kEntries.size();
    const size_t markers_at = wrapper.find(kMarkers) + kMarkers.size();
    const std::string_view text = wrapper;
    sink(text.substr(0, entries_at));
    std::string piece;
    ViewEntry entry;
    const int32_t count = ViewEntryCount(view);
    for (int32_t i = 0; i < count; i++) {
        ViewEntryAt(view, i, entry);
        piece.clear();
        PutElement(Entry(view, entry), i == 0, piece);
        sink(piece);
    }
    sink(ArrayEnd(count == 0));
    // What follows the entries' "]" up to the markers' "[".
    sink(text.substr(entries_at + 1, markers_at - entries_at - 1));
    for (size_t m = 0; m < view.markers.size(); m++) {
        piece.clear();
        PutElement(Marker(view.markers[m], rate), m == 0, piece);
        sink(piece);
    }
    sink(ArrayEnd(view.markers.empty()));
    sink(text.substr(markers_at + 1));
}

std::string PlanJson(const ProgrammeView& view)
{
    std::string out;
    WritePlanJson(view, [&out](std::string_view piece) { out += piece; });
    return out;
}
