// The programme's view filled from the edit table: the task, the destination and every entry
// as planned, with what the build learned (held samples, crossfades made). Each group of
// fields that a keyword of its own sets has one function here that fills it.

#include "driver/view_from_table.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dsp/dsp.h"  // SampleType, kFadeTypeNone

namespace
{

ViewFormat FormatOf(const AudioFormat& format)
{
    return {.sample_rate = format.sample_rate,
            .channels = format.channels,
            .bits = format.bits_per_sample,
            .is_float = format.sample_type == SampleType::kFloat};
}

// Why a crossfade was not made: foretold by the plan, or told by its generation.
const char* NotMadeReason(const EditRow& row)
{
    if (row.xf_width_samples <= 0) {
        return "it is less than one sample wide";
    }
    switch (row.xf_outcome) {
    case SpliceStatus::kDestination:
        return "its window starts before the destination's first sample";
    case SpliceStatus::kSource:
        return "its fade-in starts before the source's first sample";
    case SpliceStatus::kScratch:
    case SpliceStatus::kDone:
        break;
    }
    switch (row.built.xf_status) {
    case SpliceStatus::kDestination:
        return "the destination could not be read around the splice";
    case SpliceStatus::kSource:
        return "the source could not be read around the read start";
    case SpliceStatus::kScratch:
        return "no scratch file could be made beside the destination";
    case SpliceStatus::kDone:
        break;
    }
    return "";
}

// The crossfade over the splice of the entry written at place `order_at`, and the overlap
// run-on of the entry before it.
ViewCrossfade CrossfadeOf(const EditTable& table, int32_t order_at)
{
    const EditRow& row = RowOf(table, EntryWrittenAt(table, order_at));
    ViewCrossfade xf;
    if (row.task.xf_type == kFadeTypeNone) {
        return xf;
    }
    xf.shape = {.width_samples = row.xf_width_samples, .curve = row.task.xf_type};
    const bool allowed = row.xf_width_samples > 0 && row.xf_outcome == SpliceStatus::kDone;
    xf.made = allowed && (table.dry_run || row.built.xf_made);
    if (!xf.made) {
        xf.not_made_reason = NotMadeReason(row);
    }
    const OverlapExtension extension = PlanOverlap(table, order_at);
    if (extension.entry >= 0) {
        xf.overlap_entry = extension.entry + 1;
        xf.overlap_samples = extension.sample_count;
    }
    return xf;
}

}  // namespace

// Entry `e` (task-file order) written at place `order_at` of the write order (-1: not in it).
static void EntryOfTable(const EditTable& table, int32_t e, int32_t order_at, ViewEntry& entry)
{
    const EditRow& row = RowOf(table, e);
    entry = {};
    entry.number = e + 1;
    entry.source_path = row.task.source_path;
    entry.source_format = FormatOf(row.source.format);
    entry.source_samples = row.source.source_samples;
    entry.read_start = row.read_start;
    entry.read_length = row.read_length;
    entry.asked_length = row.asked_length;
    entry.insert_sample = row.insert_sample;
    entry.length_samples = row.read_length;
    entry.level_db = row.task.level_db;
    entry.held_samples = row.built.clipping.samples;
    entry.held_peak = row.built.clipping.peak;
    if (order_at >= 0) {
        entry.write_position = order_at;
        entry.crossfade = CrossfadeOf(table, order_at);
    }
    ViewLabel(table, e, entry);
    ViewFades(table, e, entry);
    ViewMix(table, e, entry);
    ViewXfout(table, e, entry);
    ViewConversion(table, e, entry);
    ViewLoudnessOf(table, e, entry);
}

ProgrammeView ViewOfTable(const EditTable& table)
{
    ProgrammeView view;
    view.task_path = table.task_path;
    view.time_in_samples = table.time_in_samples;
    view.dry_run = table.dry_run;
    view.dest_path = table.dest_path;
    view.dest_format = FormatOf(table.dest);
    view.dest_samples = table.dest_samples;
    // Each entry's place in the write order, the one number per entry the view keeps: the
    // entries themselves are made from their rows as they are drawn or written.
    std::vector<int32_t> place_of(table.rows.size(), -1);
    for (int32_t k = 0; k < static_cast<int32_t>(table.edit_order.size()); k++) {
        place_of[static_cast<size_t>(EntryWrittenAt(table, k))] = k;
    }
    view.entry_count = EntryCount(table);
    view.entry_at = [&table, place_of = std::move(place_of)](int32_t e, ViewEntry& entry) {
        EntryOfTable(table, e, place_of[static_cast<size_t>(e)], entry);
    };
    if (table.edit_order.size() == table.rows.size()) {
        view.written_at = [&table](int32_t place) { return EntryWrittenAt(table, place); };
    }
    ViewProgrammeLoudness(table, view);
    ViewMarkers(table, view);
    return view;
}

// The groups that their keywords fill; a table without them leaves their defaults.

void ViewLabel(const EditTable& table, int32_t e, ViewEntry& entry)
{
    const std::vector<std::string>& labels = table.delivery.labels;
    if (static_cast<size_t>(e) < labels.size()) {
        entry.label = labels[static_cast<size_t>(e)];
    }
}

namespace
{

ViewCurve CurveOf(int64_t width_samples, int32_t curve)
{
    if (curve == kFadeTypeNone) {
        return {};
    }
    return {.width_samples = width_samples, .curve = curve};
}

// A measurement of at least one sample; a meter fed nothing (a dry run's converted source)
// gives no figures.
ViewLoudness LoudnessOf(const LoudnessResult& result)
{
    if (result.samples <= 0) {
        return {};
    }
    return {.measured = true,
            .integrated_lufs = result.integrated_lufs,
            .range_lu = result.range_lu,
            .true_peak_dbtp = result.true_peak_dbtp,
            .sample_peak_dbfs = result.sample_peak_dbfs};
}

}  // namespace

void ViewFades(const EditTable& table, int32_t e, ViewEntry& entry)
{
    const EditRow& row = RowOf(table, e);
    entry.fade_in = CurveOf(row.fadein_samples, row.task.fadein_type);
    entry.fade_out = CurveOf(row.fadeout_samples, row.task.fadeout_type);
}

void ViewMix(const EditTable& table, int32_t e, ViewEntry& entry)
{
    entry.mix = RowOf(table, e).task.mix;
}

void ViewXfout(const EditTable& table, int32_t e, ViewEntry& entry)
{
    const EditRow& row = RowOf(table, e);
    entry.xfout = CurveOf(row.xfout_width_samples, row.task.xfout_type);
}

// A converted entry's read fields already count the converted copy's samples, at the
// destination's rate, and so does the length it fills.
void ViewConversion(const EditTable& table, int32_t e, ViewEntry& entry)
{
    const EditRow& row = RowOf(table, e);
    if (row.conversion >= 0) {
        entry.converted = true;
        entry.converted_from = FormatOf(row.source.format);
        entry.length_samples = row.read_length;
    }
}

void ViewLoudnessOf(const EditTable& table, int32_t e, ViewEntry& entry)
{
    if (static_cast<size_t>(e) < table.entry_loudness.size()) {
        entry.loudness = LoudnessOf(table.entry_loudness[static_cast<size_t>(e)]);
    }
}

void ViewProgrammeLoudness(const EditTable& table, ProgrammeView& view)
{
    if (table.programme_measured) {
        view.loudness = LoudnessOf(table.programme_loudness);
    }
}

void ViewMarkers(const EditTable& table, ProgrammeView& view)
{
    for (const Marker& marker : PlanMarkers(table)) {
        view.markers.push_back({.sample = marker.sample, .label = marker.label});
    }
}
