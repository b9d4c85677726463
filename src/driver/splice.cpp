// Crossfade steps around one entry's region insert: the width, a fresh scratch file beside
// the destination, the generated mix, and its lay-over across the splice (units: samples).

#include "driver/driver.h"

#include <cstdint>
#include <cstdio>

#include "dsp/dsp.h"  // CrossfadeWidth, CROSSFADE
#include "wav/wav.h"  // MAKE_HEADER_NEW, INSERT_FILE

// Names "<dest_path>.xfade<N>.tmp" tried, N = 0, 1, ..., before the crossfade is given up:
// a directory that refuses this many fresh files will not take one more.
constexpr int32_t kScratchNameTries = 1000;

// Creates the scratch file under the first free name, with its header for W samples, and
// leaves the name in temp_path; false, with temp_path empty, when no name could be made.
static bool MakeScratch(EditTable& table, int64_t width_samples)
{
    for (int32_t n = 0; n < kScratchNameTries; n++) {
        int written = std::snprintf(table.temp_path, sizeof table.temp_path, "%s.xfade%d.tmp",
                                    table.dest_path, n);
        if (written < 0 || static_cast<size_t>(written) >= sizeof table.temp_path) {
            break;  // cannot happen with a dest_path of at most 127 bytes
        }
        if (MAKE_HEADER_NEW(table.temp_path, static_cast<int32_t>(table.dest_rate), table.dest_bits,
                            width_samples, static_cast<int16_t>(table.dest_channels))) {
            SetScratchFile(table.temp_path);
            return true;
        }
    }
    table.temp_path[0] = '\0';
    return false;
}

static void RemoveScratch(EditTable& table)
{
    RemoveScratchFile();  // the one MakeScratch named
    table.temp_path[0] = '\0';
}

void PrepareCrossfade(EditTable& table, int32_t entry)
{
    int64_t width =
        CrossfadeWidth(table.xf_width_ms[entry], table.dest_rate, table.xf_width_samples[entry]);
    int32_t status = 3;  // no scratch file
    if (width >= 0) {
        table.xf_width_samples[entry] = static_cast<int32_t>(width);  // fits: checked above
        if (MakeScratch(table, width)) {
            status = CROSSFADE(table.insert_sample[entry], table.read_start[entry], width,
                               table.xf_type[entry], table.dest_path, table.source_path[entry],
                               table.level_db[entry], table.temp_path, table.dest_channels,
                               table.dest_bytes_per_sample);
        }
    }
    if (status != 0) {
        std::printf("Could not generate crossfade\n");
        RemoveScratch(table);
        table.xf_type[entry] = 0;
    }
}

void LayCrossfade(EditTable& table, int32_t entry)
{
    int64_t width = table.xf_width_samples[entry];
    int64_t at = table.insert_sample[entry] - width / 2;  // window sample 0 in the destination
    // Only samples below dest_samples are laid: the file never grows past its header.
    int64_t count = table.dest_samples - at < width ? table.dest_samples - at : width;
    if (at >= 0 && count > 0) {
        INSERT_FILE(table.dest_path, table.temp_path, at, table.dest_bytes_per_sample,
                    table.dest_channels, count, 0.0, 0);
    }
    RemoveScratch(table);
}
