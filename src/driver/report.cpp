// The progress lines and the report, as a build prints them and a dry run foretells them.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

// Seconds are printed from a single-precision quotient.
static float Seconds(int64_t samples, int32_t rate)
{
    return static_cast<float>(samples) / static_cast<float>(rate);
}

// "\t<label> <n> samples\n" or "\t<label> <s> sec\n".
static void PrintPosition(const EditTable& table, const char* label, int64_t samples)
{
    if (table.time_in_samples) {
        std::printf("\t%s %" PRId64 " samples\n", label, samples);
    } else {
        std::printf("\t%s %.3f sec\n", label,
                    static_cast<double>(Seconds(samples, table.dest.sample_rate)));
    }
}

void PrintEntryHead(const EditTable& table, int32_t e)
{
    const EditRow& row = RowOf(table, e);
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
    std::printf("\tSample rate %" PRId32 "\n\n", table.dest.sample_rate);
}
