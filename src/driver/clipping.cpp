// Clipping diagnostics: what the levels and crossfades held at full scale, per entry and for
// the destination, as warnings on standard error at the diagnostic line the build has set.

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
    // `row` is one of the table's rows: what it held is kept with it for the programme's view.
    const auto e = static_cast<size_t>(&row - table.rows.data());
    AddClipping(table.rows[e].built.clipping, clipping);
    const char* what = table.dest.sample_type == SampleType::kFloat ? "over full scale after"
                                                                    : "held at full scale by";
    Diagnose(Severity::kWarning, "%s: %" PRId64 " samples %s its %s", row.task.source_path.c_str(),
             clipping.samples, what, cause);
}

void WarnPeak(const EditTable& table)
{
    if (table.clipping.samples <= 0) {
        return;
    }
    double peak_db = 20.0 * std::log10(table.clipping.peak);  // dB against full scale
    bool is_float = table.dest.sample_type == SampleType::kFloat;
    Diagnose(Severity::kWarning, "%s: peak %+.2f dBFS%s", table.dest_path.c_str(), peak_db,
             is_float ? "" : " before holding at full scale");
}
