// Edit timeline: time values to sample positions. Regions are resolved before the write
// order is settled, placement after it (units: samples unless a name says otherwise).

#include "driver/driver.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/dsp.h"  // CrossfadeWidth
#include "wav/wav.h"  // kMaxHeaderBytes, kMaxFileBytes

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
    Fail(kExitPlan, "Edit start/stop set incorrectly for %s\n", row.task.source_path);
}

[[noreturn]] void BadInsert(const EditRow& row)
{
    Fail(kExitPlan, "Insert point set incorrectly for %s\n", row.task.source_path);
}

// Read start, read end and read length of a row, with copy_stop rewritten to the nominal
// stop in time units. Ends the run on a region that copies nothing or lies outside its source.
void ResolveRegion(EditRow& row, double rate, bool in_samples)
{
    TaskEntry& task = row.task;
    int64_t source_samples = row.source.source_samples;
    int64_t start = 0;
    int64_t end = 0;
    if (!ToSamples(task.copy_start, rate, in_samples, &start)) {
        BadRegion(row);
    }
    if (task.copy_stop == 0.0) {
        end = source_samples;
        task.copy_stop = in_samples ? static_cast<double>(source_samples)
                                    : static_cast<double>(source_samples) / rate;
    } else if (!ToSamples(task.copy_stop, rate, in_samples, &end)) {
        BadRegion(row);
    }
    if (task.trim_amount != 0.0) {
        int64_t trim = 0;
        if (!ToSamples(task.trim_amount, rate, in_samples, &trim) || !Add(end, trim, &end)) {
            BadRegion(row);
        }
        task.copy_stop += task.trim_amount;
    }
    // Nothing to copy, a start before the source's first sample, or at or after its end.
    if (end <= start || start < 0 || start >= source_samples) {
        BadRegion(row);
    }
    row.read_start = start;
    row.asked_length = end - start;
    row.read_end = end <= source_samples ? end : source_samples;
    row.read_length = row.read_end - start;
}

// Where a row lands, in samples; the rate reaches placement through single precision.
bool InsertSample(const EditTable& table, const EditRow& row, int64_t* out)
{
    double rate = static_cast<double>(static_cast<float>(table.dest.sample_rate));
    return ToSamples(row.task.insert_point, rate, table.time_in_samples, out) && *out >= 0;
}

}  // namespace

void ResolveRegions(EditTable& table)
{
    double rate = static_cast<double>(table.dest.sample_rate);
    for (int32_t i = 0; i < table.entry_count; i++) {
        EditRow& row = table.rows[i];
        SetDiagnosticLine(row.task.line);
        ResolveRegion(row, rate, table.time_in_samples);
        int64_t insert = 0;
        if (!row.task.append &&
            (row.task.insert_point < 0.0 || !InsertSample(table, row, &insert))) {
            BadInsert(row);
        }
        if (row.task.xf_type != kXfTypeNone &&
            CrossfadeWidth(row.task.xf_width_ms, table.dest.sample_rate, row.xf_width_samples) <
                0) {
            Fail(kExitPlan, "Crossfade width set incorrectly for %s\n", row.task.source_path);
        }
    }
}

void PlaceEntries(EditTable& table)
{
    int64_t block_bytes = FrameBytes(LayoutOf(table.dest));
    // Past 4 GiB the header is RF64's; every file offset must stay within kMaxFileBytes.
    int64_t max_samples = (kMaxFileBytes - kMaxHeaderBytes) / block_bytes;
    int64_t dest_samples = 0;
    for (int32_t j = 0; j < table.entry_count; j++) {
        EditRow& row = table.rows[j];
        SetDiagnosticLine(row.task.line);
        if (row.task.append) {
            const TaskEntry* before = j == 0 ? nullptr : &table.rows[j - 1].task;
            row.task.insert_point =
                before == nullptr ? 0.0
                                  : (before->copy_stop - before->copy_start) + before->insert_point;
        }
        int64_t insert = 0;
        if (!InsertSample(table, row, &insert)) {
            BadInsert(row);
        }
        row.insert_sample = insert;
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
             table.dest_path);
    }
    table.dest_samples = dest_samples;
}
