// The dry run (-n): every entry's block and the report exactly as a build prints them, with
// the crossfade lines the plan foretells, and no file written. Lines that only writing can
// give (a write or a read that fails, no scratch file) cannot be foretold.

#include "driver/driver.h"

#include <cstdio>

namespace
{

void PreviewEntry(const EditTable& table, int32_t e)
{
    const EditRow& row = RowOf(table, e);
    SetDiagnosticLine(row.task.line);
    PrintEntryHead(table, e);
    if (row.task.xf_type != kXfTypeNone) {
        if (row.xf_outcome != SpliceStatus::kDone) {
            PrintCrossfadeNotMade(
                row.xf_outcome == SpliceStatus::kDestination ? SpliceFault::kDestinationWindow
                : row.xf_outcome == SpliceStatus::kSource    ? SpliceFault::kSourceWindow
                                                             : SpliceFault::kNone);
        }
    }
    std::printf("\tDone\n\n");
}

}  // namespace

void PreviewDestination(EditTable& table)
{
    for (int32_t e : table.edit_order) {
        PreviewEntry(table, e);
    }
    SetDiagnosticLine(table.dest_line);
    if (WantsMetadata(table)) {
        PlanMetadata(table);  // its warnings and refusals, as the build gives them
    }
    MeasurePlan(table);
    PrintReport(table);
    PrintLoudnessTable(table);
}
