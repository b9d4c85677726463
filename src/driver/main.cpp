// Entry point: command line, task file, planning, build.

#include <cstdio>

#include "driver/driver.h"
#include "task/task.h"

int main(int argc, char** argv)
{
    static EditTable table;  // lives for the whole run
    SetDefaults(table);
    ReadCommandLine(argc, argv, table);
    ReadTaskFile(table.entry_count, table.source_path, table.dest_path, table.copy_start,
                 table.copy_stop, table.insert_point, table.trim_amount, table.append_flag,
                 table.task_path, table.time_in_samples, table.xf_type, table.xf_width_ms,
                 table.level_db);
    std::printf("\nRead %i entries in task file\n\n", table.entry_count);
    if (SameFile(table.dest_path, table.task_path)) {
        // Creating the destination would empty the task file.
        Fail(kExitPlan, "Destination file %s is also the task file\n", table.dest_path);
    }
    if (table.entry_count > 0) {
        SurveySources(table);
        ResolveRegions(table);
        FindOrder(table.entry_count, table.insert_point, table.edit_order, table.append_flag);
        PlaceEntries(table);
    } else {
        table.dest_rate = kEmptyRate;
        table.dest_bits = kEmptyBits;
        table.dest_channels = kEmptyChannels;
        table.dest_bytes_per_sample = kEmptyBits / 8;
        table.dest_samples = 0;
    }
    BuildDestination(table);
    return kExitDone;
}
