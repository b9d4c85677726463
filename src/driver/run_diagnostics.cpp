// Diagnostics of a run that the plan already tells: regions cut at their source's end,
// crossfades that cannot be made or fade into silence, and sources that disagree in format
// (units: samples unless a name says otherwise).

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

namespace
{

// An entry's place in edit_order, from the table of places indexed by entry.
int32_t PlaceOf(const std::vector<int32_t>& position, int32_t e)
{
    return position[static_cast<size_t>(e)];
}

// The destination's covered stretches as regions are written: touching or overlapping
// regions merged into one stretch, keyed by its first sample, holding its end (exclusive).
using Covered = std::map<int64_t, int64_t>;

// Where the material written so far runs out, going on from `from` without a gap: `from`
// itself when nothing covers it.
int64_t ReachFrom(const Covered& covered, int64_t from)
{
    auto after = covered.upper_bound(from);
    if (after == covered.begin()) {
        return from;
    }
    --after;
    return after->second > from ? after->second : from;
}

void Cover(Covered& covered, int64_t start, int64_t end)
{
    auto at = covered.upper_bound(start);
    if (at != covered.begin() && std::prev(at)->second >= start) {
        --at;
        start = at->first;
    }
    while (at != covered.end() && at->first <= end) {
        end = at->second > end ? at->second : end;
        at = covered.erase(at);
    }
    covered[start] = end;
}

// For each entry with a crossfade, how far the material written before it reaches from the
// sample before its splice and from the splice (as ReachFrom), in one pass over the write
// order.
struct Reach {
    int64_t before_splice = 0;
    int64_t from_splice = 0;
};

std::vector<Reach> ReachBeforeEachEntry(const EditTable& table)
{
    std::vector<Reach> reach(table.rows.size());
    Covered covered;
    for (int32_t e : table.edit_order) {
        const EditRow& row = RowOf(table, e);
        if (row.task.xf_type != kXfTypeNone) {
            const int64_t splice = row.insert_sample;
            reach[static_cast<size_t>(e)] = {.before_splice = ReachFrom(covered, splice - 1),
                                             .from_splice = ReachFrom(covered, splice)};
        }
        Cover(covered, row.insert_sample, row.insert_sample + row.read_length);
    }
    return reach;
}

void WarnCut(const EditTable& table, int32_t e)
{
    const EditRow& row = RowOf(table, e);
    bool next_appends = e + 1 < EntryCount(table) && RowOf(table, e + 1).task.append;
    Diagnose(Severity::kWarning,
             "%s ends before the region does: only %s of the %s asked can be read%s",
             Quote(row.task.source_path.c_str()).text, Duration(table, row.read_length).text,
             Duration(table, row.asked_length).text,
             next_appends ? "; the next region still lands after all of it, and silence fills "
                            "the gap"
                          : "");
}

// An overlap crossfade whose outgoing region runs on past its own source's end.
void WarnOverlap(const EditTable& table, const OverlapExtension& extension, int32_t e)
{
    if (extension.silent_samples > 0) {
        Diagnose(Severity::kWarning, "%s: the overlap runs %s past the end of %s; they are silence",
                 RowOf(table, e).task.source_path.c_str(),
                 Duration(table, extension.silent_samples).text,
                 RowOf(table, extension.entry).task.source_path.c_str());
    }
}

// The outgoing side of a crossfade is what lies in the destination when the entry is
// written (with an overlap crossfade, also the extension of the region that ends at the
// splice). When that material stops before the window does, the outgoing side fades out
// what is not there, and the join dips.
void WarnSilentSplice(const EditTable& table, const std::vector<int32_t>& position,
                      const Reach& written, int32_t e)
{
    const EditRow& row = RowOf(table, e);
    const int64_t width = row.xf_width_samples;
    int64_t half = width / 2;
    int64_t splice = row.insert_sample;
    int64_t window_end = splice + (width - half);
    window_end = window_end < table.dest_samples ? window_end : table.dest_samples;
    bool outgoing = splice > 0 && written.before_splice > splice - 1;
    int64_t reach = written.from_splice;
    const OverlapExtension extension = PlanOverlap(table, PlaceOf(position, e));
    if (extension.silent_samples > 0) {
        return;  // WarnOverlap says it
    }
    if (extension.entry >= 0) {
        int64_t extended = splice + extension.sample_count;
        reach = extended > reach ? extended : reach;
    }
    if (!outgoing || reach >= window_end) {
        return;  // a fade-in over silence, or material under the whole window
    }
    char ends[96];
    if (reach == splice) {
        std::snprintf(ends, sizeof ends, "ends at the splice");
    } else {
        std::snprintf(ends, sizeof ends, "ends %s after the splice",
                      Duration(table, reach - splice).text);
    }
    // The remedies: an overlap crossfade runs on only a region that ends exactly at the
    // splice.
    bool overlap_helps = reach == splice && !row.task.xf_overlap;
    Diagnose(Severity::kWarning,
             "the crossfade fades into silence: what is written before this entry %s, so the "
             "level dips across the join; lengthen the region before it by half the width (%s)%s%s",
             ends, Duration(table, width - half).text,
             row.task.append ? " and place this entry with \"ins\"" : "",
             overlap_helps ? ", or add \"overlap\" after the crossfade's type" : "");
}

void WarnCrossfade(const EditTable& table, const std::vector<int32_t>& position,
                   const Reach& written, int32_t e)
{
    const EditRow& row = RowOf(table, e);
    const int64_t width = row.xf_width_samples;
    if (width == 0) {
        Diagnose(Severity::kWarning,
                 "crossfade width %g ms is less than one sample at %" PRId32
                 " Hz; no crossfade is made",
                 static_cast<double>(row.task.xf_width_ms), table.dest.sample_rate);
        return;
    }
    int64_t half = width / 2;
    switch (row.xf_outcome) {
    case SpliceStatus::kDestination:
        Diagnose(Severity::kWarning,
                 "no crossfade: its window starts half its width (%s) before the insert point, "
                 "which is only %s into the destination; move the entry later or narrow the "
                 "crossfade",
                 Duration(table, half).text, Duration(table, row.insert_sample).text);
        break;
    case SpliceStatus::kSource:
        Diagnose(Severity::kWarning,
                 "no crossfade: its fade-in needs %s of %s before the read start, which is only "
                 "%s into the source; start the region later (\"xin\") or narrow the crossfade",
                 Duration(table, half).text, Quote(row.task.source_path.c_str()).text,
                 Duration(table, row.read_start).text);
        break;
    case SpliceStatus::kDone:
        WarnOverlap(table, PlanOverlap(table, PlaceOf(position, e)), e);
        WarnSilentSplice(table, position, written, e);
        break;
    case SpliceStatus::kScratch:
        break;  // the plan never foretells it
    }
}

}  // namespace

