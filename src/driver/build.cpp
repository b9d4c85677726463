// Build sequence: the destination's header and silence, every entry in write order with its
// progress lines and crossfade, then the report.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

#include "wav/wav.h"  // MAKE_HEADER, PAD_FILE, INSERT_FILE

namespace
{

// Seconds are printed from a single-precision quotient.
float Seconds(int64_t samples, uint32_t rate)
{
    return static_cast<float>(samples) / static_cast<float>(rate);
}

// "\t<label> <n> samples\n" or "\t<label> <s> sec\n".
void PrintPosition(const EditTable& table, const char* label, int64_t samples)
{
    if (table.time_in_samples == 1) {
        std::printf("\t%s %" PRId64 " samples\n", label, samples);
    } else {
        std::printf("\t%s %.3f sec\n", label,
                    static_cast<double>(Seconds(samples, table.dest_rate)));
    }
}

void WriteEntry(EditTable& table, int32_t e)
{
    std::printf("Task %i", e + 1);
    PrintPosition(table, "Insert point", table.insert_sample[e]);
    std::printf("\tFile %s\n", table.source_path[e]);
    PrintPosition(table, "Read start", table.read_start[e]);
    PrintPosition(table, "Read length", table.read_length[e]);
    std::printf("\tLevel %.3f dB\n", table.level_db[e]);
    if (table.xf_type[e] != 0) {
        PrepareCrossfade(table, e);
    }
    INSERT_FILE(table.dest_path, table.source_path[e], table.insert_sample[e],
                table.dest_bytes_per_sample, table.dest_channels, table.read_length[e],
                table.level_db[e], table.read_start[e]);
    if (table.xf_type[e] != 0) {
        LayCrossfade(table, e);
    }
    std::printf("\tDone\n\n");
}

}  // namespace

void BuildDestination(EditTable& table)
{
    MAKE_HEADER(table.dest_path, static_cast<int32_t>(table.dest_rate), table.dest_bits,
                table.dest_samples, static_cast<int16_t>(table.dest_channels));
    PAD_FILE(table.dest_path, 0, table.dest_bytes_per_sample, table.dest_channels,
             table.dest_samples);
    for (int32_t k = 0; k < table.entry_count; k++) {
        WriteEntry(table, table.edit_order[k]);
    }
    std::printf("Built\t%s\n", table.dest_path);
    PrintPosition(table, "Length", table.dest_samples);
    std::printf("\tBits %i\n", table.dest_bits);
    std::printf("\tChannels %i\n", table.dest_channels);
    std::printf("\tSample rate %" PRIu32 "\n\n", table.dest_rate);
}
