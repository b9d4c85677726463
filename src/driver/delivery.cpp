// Delivery: the programme's loudness measured and brought to a target under a true-peak
// ceiling, the broadcast (bext) chunk and the markers, and the loudness table (levels in dB:
// LUFS, LU, dBTP, dBFS; positions in samples).

#include "driver/driver.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include "base/base.h"          // Diagnose, Fail
#include "dsp/loudness.h"       // OpenLoudnessMeter, PlanNormalisation
#include "wav/loudness_pass.h"  // AudioRun, MeterAudio, MeterSilence, GainAudio
#include "wav/metadata.h"       // BuildMetadata

namespace
{

// The true peak is held this far under the ceiling: libebur128 oversamples four times, and
// such a reading can fall short of a finer one (16 times, as ffmpeg's and sox's meters read
// some signals) by up to about 0.4 dB. With the margin a programme that Tavrin lets through
// at a -1 dBTP ceiling reads at most -1 dBTP on those meters too.
constexpr double kTruePeakMarginDb = 0.5;

// The largest gain the level change applies (ApplyLevel's kMaxLevelGain, 256: +48.16 dB).
const double kMaxGainDb = 20.0 * std::log10(kMaxLevelGain);

// The origination as the task gives it: "yyyy-mm-dd hh:mm:ss".
constexpr char kOriginationShape[] = "dddd-dd-dd dd:dd:dd";
constexpr size_t kOriginationBytes = sizeof kOriginationShape - 1;
constexpr size_t kDateBytes = 10;
constexpr size_t kTimeAt = 11;
// Where each field's digits start in it (bytes), and how many it has.
constexpr size_t kYearAt = 0;
constexpr size_t kYearDigits = 4;
constexpr size_t kMonthAt = 5;
constexpr size_t kDayAt = 8;
constexpr size_t kMinuteAt = 14;
constexpr size_t kSecondAt = 17;
constexpr size_t kFieldDigits = 2;  // every field but the year

// A meter for the destination's format, with true peak; ends the run when none can be made.
LoudnessMeter OpenProgrammeMeter(const EditTable& table)
{
    LoudnessMeter meter = OpenLoudnessMeter({.channels = table.dest.channels,
                                             .sample_rate = table.dest.sample_rate,
                                             .channel_mask = table.dest.channel_mask,
                                             .true_peak = true});
    if (meter.state == nullptr) {
        DiagnoseAt(Severity::kError, table.dest_line,
                   "loudness: no meter for %" PRId32 " channels at %" PRId32 " Hz",
                   table.dest.channels, table.dest.sample_rate);
        Fail(kExitPlan, "%s", "");
    }
    return meter;
}

[[noreturn]] void MeterRefused(const EditTable& table)
{
    DiagnoseAt(Severity::kError, table.dest_line, "loudness: the meter refused the samples");
    Fail(kExitWav, "%s", "");
}

// Feeds a run of an entry's source (its converted copy for a converted source), at its level,
// to the meter. False, nothing fed, for a converted source whose copy a dry run never writes.
bool MeterSourceRun(const EditTable& table, const EditRow& row, int64_t first_sample,
                    int64_t sample_count, LoudnessMeter& meter)
{
    const ReadSide side = ReadSideOf(table, row);
    if (side.path[0] == '\0') {
        return false;
    }
    OwnedFile src(OpenReadSide(row, side));
    if (src == nullptr) {
        FailFile(FileFailure::kOpen, side.path);
    }
    const AudioRun run = {.file = src.get(),
                          .name = side.path,
                          .span = side.audio,
                          .layout = LayoutOf(table.dest),
                          .first_sample = first_sample - side.offset,
                          .sample_count = sample_count};
    if (!MeterAudio(run, row.task.level_db, meter)) {
        src.reset();
        MeterRefused(table);
    }
    CheckReadSide(row, src.get());
    return true;
}

// What a meter gives for a run it was not fed: every level unknown.
constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();
constexpr LoudnessResult kUnmeasured = {.integrated_lufs = kNotMeasured,
                                        .range_lu = kNotMeasured,
                                        .true_peak_dbtp = kNotMeasured,
                                        .sample_peak_dbfs = kNotMeasured,
                                        .max_momentary_lufs = kNotMeasured,
                                        .max_short_term_lufs = kNotMeasured,
                                        .samples = 0};

// Each entry's region as its source gives it at its level, in task-file order.
void MeasureEntries(EditTable& table)
{
    table.entry_loudness.clear();
    for (const EditRow& row : table.rows) {
        LoudnessMeter meter = OpenProgrammeMeter(table);
        bool fed = MeterSourceRun(table, row, row.read_start, row.read_length, meter);
        table.entry_loudness.push_back(fed ? ReadLoudness(meter) : kUnmeasured);
    }
}

// The entry each planned destination range [cuts[i], cuts[i + 1]) shows: the last one
// written among those whose region covers all of it; -1: silence. The ranges are cut at every
// region's start and end, so no region covers part of one. One sweep: the regions that have
// started are kept by their place in the write order, and one that has ended is dropped when
// it comes to the top.
std::vector<int32_t> WinnersOver(const EditTable& table, const std::vector<int64_t>& cuts)
{
    std::vector<int32_t> by_start = table.edit_order;  // write order; sorted by start below
    std::vector<int32_t> place(table.rows.size());
    for (size_t p = 0; p < table.edit_order.size(); p++) {
        place[static_cast<size_t>(table.edit_order[p])] = static_cast<int32_t>(p);
    }
    std::stable_sort(by_start.begin(), by_start.end(), [&](int32_t a, int32_t b) {
        return RowOf(table, a).insert_sample < RowOf(table, b).insert_sample;
    });
    std::priority_queue<int32_t> started;  // places in the write order
    std::vector<int32_t> winners;
    size_t next = 0;
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
        const int64_t first = cuts[i];
        const int64_t end = cuts[i + 1] < table.dest_samples ? cuts[i + 1] : table.dest_samples;
        while (next < by_start.size() && RowOf(table, by_start[next]).insert_sample <= first) {
            started.push(place[static_cast<size_t>(by_start[next])]);
            next++;
        }
        auto ends_at = [&](int32_t p) {
            const EditRow& row = RowOf(table, table.edit_order[static_cast<size_t>(p)]);
            return row.insert_sample + row.read_length;
        };
        while (!started.empty() && ends_at(started.top()) < end) {
            started.pop();  // ended before this range: before every later one too
        }
        winners.push_back(started.empty() ? -1
                                          : table.edit_order[static_cast<size_t>(started.top())]);
    }
    return winners;
}