void WarnPlan(const EditTable& table)
{
    std::vector<int32_t> position(table.rows.size());  // each entry's place in edit_order
    for (int32_t k = 0; k < EntryCount(table); k++) {
        position[static_cast<size_t>(EntryWrittenAt(table, k))] = k;
    }
    const std::vector<Reach> reach = ReachBeforeEachEntry(table);
    for (int32_t e = 0; e < EntryCount(table); e++) {
        const EditRow& row = RowOf(table, e);
        SetDiagnosticLine(row.task.line);
        if (row.asked_length > row.read_length) {
            WarnCut(table, e);
        }
        SetDiagnosticLine(row.task.line);
        WarnMutedEntry(table, row);
        if (row.task.xf_type != kXfTypeNone) {
            SetDiagnosticLine(row.task.xf_line);
            WarnCrossfade(table, position, reach[static_cast<size_t>(e)], e);
        }
        WarnShape(table, e);
    }
    SetDiagnosticLine(table.dest_line);
}

void WarnCrossfadeNotMade(const EditTable& table, const EditRow& row, SpliceStatus status)
{
    if (row.xf_outcome != SpliceStatus::kDone) {
        return;  // told with the plan
    }
    SetDiagnosticLine(row.task.xf_line);
    switch (status) {
    case SpliceStatus::kDestination:
        Diagnose(Severity::kWarning,
                 "no crossfade: the destination %s could not be read around "
                 "the splice",
                 Quote(table.dest_path.c_str()).text);
        break;
    case SpliceStatus::kSource:
        Diagnose(Severity::kWarning, "no crossfade: %s could not be read around the read start",
                 Quote(row.task.source_path.c_str()).text);
        break;
    case SpliceStatus::kScratch:
        Diagnose(Severity::kWarning,
                 "no crossfade: no scratch file could be made beside the destination %s",
                 Quote(table.dest_path.c_str()).text);
        break;
    case SpliceStatus::kDone:
        break;
    }
    SetDiagnosticLine(row.task.line);
}

// " float" or " integer", after a bit count.
static const char* TypeWord(const AudioFormat& format)
{
    return format.sample_type == SampleType::kFloat ? " float" : " integer";
}

void ExplainFormatMismatch(const EditTable& table)
{
    const EditRow& first = table.rows[0];
    const AudioFormat& want = first.source.format;
    for (size_t i = 1; i < table.rows.size(); i++) {
        const EditRow& row = table.rows[i];
        const AudioFormat& got = row.source.format;
        // The sample type is named only where it differs.
        bool types_differ = got.sample_type != want.sample_type;
        if (got.sample_rate != want.sample_rate || got.channels != want.channels ||
            got.bits_per_sample != want.bits_per_sample || types_differ) {
            SetDiagnosticLine(row.task.line);
            Diagnose(Severity::kError,
                     "%s is %" PRIu32 " Hz, %" PRId32 " bits%s, %" PRId32 " channel%s, where %s "
                     "(line %" PRId32 ") is %" PRIu32 " Hz, %" PRId32 " bits%s, %" PRId32
                     " channel%s: all sources must agree",
                     Quote(row.task.source_path.c_str()).text, RateAsWritten(got),
                     got.bits_per_sample, types_differ ? TypeWord(got) : "", got.channels,
                     got.channels == 1 ? "" : "s", Quote(first.task.source_path.c_str()).text,
                     first.task.line, RateAsWritten(want), want.bits_per_sample,
                     types_differ ? TypeWord(want) : "", want.channels,
                     want.channels == 1 ? "" : "s");
        }
    }
}
