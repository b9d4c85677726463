// Clipping diagnostics: what the levels and crossfades held at full scale, per entry and for
// the destination, as warnings on standard error.

#include "driver/driver.h"

#include <cinttypes>
#include <cmath>

#include "base/base.h"  // Diagnose
#include "dsp/dsp.h"    // Clipping, SampleType

void WarnClipping(EditTable& table, const EditRow& row, const Clipping& clipping, const char* cause)
{
    if (clipping.samples <= 0) {
        return;
    }
    AddClipping(table.clipping, clipping);
    if (table.dest.sample_type == SampleType::kFloat) {
        Diagnose(Severity::kWarning,
                 "%s:%" PRId32 ": %s: %" PRId64 " samples over full scale after its %s",
                 table.task_path, row.task.line, row.task.source_path, clipping.samples, cause);
    } else {
        Diagnose(Severity::kWarning,
                 "%s:%" PRId32 ": %s: %" PRId64 " samples held at full scale by its %s",
                 table.task_path, row.task.line, row.task.source_path, clipping.samples, cause);
    }
}

void WarnPeak(const EditTable& table)
{
    if (table.clipping.samples <= 0) {
        return;
    }
    double peak_db = 20.0 * std::log10(table.clipping.peak);  // dB against full scale
    if (table.dest.sample_type == SampleType::kFloat) {
        Diagnose(Severity::kWarning, "%s: %s: peak %+.2f dBFS", table.task_path, table.dest_path,
                 peak_db);
    } else {
        Diagnose(Severity::kWarning, "%s: %s: peak %+.2f dBFS before holding at full scale",
                 table.task_path, table.dest_path, peak_db);
    }
}