// The planned programme: every range of the timeline from the entry written last over it,
// read from its source at its level; crossfades and overlap extensions left out.
LoudnessResult MeasurePlannedProgramme(const EditTable& table)
{
    std::vector<int64_t> cuts = {0, table.dest_samples};
    for (const EditRow& row : table.rows) {
        cuts.push_back(row.insert_sample);
        cuts.push_back(row.insert_sample + row.read_length);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const std::vector<int32_t> winners = WinnersOver(table, cuts);
    LoudnessMeter meter = OpenProgrammeMeter(table);
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
        int64_t first = cuts[i];
        int64_t end = cuts[i + 1] < table.dest_samples ? cuts[i + 1] : table.dest_samples;
        if (first < 0 || first >= end) {
            continue;
        }
        int32_t e = winners[i];
        if (e < 0) {
            if (!MeterSilence(LayoutOf(table.dest), end - first, meter)) {
                MeterRefused(table);
            }
        } else {
            const EditRow& row = RowOf(table, e);
            if (!MeterSourceRun(table, row, row.read_start + (first - row.insert_sample),
                                end - first, meter)) {
                return kUnmeasured;
            }
        }
    }
    return ReadLoudness(meter);
}

// "-inf", "-" (not measured) or the level to hundredths.
std::string Level(double level_db)
{
    if (std::isnan(level_db)) {
        return "-";
    }
    if (std::isinf(level_db)) {
        return level_db < 0 ? "-inf" : "+inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", level_db);
    return text;
}

