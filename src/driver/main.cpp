// Entry point: command line, task file, planning, build.

#include <cstdio>

#include "driver/driver.h"
#include "task/task.h"

int main(int argc, char** argv)
{
    static EditTable table;  // lives for the whole run
    static TaskFile task;
    SetDefaults(table);
    ReadCommandLine(argc, argv, table);
    ReadTaskFile(table.task_path, task);
    LoadTask(table, task);
    std::printf("\nRead %i entries in task file\n\n", table.entry_count);
    if (SameFile(table.dest_path, table.task_path)) {
        // Creating the destination would empty the task file.
        Fail(kExitPlan, "Destination file %s is also the task file\n", table.dest_path);
    }
    if (table.entry_count > 0) {
        SurveySources(table);
        ResolveRegions(table);
        FindOrder(table);
        PlaceEntries(table);
    }
    BuildDestination(table);
    return kExitDone;
}
