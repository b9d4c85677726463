// Edit timeline: time values to sample positions. Regions are resolved before the write
// order is settled, placement after it (units: samples unless a name says otherwise).

#include "driver/driver.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/dsp.h"  // CrossfadeWidth
#include "wav/wav.h"  // kHeaderBytes, kChunkHeadBytes

namespace
{

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr int64_t kMaxRiffBytes = 0xFFFFFFFF;  // the RIFF size field is 32 bits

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

// A time value in samples: times the rate in seconds mode, as it stands in samples mode.
bool ToSamples(double time_value, double rate, bool in_samples, int64_t* out)
{
    return Truncate(in_samples ? time_value : time_value * rate, out);
}

[[noreturn]] void BadRegion(const EditTable& table, int32_t i)
{
    Fail(kExitPlan, "Edit start/stop set incorrectly for %s\n", table.source_path[i]);
}

[[noreturn]] void BadInsert(const EditTable& table, int32_t i)
{
    Fail(kExitPlan, "Insert point set incorrectly for %s\n", table.source_path[i]);
}

// Read start, read end and read length of row i, with copy_stop rewritten to the nominal
// stop in time units. Ends the run on a region that copies nothing or lies outside its source.
void ResolveRegion(EditTable& table, int32_t i)
{
    bool in_samples = table.time_in_samples == 1;
    double rate = static_cast<double>(table.dest_rate);
    int64_t source_samples = table.source_samples[i];
    int64_t start = 0;
    int64_t end = 0;
    if (!ToSamples(table.copy_start[i], rate, in_samples, &start)) {
        BadRegion(table, i);
    }
    if (table.copy_stop[i] == 0.0) {
        end = source_samples;
        table.copy_stop[i] = in_samples ? static_cast<double>(source_samples)
                                        : static_cast<double>(source_samples) / rate;
    } else if (!ToSamples(table.copy_stop[i], rate, in_samples, &end)) {
        BadRegion(table, i);
    }
    if (table.trim_amount[i] != 0.0) {
        int64_t trim = 0;
        if (!ToSamples(table.trim_amount[i], rate, in_samples, &trim) || !Add(end, trim, &end)) {
            BadRegion(table, i);
        }
        table.copy_stop[i] += table.trim_amount[i];
    }
    // Nothing to copy, a start before the source's first sample, or at or after its end.
    if (end <= start || start < 0 || start >= source_samples) {
        BadRegion(table, i);
    }
    table.read_start[i] = start;
    table.read_end[i] = end <= source_samples ? end : source_samples;
    table.read_length[i] = table.read_end[i] - start;
}

// Where row i lands, in samples; the rate reaches placement through single precision.
bool InsertSample(const EditTable& table, int32_t i, int64_t* out)
{
    double rate = static_cast<double>(static_cast<float>(table.dest_rate));
    bool in_samples = table.time_in_samples == 1;
    return ToSamples(table.insert_point[i], rate, in_samples, out) && *out >= 0;
}

}  // namespace

void ResolveRegions(EditTable& table)
{
    for (int32_t i = 0; i < table.entry_count; i++) {
        ResolveRegion(table, i);
        int64_t insert = 0;
        if (table.append_flag[i] != 1 &&
            (table.insert_point[i] < 0.0 || !InsertSample(table, i, &insert))) {
            BadInsert(table, i);
        }
        if (table.xf_type[i] != 0 &&
            CrossfadeWidth(table.xf_width_ms[i], table.dest_rate, table.xf_width_samples[i]) < 0) {
            Fail(kExitPlan, "Crossfade width set incorrectly for %s\n", table.source_path[i]);
        }
    }
}

void PlaceEntries(EditTable& table)
{
    int64_t block_bytes = int64_t{table.dest_bytes_per_sample} * table.dest_channels;
    int64_t max_samples = (kMaxRiffBytes - (kHeaderBytes - kChunkHeadBytes)) / block_bytes;
    int64_t dest_samples = 0;
    for (int32_t j = 0; j < table.entry_count; j++) {
        if (table.append_flag[j] == 1) {
            table.insert_point[j] = j == 0 ? 0.0
                                           : (table.copy_stop[j - 1] - table.copy_start[j - 1]) +
                                                 table.insert_point[j - 1];
        }
        int64_t insert = 0;
        if (!InsertSample(table, j, &insert)) {
            BadInsert(table, j);
        }
        table.insert_sample[j] = insert;
        // Both terms are at least 0; the sum is only formed once it cannot overflow.
        if (insert > max_samples || table.read_length[j] > max_samples - insert) {
            dest_samples = std::numeric_limits<int64_t>::max();
        } else if (insert + table.read_length[j] > dest_samples) {
            dest_samples = insert + table.read_length[j];
        }
    }
    if (dest_samples > max_samples) {
        Fail(kExitPlan, "Destination %s would exceed the 4 GiB limit of a WAV file\n",
             table.dest_path);
    }
    table.dest_samples = dest_samples;
}