// Ends the run, the destination untouched, with the reason a normalisation cannot be made.
[[noreturn]] void RefuseNormalisation(const EditTable& table, const LoudnessResult& measured,
                                      const Normalisation& plan)
{
    const Delivery& d = table.delivery;
    int32_t line = d.loudness_line;
    switch (plan.status) {
    case NormalisationStatus::kSilent:
        DiagnoseAt(Severity::kError, line,
                   "loudness: the programme has no integrated loudness (silent, or shorter than "
                   "400 ms): it cannot be brought to %.2f LUFS",
                   d.target_lufs);
        break;
    case NormalisationStatus::kOverCeiling:
        DiagnoseAt(Severity::kError, line,
                   "loudness: %.2f LUFS measured, true peak %s dBTP: the gain of %+.2f dB to "
                   "%.2f LUFS would lift the true peak to %s dBTP, over the ceiling of %.2f dBTP "
                   "less its %.1f dB margin; the loudest target reachable is %s LUFS",
                   measured.integrated_lufs, Level(measured.true_peak_dbtp).c_str(), plan.gain_db,
                   d.target_lufs, Level(measured.true_peak_dbtp + plan.gain_db).c_str(),
                   d.ceiling_dbtp, kTruePeakMarginDb, Level(plan.loudest_lufs).c_str());
        break;
    default:
        DiagnoseAt(Severity::kError, line,
                   "loudness: the target %.2f LUFS or the ceiling %.2f dBTP is not a number, or "
                   "the true peak could not be measured",
                   d.target_lufs, d.ceiling_dbtp);
        break;
    }
    Fail(kExitPlan, "%s", "");
}

// Integer samples are truncated as the gain is applied, which loses less than one step per
// value. A programme whose loudest 400 ms lands this far over the gate (a value's RMS of at
// least about ten steps at 16 bits) loses under 1 dB to it; nearer the gate the programme is
// measured again as the gain is applied, to see that the result still passes the gate.
constexpr double kGateMarginDb = 20.0;

bool NearGate(const LoudnessResult& measured, double gain_db)
{
    return measured.max_momentary_lufs + gain_db < kLoudnessGateLufs + kGateMarginDb;
}

// Ends the run when the programme, with the gain applied, reads as silent.
void CheckGainedProgramme(const EditTable& table, const LoudnessResult& gained, double gain_db)
{
    if (!std::isinf(gained.integrated_lufs) || gained.integrated_lufs > 0) {
        return;
    }
    const Delivery& d = table.delivery;
    DiagnoseAt(Severity::kError, d.loudness_line,
               "loudness: after the gain of %+.2f dB to %.2f LUFS, its samples truncated, all of "
               "the programme lies under the meter's gate at %.0f LUFS and it reads as silent",
               gain_db, d.target_lufs, kLoudnessGateLufs);
    Fail(kExitPlan, "%s", "");
}

// The gain to the target under the ceiling and its note on standard error; ends the run when
// there is none.
double PlanGain(const EditTable& table, const LoudnessResult& measured, const char* how)
{
    const Delivery& d = table.delivery;
    Normalisation plan =
        PlanNormalisation(measured, d.target_lufs, d.ceiling_dbtp - kTruePeakMarginDb);
    if (plan.status != NormalisationStatus::kFits || !std::isfinite(d.target_lufs)) {
        RefuseNormalisation(table, measured, plan);
    }
    // The gate counts a 400 ms block at or above it: the loudest one measured, after the gain,
    // must stay there, or the programme delivered reads as silent.
    if (measured.max_momentary_lufs + plan.gain_db < kLoudnessGateLufs) {
        DiagnoseAt(Severity::kError, d.loudness_line,
                   "loudness: %.2f LUFS measured, the loudest 400 ms at %.2f LUFS: the gain of "
                   "%+.2f dB to %.2f LUFS would take all of the programme under the meter's gate "
                   "at %.0f LUFS, and it would read as silent",
                   measured.integrated_lufs, measured.max_momentary_lufs, plan.gain_db,
                   d.target_lufs, kLoudnessGateLufs);
        Fail(kExitPlan, "%s", "");
    }
    if (plan.gain_db >= kMaxGainDb) {
        DiagnoseAt(Severity::kError, d.loudness_line,
                   "loudness: %.2f LUFS measured: the gain of %+.2f dB to %.2f LUFS is more than "
                   "the %+.2f dB a level change applies",
                   measured.integrated_lufs, plan.gain_db, d.target_lufs, kMaxGainDb);
        Fail(kExitPlan, "%s", "");
    }
    DiagnoseAt(Severity::kNote, d.loudness_line,
               "loudness: %.2f LUFS measured%s, gain %+.2f dB to %.2f LUFS (true peak %s dBTP, "
               "ceiling %.2f dBTP)",
               measured.integrated_lufs, how, plan.gain_db, d.target_lufs,
               Level(measured.true_peak_dbtp + plan.gain_db).c_str(), d.ceiling_dbtp);
    return plan.gain_db;
}

