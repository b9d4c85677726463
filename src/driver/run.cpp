// One run: command line, task file, planning, build, and the report's delivery.

#include "driver/run.h"

#include <cstdio>
#include <utility>

#include "driver/driver.h"
#include "task/task.h"

int RunTavrin(int argc, char** argv, bool stdout_closed)
{
    EditTable table;
    TaskFile task;
    SetDefaults(table);
    ReadCommandLine(argc, argv, table);
    // Under --strict every mistake of the task file is listed before the run ends.
    DeferStrictEnd(true);
    ReadTaskFile(table.task_path.c_str(), task);
    DeferStrictEnd(false);
    LoadTask(table, std::move(task));
    std::printf("\nRead %i entries in task file\n\n", EntryCount(table));
    SetDiagnosticLine(table.dest_line);
    bool from_stdin = table.task_path == kStdinPath;
    if (!from_stdin && SameFile(table.dest_path.c_str(), table.task_path.c_str())) {
        // Replacing the destination would replace the task file it was read from.
        Fail(kExitPlan, "Destination file %s is also the task file\n", table.dest_path.c_str());
    }
    if (!table.rows.empty()) {
        SurveySources(table);
        ResolveRegions(table);
        FindOrder(table);
        PlaceEntries(table);
        PlanConversionSpans(table);
    }
    // Every warning the plan gives is listed before --strict ends the run, and before
    // anything is written.
    DeferStrictEnd(true);
    WarnPlan(table);
    DeferStrictEnd(false);
    PrepareProgrammeOutputs(table);
    if (table.dry_run) {
        PreviewDestination(table);
    } else {
        BuildDestination(table);
    }
    const bool plan_written = DeliverProgrammeOutputs(table);
    // The destination is in place; a report that never reached its reader (a closed pipe, a
    // full disk, standard output closed) still makes the run a failure.
    bool report_lost = stdout_closed && !table.quiet;
    if (!plan_written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || report_lost) {
        DiagnoseAt(Severity::kError, kNoPlace, "standard output: the report could not be written");
        return kExitWav;
    }
    return table.dest_not_durable ? kExitWav : kExitDone;
}
