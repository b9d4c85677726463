// The progress lines and the report, as a build prints them and a dry run foretells them.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

// Formats a sample count for the report in the table's chosen style: raw samples when
// time_in_samples is set, otherwise milliseconds or seconds at `rate`; e.g. 22050 samples at 44100
// Hz gives "500.0 ms" or "0.500 sec".
DurationText Duration(const EditTable& table, int64_t samples, TimeUnit unit, int32_t rate)
{
    DurationText out{};
    // A rate of 0 means the destination's own sample rate is used.
    if (rate == 0) {
        rate = table.dest.sample_rate;
    }
    if (table.time_in_samples) {
        std::snprintf(out.text, sizeof out.text, "%" PRId64 " samples", samples);
    } else if (unit == TimeUnit::kMilliseconds) {
        double ms = static_cast<double>(samples) * 1000.0 / rate;
        std::snprintf(out.text, sizeof out.text, "%.1f ms", ms);
    } else {
        // The quotient is taken in float and widened to double only because printf's %f takes a
        // double.
        float seconds = static_cast<float>(samples) / static_cast<float>(rate);
        std::snprintf(out.text, sizeof out.text, "%.3f sec", static_cast<double>(seconds));
    }
    return out;
}

// "\t<label> <n> samples\n" or "\t<label> <s> sec\n".
static void PrintPosition(const EditTable& table, const char* label, int64_t samples)
{
    std::printf("\t%s %s\n", label, Duration(table, samples).text);
}

void PrintEntryHead(const EditTable& table, int32_t e)
{
    const EditRow& row = RowOf(table, e);
    // Tasks are numbered from 1 in the output, while e counts from 0.
    std::printf("Task %i", e + 1);
    PrintPosition(table, "Insert point", row.insert_sample);
    std::printf("\tFile %s\n", row.task.source_path.c_str());
    PrintPosition(table, "Read start", row.shown_start);
    PrintPosition(table, "Read length", row.shown_length);
    std::printf("\tLevel %.3f dB\n", row.task.level_db);
}

void PrintReport(const EditTable& table)
{
    std::printf("Built\t%s\n", table.dest_path.c_str());
    PrintPosition(table, "Length", table.dest_samples);
    std::printf("\tBits %i\n", table.dest.bits_per_sample);
    std::printf("\tChannels %i\n", table.dest.channels);
    // The second newline leaves a blank line after the report.
    std::printf("\tSample rate %" PRId32 "\n\n", table.dest.sample_rate);
}