// True when the text has the origination's shape.
bool IsOrigination(const std::string& text)
{
    if (text.size() != kOriginationBytes) {
        return false;
    }
    for (size_t i = 0; i < kOriginationBytes; i++) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kOriginationShape[i] == 'd' ? !digit : text[i] != kOriginationShape[i]) {
            return false;
        }
    }
    return true;
}

// The decimal number of the digits text[at, at + count).
int32_t DigitsAt(const std::string& text, size_t at, size_t count)
{
    int32_t value = 0;
    for (size_t i = at; i < at + count; i++) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// True when an origination of the right shape names a day of the Gregorian calendar and a
// time of day: month 01 to 12, a day of that month (29 February in leap years only), hours
// 00 to 23, minutes and seconds 00 to 59.
bool IsCalendarOrigination(const std::string& text)
{
    constexpr int32_t kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    constexpr int32_t kFebruary = 2;
    constexpr int32_t kHours = 24;
    constexpr int32_t kMinutes = 60;  // in an hour, and seconds in a minute
    const int32_t year = DigitsAt(text, kYearAt, kYearDigits);
    const int32_t month = DigitsAt(text, kMonthAt, kFieldDigits);
    const int32_t day = DigitsAt(text, kDayAt, kFieldDigits);
    if (month < 1 || month > static_cast<int32_t>(std::size(kMonthDays)) || day < 1 ||
        day > kMonthDays[month - 1]) {
        return false;
    }
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;  // Gregorian
    if (month == kFebruary && day == kMonthDays[kFebruary - 1] && !leap) {
        return false;
    }
    return DigitsAt(text, kTimeAt, kFieldDigits) < kHours &&
           DigitsAt(text, kMinuteAt, kFieldDigits) < kMinutes &&
           DigitsAt(text, kSecondAt, kFieldDigits) < kMinutes;
}

// The run's local time in the origination's shape.
std::string LocalOrigination()
{
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    char text[32] = {};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) != kOriginationBytes) {
        return "";
    }
    return text;
}

// The source's file name without its directories.
std::string FileName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The largest time reference taken, in samples (2^62): far past any clock, and exact in a
// double.
constexpr double kTimeReferenceLimit = 4611686018427387904.0;
constexpr double kLongValue = 1e12;  // a time value from here on is printed in "%g"'s form

// The time reference in samples: in samples mode truncated, in seconds to the nearest sample
// (halves away from zero). Ends the run (kExitPlan), at the "timeref" line, when it is
// negative, not a number or not below kTimeReferenceLimit.
int64_t TimeReferenceSamples(const EditTable& table)
{
    const Delivery& d = table.delivery;
    double t = d.time_reference;
    double samples = table.time_in_samples
                         ? std::trunc(t)
                         : std::round(t * static_cast<double>(table.dest.sample_rate));
    if (samples >= 0.0 && samples < kTimeReferenceLimit) {
        return static_cast<int64_t>(samples);
    }
    // A value far out in a short form: "%.3f" of 1e300 has 300 digits.
    char value[32];
    std::snprintf(value, sizeof value, std::fabs(t) < kLongValue ? "%.3f" : "%.6g", t);
    if (samples >= kTimeReferenceLimit) {
        DiagnoseAt(Severity::kError, d.time_reference_line,
                   "timeref %s is past the largest time reference, 2^62 samples", value);
    } else {
        DiagnoseAt(Severity::kError, d.time_reference_line, "timeref %s is not a time from 0 on",
                   value);
    }
    Fail(kExitPlan, "%s", "");
}

}  // namespace

