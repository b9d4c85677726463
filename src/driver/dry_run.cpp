// The dry run (-n): every entry's block and the report exactly as a build prints them, and no
// file left behind: entries with a level or a crossfade, and a programme whose loudness is
// measured, are rehearsed in a scratch file, so that their clipping warnings and loudness are
// a real run's; without them the crossfade lines are the plan's. Lines that only writing can
// give (a write or a read that fails, no scratch file) cannot be foretold.

#include "driver/driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// True when an entry's level, crossfade, mix, fade or conversion can hold samples at full
// scale.
bool CanClip(const EditTable& table)
{
    for (const EditRow& row : table.rows) {
        if (row.task.level_db != 0.0 || row.task.xf_type != kXfTypeNone || IsShaped(row) ||
            row.xfout_width_samples > 0 || row.conversion >= 0) {
            return true;
        }
    }
    return false;
}

// The rehearsal's scratch file in the temporary directory (TMPDIR, else /tmp), registered,
// open for reading and writing; nullptr when none can be made. target_path becomes its stem,
// beside which a wide crossfade makes its own scratch file.
FILE* OpenRehearsal(EditTable& table)
{
    const char* dir = std::getenv("TMPDIR");
    dir = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    int bytes =
        std::snprintf(table.target_path, sizeof table.target_path, "%s/tavrin-dry-run", dir);
    int descriptor = bytes > 0 && static_cast<size_t>(bytes) < sizeof table.target_path
                         ? MakeScratchFile(table.target_path, ".", table.scratch_path)
                         : -1;
    FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "w+b");
    if (file == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
            RemoveScratchFile(table.scratch_path);
        }
        table.target_path[0] = '\0';
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace

void PreviewDestination(EditTable& table)
{
    // Loudness is measured on the programme as the build writes it, so a programme to be
    // measured is rehearsed too.
    const bool measures = table.loudness_table || table.delivery.normalise;
    FILE* rehearsal = CanClip(table) || measures ? OpenRehearsal(table) : nullptr;
    if (CanClip(table) && rehearsal == nullptr) {
        DiagnoseAt(Severity::kWarning, kNoPlace,
                   "the dry run cannot rehearse levels and crossfades (no scratch file in the "
                   "temporary directory); clipping is not foretold");
    }
    if (rehearsal != nullptr) {
        WriteDestinationAudio(table, rehearsal, nullptr);
    } else {
        for (int32_t e : table.edit_order) {
            PreviewEntry(table, e);
        }
    }
    SetDiagnosticLine(table.dest_line);
    if (WantsMetadata(table)) {
        PlanMetadata(table);  // its warnings and refusals, as the build gives them
    }
    // Reads the rehearsal, and the converted sources' copies, where the dry run made them.
    MeasurePlan(table, rehearsal);
    if (rehearsal != nullptr) {
        std::fclose(rehearsal);
        RemoveScratchFile(table.scratch_path);
    }
    RemoveConversions(table);
    table.target_path[0] = '\0';
    PrintReport(table);
    PrintLoudnessTable(table);
}
