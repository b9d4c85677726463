// Edit timeline: time values to sample positions. Regions are resolved before the write
// order is settled, placement after it (units: samples unless a name says otherwise).

#include "driver/driver.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/convert.h"         // ConvertedLength
#include "dsp/dsp.h"             // CrossfadeWidth
#include "wav/convert_reader.h"  // ConvertedSourceLength
#include "wav/wav.h"             // kMaxHeaderBytes, kMaxFileBytes

namespace
{

constexpr double kTwoTo63 = 9223372036854775808.0;

// Truncates toward zero into `out` when the value is finite and fits a signed 64-bit integer.
bool Truncate(double value, int64_t* out)
{
    if (!(value > -kTwoTo63 && value < kTwoTo63)) {
        return false;
    }
    *out = static_cast<int64_t>(value);
    return true;
}

bool Add(int64_t a, int64_t b, int64_t* sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

// A time value as a sample position: in samples mode as it stands, truncated; in seconds
// mode times the rate, rounded to the nearest sample, halves away from zero. The product
// seldom holds the exact position (0.7 s at 44100 Hz gives 30869.999...): truncating it
// would move the sample one early.
bool ToSamples(double time_value, double rate, bool in_samples, int64_t* out)
{
    return Truncate(in_samples ? time_value : std::round(time_value * rate), out);
}

[[noreturn]] void BadRegion(const EditRow& row)
{
    Fail(kExitPlan, "Edit start/stop set incorrectly for %s\n", row.task.source_path.c_str());
}

[[noreturn]] void BadInsert(const EditRow& row)
{
    Fail(kExitPlan, "Insert point set incorrectly for %s\n", row.task.source_path.c_str());
}

// A row's read start, read end and read length, and its nominal stop in time units. Ends the
// run on a region that copies nothing or lies outside its source.
void ResolveRegion(EditRow& row, double rate, bool in_samples, int64_t source_samples)
{
    const TaskEntry& task = row.task;
    int64_t start = 0;
    int64_t end = 0;
    double stop_time = task.copy_stop;
    if (!ToSamples(task.copy_start, rate, in_samples, &start)) {
        BadRegion(row);
    }
    if (task.copy_stop == 0.0) {
        end = source_samples;
        stop_time = in_samples ? static_cast<double>(source_samples)
                               : static_cast<double>(source_samples) / rate;
    } else if (!ToSamples(task.copy_stop, rate, in_samples, &end)) {
        BadRegion(row);
    }
    if (task.trim_amount != 0.0) {
        int64_t trim = 0;
        if (!ToSamples(task.trim_amount, rate, in_samples, &trim) || !Add(end, trim, &end)) {
            BadRegion(row);
        }
        stop_time += task.trim_amount;
    }
    // Nothing to copy, a start before the source's first sample, or at or after its end.
    if (end <= start || start < 0 || start >= source_samples) {
        BadRegion(row);
    }
    row.read_start = start;
    row.asked_length = end - start;
    row.read_end = end <= source_samples ? end : source_samples;
    row.read_length = row.read_end - start;
    row.stop_time = stop_time;
    row.shown_start = row.read_start;
    row.shown_length = row.read_length;
    row.span_time = stop_time - task.copy_start;
}

// A row whose source is converted to another rate. In seconds mode its times are instants,
// resolved against the converted source's length at the destination's rate. In samples mode
// they count the source's own samples, which the report shows; each position then becomes
// the first converted sample at or after its instant.
void ResolveConvertedRegion(const EditTable& table, EditRow& row)
{
    const RatePair rates = {.in_rate = row.source.format.sample_rate,
                            .out_rate = table.dest.sample_rate};
    const int64_t converted_samples = ConvertedSourceLength(row.source, rates.out_rate);
    if (converted_samples < 0) {
        BadRegion(row);
    }
    if (!table.time_in_samples) {
        ResolveRegion(row, static_cast<double>(rates.out_rate), false, converted_samples);
        return;
    }
    ResolveRegion(row, static_cast<double>(rates.in_rate), true, row.source.source_samples);
    int64_t start = ConvertedLength(row.read_start, rates);
    int64_t end = ConvertedLength(row.read_end, rates);
    int64_t asked_end = ConvertedLength(row.read_start + row.asked_length, rates);
    if (start < 0 || end < 0 || asked_end < 0) {
        BadRegion(row);
    }
    row.read_start = start;
    row.read_end = end;
    row.read_length = end - start;
    row.asked_length = asked_end - start;
    row.span_time = static_cast<double>(asked_end - start);
}

// A time in task units as the sample where a row lands; the rate reaches placement through
// single precision.
bool InsertSample(const EditTable& table, double insert_time, int64_t* out)
{
    double rate = static_cast<double>(static_cast<float>(table.dest.sample_rate));
    return ToSamples(insert_time, rate, table.time_in_samples, out) && *out >= 0;
}

// Where an append row lands in task units: right after the nominal region of the row before
// it in the task file, or at 0 for the first row.
double AppendTime(const EditTable& table, int32_t j)
{
    if (j == 0) {
        return 0.0;
    }
    const EditRow& before = RowOf(table, j - 1);
    return before.span_time + before.insert_time;
}

// What the row's crossfade window allows: it must start inside the destination, and its
// lead-in inside the source.
SpliceStatus CrossfadeOutcome(const EditRow& row)
{
    int64_t half = row.xf_width_samples / 2;
    if (row.insert_sample < half) {
        return SpliceStatus::kDestination;
    }
    if (row.read_start < half) {
        return SpliceStatus::kSource;
    }
    return SpliceStatus::kDone;
}

}  // namespace

void ResolveRegions(EditTable& table)
{
    double rate = static_cast<double>(table.dest.sample_rate);
    for (EditRow& row : table.rows) {
        SetDiagnosticLine(row.task.line);
        if (row.conversion >= 0 && row.source.format.sample_rate != table.dest.sample_rate) {
            ResolveConvertedRegion(table, row);
        } else {
            ResolveRegion(row, rate, table.time_in_samples, row.source.source_samples);
        }
        int64_t insert = 0;
        if (!row.task.append &&
            (row.task.insert_point < 0.0 || !InsertSample(table, row.task.insert_point, &insert))) {
            BadInsert(row);
        }
        if (row.task.xf_type != kXfTypeNone) {
            row.xf_width_samples = CrossfadeWidth(row.task.xf_width_ms, table.dest.sample_rate,
                                                  kDefaultXfWidthSamples);
            if (row.xf_width_samples < 0) {
                Fail(kExitPlan, "Crossfade width set incorrectly for %s\n",
                     row.task.source_path.c_str());
            }
        }
        SettleShape(row, table.dest.sample_rate);
    }
}

void PlaceEntries(EditTable& table)
{
    int64_t block_bytes = FrameBytes(LayoutOf(table.dest));
    // Past 4 GiB the header is RF64's; every file offset must stay within kMaxFileBytes.
    int64_t max_samples = (kMaxFileBytes - kMaxHeaderBytes) / block_bytes;
    int64_t dest_samples = 0;
    for (int32_t j = 0; j < EntryCount(table); j++) {
        EditRow& row = table.rows[static_cast<size_t>(j)];
        SetDiagnosticLine(row.task.line);
        row.insert_time = row.task.append ? AppendTime(table, j) : row.task.insert_point;
        int64_t insert = 0;
        if (!InsertSample(table, row.insert_time, &insert)) {
            BadInsert(row);
        }
        row.insert_sample = insert;
        if (row.task.xf_type != kXfTypeNone) {
            row.xf_outcome = CrossfadeOutcome(row);
        }
        // Both terms are at least 0; the sum is only formed once it cannot overflow.
        if (insert > max_samples || row.read_length > max_samples - insert) {
            dest_samples = std::numeric_limits<int64_t>::max();
        } else if (insert + row.read_length > dest_samples) {
            dest_samples = insert + row.read_length;
        }
    }
    SetDiagnosticLine(table.dest_line);
    if (dest_samples > max_samples) {
        Fail(kExitPlan, "Destination %s would be larger than 4 EiB, the largest file written\n",
             table.dest_path.c_str());
    }
    table.dest_samples = dest_samples;
    FindRegionsEndingAtInserts(table);
}