bool WantsMetadata(const EditTable& table)
{
    return table.delivery.broadcast || table.delivery.markers;
}

std::vector<Marker> PlanMarkers(const EditTable& table)
{
    const Delivery& d = table.delivery;
    std::vector<Marker> markers;
    if (!d.markers) {
        return markers;
    }
    for (int32_t e : table.edit_order) {
        const EditRow& row = RowOf(table, e);
        const auto at = static_cast<size_t>(e);
        bool labelled = at < d.labels.size() && !d.labels[at].empty();
        markers.push_back({.sample = row.insert_sample,
                           .label = labelled ? d.labels[at] : FileName(row.task.source_path)});
    }
    return markers;
}

MetadataChunks PlanMetadata(const EditTable& table)
{
    const Delivery& d = table.delivery;
    Metadata metadata;
    metadata.broadcast = d.broadcast;
    if (d.broadcast) {
        BextFields& b = metadata.bext;
        b.description = d.description;
        b.originator = d.originator;
        b.originator_reference = d.originator_reference;
        std::string origination = d.origination;
        if (d.origination_line != 0 && !IsOrigination(origination)) {
            DiagnoseAt(Severity::kWarning, d.origination_line,
                       "origination %s is not \"yyyy-mm-dd hh:mm:ss\"; the run's local time "
                       "is written",
                       Quote(origination.c_str()).text);
            origination.clear();
        } else if (d.origination_line != 0 && !IsCalendarOrigination(origination)) {
            DiagnoseAt(Severity::kWarning, d.origination_line,
                       "origination %s is no date and time of the calendar (month 01 to 12, a "
                       "day of that month, hh:mm:ss up to 23:59:59); the run's local time is "
                       "written",
                       Quote(origination.c_str()).text);
            origination.clear();
        }
        if (origination.empty()) {
            origination = LocalOrigination();
        }
        if (IsOrigination(origination)) {
            b.origination_date = origination.substr(0, kDateBytes);
            b.origination_time = origination.substr(kTimeAt);
        }
        b.time_reference_samples = TimeReferenceSamples(table);
        for (const EditRow& row : table.rows) {
            bool seen = false;
            for (const BextSource& s : b.sources) {
                seen = seen || s.name == row.task.source_path;
            }
            if (!seen) {
                b.sources.push_back({.name = row.task.source_path, .format = row.source.format});
            }
        }
        b.programme = table.dest;
    }
    metadata.markers = PlanMarkers(table);
    MetadataChunks chunks;
    if (!BuildMetadata(metadata, &chunks)) {
        DiagnoseAt(Severity::kError, table.dest_line,
                   "markers: an insert point lies past sample %" PRId64
                   ", which a cue point cannot hold",
                   kMaxCueSample);
        Fail(kExitPlan, "%s", "");
    }
    return chunks;
}

