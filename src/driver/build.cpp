// Build sequence: the destination's header and silence, every entry in write order with its
// progress lines and crossfade, all in the destination's scratch file, which then takes the
// destination's place; then the report.

#include "driver/driver.h"

#include <fcntl.h>

#include <cstdio>

#include "wav/wav.h"  // WriteHeader, WriteSilence, CopyOpenRegion, FindAudio

namespace
{

void WriteEntry(EditTable& table, FILE* dest, int32_t order_at, CrossfadeUnder& crossfade_under)
{
    const int32_t e = EntryWrittenAt(table, order_at);
    const EditRow& row = RowOf(table, e);
    SetDiagnosticLine(row.task.line);
    PrintEntryHead(table, e);
    // The source is opened once for the entry's crossfade and its region, and its audio is
    // where the survey found it: no chunk walk per entry. One that cannot be opened fails
    // the crossfade, then the region.
    const ReadSide side = ReadSideOf(table, row);
    OwnedFile src(OpenReadSide(row, side));
    // The sizes are known: the destination's since its silence, a source's from the survey,
    // whose identity (size included) its opening checked.
    const SpliceFiles files = {
        .dest = {.file = dest, .audio = table.dest_audio, .file_bytes = table.dest_file_bytes},
        .src = {.file = src.get(),
                .audio = side.audio,
                .file_bytes = row.conversion < 0 ? row.source.identity.size_bytes : -1}};
    uint8_t window[kMixWindowBytes];  // the mixed crossfade, held across the region's copy
    uint8_t under[kMixWindowBytes];   // what lies under the crossfade out, before the entry
    UnderCapture capture;
    if (row.xfout_width_samples > 0) {
        capture = CaptureUnder(table, row, dest, under);
    }
    MixedCrossfade mixed;
    if (row.task.xf_type != kXfTypeNone) {
        mixed = PrepareCrossfade(table, order_at, files, crossfade_under, window);
        table.rows[static_cast<size_t>(e)].built.xf_made = mixed.made;
        table.rows[static_cast<size_t>(e)].built.xf_status = mixed.status;
    }
    // The region's first samples that the crossfade's window lies over are not copied.
    const int64_t covered = SamplesUnderWindow(table, row, mixed);
    const RegionCopy copy = {.dest_path = table.dest_path.c_str(),
                             .src_path = side.path,
                             .read_start = row.read_start - side.offset + covered,
                             .insert_sample = row.insert_sample + covered,
                             .sample_count = row.read_length - covered,
                             .level_db = row.task.level_db};
    Clipping clipping = IsShaped(row) ? WriteShapedRegion(table, row, files)
                                      : CopyOpenRegion(files, copy, LayoutOf(table.dest));
    WarnClipping(table, row, clipping, row.task.mix ? "mix" : "level");
    if (mixed.made) {
        LayCrossfade(table, row, dest, window, mixed);
    }
    if (capture.count > 0) {
        LayXfout(table, row, files, under, capture);
    }
    ReadRunOnAhead(table, order_at, files, crossfade_under);
    // Every read of the source for this entry is done: its crossfade's lead-in, its region,
    // its crossfade out, the run-on read ahead.
    CheckReadSide(row, src.get());
    src.reset();
    std::printf("\tDone\n\n");
}

}  // namespace

int64_t WriteDestinationAudio(EditTable& table, FILE* dest, const MetadataChunks* chunks)
{
    WriteConversions(table);
    SetDiagnosticLine(table.dest_line);
    int64_t loudness_at = -1;  // the bext chunk's loudness fields; -1: none
    if (chunks != nullptr) {
        loudness_at =
            WriteHeaderWith(dest, table.dest_path.c_str(), table.dest, table.dest_samples, *chunks);
    } else {
        WriteHeader(dest, table.dest_path.c_str(), table.dest, table.dest_samples);
    }
    WriteSilence(dest, table.dest_path.c_str(), 0, LayoutOf(table.dest), table.dest_samples);
    // Walked once, now that the audio has its full length: the entries write inside it.
    if (!FindAudio(dest, &table.dest_audio)) {
        FailFile(FileFailure::kRead, table.dest_path.c_str());
    }
    table.dest_file_bytes = FileBytes(dest, table.dest_path.c_str());
    CrossfadeUnder crossfade_under;  // each entry's crossfade window's destination side
    // While the entries are written the destination is read only in windows about a splice,
    // mostly over audio not written yet (a hole of the silence): read-ahead would fill pages
    // there that the next copy overwrites, a millisecond a window. Advice only: ignored where
    // the system takes none.
    const int descriptor = fileno(dest);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
    for (int32_t k = 0; k < EntryCount(table); k++) {
        WriteEntry(table, dest, k, crossfade_under);
    }
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_NORMAL);  // the passes over the programme
    SetDiagnosticLine(table.dest_line);
    WarnPeak(table);
    return loudness_at;
}

void BuildDestination(EditTable& table)
{
    SetDiagnosticLine(table.dest_line);
    const bool with_metadata = WantsMetadata(table);
    const MetadataChunks chunks = with_metadata ? PlanMetadata(table) : MetadataChunks{};
    FILE* dest = OpenDestination(table);
    int64_t loudness_at = WriteDestinationAudio(table, dest, with_metadata ? &chunks : nullptr);
    FinishDelivery(table, dest, loudness_at);  // measures entries from the converted copies too
    RemoveConversions(table);
    CloseDestination(table, dest);
    PrintReport(table);
    PrintLoudnessTable(table);
}
