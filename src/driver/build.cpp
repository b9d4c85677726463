// Build sequence: the destination's header and silence, every entry in write order with its
// progress lines and crossfade, all in the destination's scratch file, which then takes the
// destination's place; then the report.

#include "driver/driver.h"

#include <cstdio>

#include "wav/wav.h"  // WriteHeader, WriteSilence, CopyOpenRegion, FindAudio

namespace
{

void WriteEntry(EditTable& table, FILE* dest, int32_t order_at)
{
    const int32_t e = EntryWrittenAt(table, order_at);
    const EditRow& row = RowOf(table, e);
    SetDiagnosticLine(row.task.line);
    PrintEntryHead(table, e);
    // The source is opened once for the entry's crossfade and its region, and its audio is
    // where the survey found it: no chunk walk per entry. One that cannot be opened fails
    // the crossfade, then the region.
    OwnedFile src(OpenSource(row.task.source_path.c_str()));
    const SpliceFiles files = {.dest = {.file = dest, .audio = table.dest_audio},
                               .src = {.file = src.get(), .audio = row.source.audio}};
    uint8_t window[kMixWindowBytes];  // the mixed crossfade, held across the region's copy
    MixedCrossfade mixed;
    if (row.task.xf_type != kXfTypeNone) {
        ExtendOutgoing(table, order_at, dest);
        mixed = PrepareCrossfade(table, row, files, window);
    }
    Clipping clipping = CopyOpenRegion(files,
                                       {.dest_path = table.dest_path.c_str(),
                                        .src_path = row.task.source_path.c_str(),
                                        .read_start = row.read_start,
                                        .insert_sample = row.insert_sample,
                                        .sample_count = row.read_length,
                                        .level_db = row.task.level_db},
                                       LayoutOf(table.dest));
    src.reset();
    WarnClipping(table, row, clipping, "level");
    if (mixed.made) {
        LayCrossfade(table, row, dest, window, mixed);
    }
    std::printf("\tDone\n\n");
}

}  // namespace

void WriteDestinationAudio(EditTable& table, FILE* dest)
{
    WriteHeader(dest, table.dest_path.c_str(), table.dest, table.dest_samples);
    WriteSilence(dest, table.dest_path.c_str(), 0, LayoutOf(table.dest), table.dest_samples);
    // Walked once, now that the audio has its full length: the entries write inside it.
    if (!FindAudio(dest, &table.dest_audio)) {
        FailFile(FileFailure::kRead, table.dest_path.c_str());
    }
    for (int32_t k = 0; k < EntryCount(table); k++) {
        WriteEntry(table, dest, k);
    }
    SetDiagnosticLine(table.dest_line);
    WarnPeak(table);
}

void BuildDestination(EditTable& table)
{
    SetDiagnosticLine(table.dest_line);
    FILE* dest = OpenDestination(table);
    WriteDestinationAudio(table, dest);
    CloseDestination(table, dest);
    PrintReport(table);
}