void FinishDelivery(EditTable& table, FILE* dest, int64_t loudness_at)
{
    if (!table.loudness_table && !table.delivery.normalise) {
        return;
    }
    SetDiagnosticLine(table.dest_line);
    const char* name = table.dest_path.c_str();
    const SampleLayout layout = LayoutOf(table.dest);
    LoudnessMeter meter = OpenProgrammeMeter(table);
    const AudioRun programme = {.file = dest,
                                .name = name,
                                .span = table.dest_audio,
                                .layout = layout,
                                .first_sample = 0,
                                .sample_count = table.dest_samples};
    if (!MeterAudio(programme, 0.0, meter)) {
        MeterRefused(table);
    }
    LoudnessResult result = ReadLoudness(meter);
    if (table.delivery.normalise) {
        // A dry run measures its rehearsal of the programme, which the build writes alike.
        double gain_db = PlanGain(table, result, table.dry_run ? " (planned)" : "");
        if (gain_db != 0.0) {
            // The programme as written is measured again when its figures are shown or kept,
            // and near the gate, where the truncated result may read as silent.
            bool remeasure = table.loudness_table || loudness_at >= 0 || NearGate(result, gain_db);
            LoudnessMeter after = remeasure ? OpenProgrammeMeter(table) : LoudnessMeter{};
            Clipping held = GainAudio(programme, gain_db, remeasure ? &after : nullptr);
            if (held.samples > 0) {
                bool is_float = table.dest.sample_type == SampleType::kFloat;
                DiagnoseAt(Severity::kWarning, table.delivery.loudness_line,
                           "%s: %" PRId64 " samples %s the loudness gain", name, held.samples,
                           is_float ? "over full scale after" : "held at full scale by");
            }
            result = remeasure ? ReadLoudness(after) : result;
            CheckGainedProgramme(table, result, gain_db);
            table.applied_gain_db = gain_db;
        }
    }
    table.programme_loudness = result;
    table.programme_measured = true;
    if (loudness_at >= 0) {
        PatchBextLoudness(dest, name, loudness_at, result);
    }
    if (table.loudness_table) {
        MeasureEntries(table);
    }
}

void MeasurePlan(EditTable& table, FILE* rehearsal)
{
    if (!table.loudness_table && !table.delivery.normalise) {
        return;
    }
    if (rehearsal != nullptr) {
        FinishDelivery(table, rehearsal, -1);  // the same samples give the same figures
        return;
    }
    SetDiagnosticLine(table.dest_line);
    table.programme_loudness = MeasurePlannedProgramme(table);
    table.programme_measured = true;
    table.programme_from_plan = true;
    if (table.programme_loudness.samples == 0 && table.dest_samples > 0) {
        DiagnoseAt(Severity::kNote, table.dest_line,
                   "loudness: a dry run does not convert sources, so a programme that reads "
                   "converted sources is measured only by a real run");
    } else if (table.delivery.normalise) {
        PlanGain(table, table.programme_loudness, " (planned, without crossfades)");
    }
    if (table.loudness_table) {
        MeasureEntries(table);
    }
}

void PrintLoudnessTable(const EditTable& table)
{
    if (!table.loudness_table || !table.programme_measured) {
        return;
    }
    // Fixed columns: a 12-byte label, the four levels right-aligned, then a note or the
    // source's name (no trailing blanks).
    auto print_row = [](const char* label, const char* integrated, const char* range,
                        const char* true_peak, const char* sample_peak, const std::string& note) {
        std::printf("%-12s%12s%10s%12s%13s%s%s\n", label, integrated, range, true_peak, sample_peak,
                    note.empty() ? "" : "  ", note.c_str());
    };
    auto print_levels = [&](const char* label, const LoudnessResult& r, const std::string& note) {
        print_row(label, Level(r.integrated_lufs).c_str(), Level(r.range_lu).c_str(),
                  Level(r.true_peak_dbtp).c_str(), Level(r.sample_peak_dbfs).c_str(), note);
    };
    print_row("Loudness", "Integrated", "Range", "True peak", "Sample peak", "");
    print_row("", "LUFS", "LU", "dBTP", "dBFS", "");
    std::string note;
    if (table.dry_run) {
        note = table.programme_from_plan ? "planned: entries without crossfades"
                                         : "planned: rehearsed as built";
    } else if (table.applied_gain_db != 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, "after gain %+.2f dB", table.applied_gain_db);
        note = text;
    }
    print_levels("Programme", table.programme_loudness, note);
    for (size_t e = 0; e < table.entry_loudness.size() && e < table.rows.size(); e++) {
        char label[32];
        std::snprintf(label, sizeof label, "Task %zu", e + 1);
        print_levels(label, table.entry_loudness[e], table.rows[e].task.source_path);
    }
    std::printf("\n");
}
