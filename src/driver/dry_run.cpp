// The dry run (-n): every entry's block and the report exactly as a build prints them, with
// the crossfade lines the plan foretells, and no file written. Lines that only writing can
// give (a write or a read that fails, no scratch file) cannot be foretold.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

namespace
{

// As the build prints it: seconds from a single-precision quotient.
void PrintPosition(const EditTable& table, const char* label, int64_t samples)
{
    if (table.time_in_samples) {
        std::printf("\t%s %" PRId64 " samples\n", label, samples);
    } else {
        float seconds = static_cast<float>(samples) / static_cast<float>(table.dest.sample_rate);
        std::printf("\t%s %.3f sec\n", label, static_cast<double>(seconds));
    }
}

void PreviewEntry(const EditTable& table, int32_t e)
{
    const EditRow& row = table.rows[e];
    SetDiagnosticLine(row.task.line);
    std::printf("Task %i", e + 1);
    PrintPosition(table, "Insert point", row.insert_sample);
    std::printf("\tFile %s\n", row.task.source_path);
    PrintPosition(table, "Read start", row.read_start);
    PrintPosition(table, "Read length", row.read_length);
    std::printf("\tLevel %.3f dB\n", row.task.level_db);
    if (row.task.xf_type != kXfTypeNone) {
        SpliceStatus status = ForetellCrossfade(table, row);
        if (status == SpliceStatus::kDestination) {
            std::printf("Invalid crossfade for destination file\n");
        } else if (status == SpliceStatus::kSource) {
            std::printf("Invalid crossfade for source file\n");
        }
        if (status != SpliceStatus::kDone) {
            std::printf("Could not generate crossfade\n");
        }
    }
    std::printf("\tDone\n\n");
}

}  // namespace

void PreviewDestination(EditTable& table)
{
    for (int32_t k = 0; k < table.entry_count; k++) {
        PreviewEntry(table, table.edit_order[k]);
    }
    SetDiagnosticLine(table.dest_line);
    std::printf("Built\t%s\n", table.dest_path);
    PrintPosition(table, "Length", table.dest_samples);
    std::printf("\tBits %i\n", table.dest.bits_per_sample);
    std::printf("\tChannels %i\n", table.dest.channels);
    std::printf("\tSample rate %" PRId32 "\n\n", table.dest.sample_rate);
}
