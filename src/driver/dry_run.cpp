// The dry run (-n): every entry's block and the report exactly as a build prints them, with
// the crossfade lines the plan foretells, and no file written. Lines that only writing can
// give (a write or a read that fails, no scratch file) cannot be foretold.

#include "driver/driver.h"

#include <cstdio>

namespace
{

void PreviewEntry(const EditTable& table, int32_t e)
{
    const EditRow& row = table.rows[e];
    SetDiagnosticLine(row.task.line);
    PrintEntryHead(table, e);
    if (row.task.xf_type != kXfTypeNone) {
        SpliceStatus status = ForetellCrossfade(table, row);
        if (status != SpliceStatus::kDone) {
            PrintCrossfadeNotMade(status == SpliceStatus::kDestination
                                      ? SpliceFault::kDestinationWindow
                                  : status == SpliceStatus::kSource ? SpliceFault::kSourceWindow
                                                                    : SpliceFault::kNone);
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
    PrintReport(table);
}
