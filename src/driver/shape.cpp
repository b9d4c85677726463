// Shaping of an entry: "mix" adds its region to what lies under it, "fadein" and "fadeout"
// ramp its gain over the ends of its region, "xfout" crossfades from its end back to what the
// destination held there before it was written (units: samples unless a name says
// otherwise).
//
// The crossfade out's window is W samples centred on the region's end: it starts W/2 samples
// before it, as a crossfade's window starts W/2 before its splice. Inside the region the
// source's side is the entry's own audio, with its level and fades; past the region's end the
// source is read on, at the entry's level, with silence past the source's end. What lay under
// the window is captured before the entry writes anything, so the earlier content is the
// destination as the entries written before left it, their windows included; a later entry
// lays its own window over this one's where they meet. The destination is never lengthened
// for the window: samples past its end are left out.

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "dsp/dsp.h"  // RegionShape, Fade, CrossfadeWidth, Gain
#include "wav/wav.h"  // ShapeOpenRun, CopyRegion, FindAudio, OpenSource

namespace
{

// A ramp's width in samples from its task value, or -1 when it does not fit 32 bits (then
// wider than any region). Only widths above 0 ms reach here.
int64_t RampWidth(float width_ms, int32_t rate)
{
    return CrossfadeWidth(width_ms, rate, 0);
}

int64_t Settle(float width_ms, int32_t type, int32_t rate, int64_t most)
{
    if (type == kXfTypeNone) {
        return 0;
    }
    int64_t width = RampWidth(width_ms, rate);
    return width < 0 || width > most ? most : width;
}

RegionShape ShapeOf(const EditRow& row)
{
    return {.level_factor = Gain(row.task.level_db),
            .fade_in = {.type = row.fadein_samples > 0 ? row.task.fadein_type : kFadeTypeNone,
                        .width_samples = row.fadein_samples,
                        .level_factor = 1.0},
            .fade_out = {.type = row.fadeout_samples > 0 ? row.task.fadeout_type : kFadeTypeNone,
                         .width_samples = row.fadeout_samples,
                         .level_factor = 1.0},
            .region_samples = row.read_length,
            .mix = row.task.mix};
}

// The crossfade out's window: its first sample in the destination.
int64_t XfoutFirst(const EditRow& row)
{
    return row.insert_sample + row.read_length - row.xfout_width_samples / 2;
}

void WarnFade(const EditTable& table, const EditRow& row, int32_t keyword, int64_t settled)
{
    bool is_in = keyword == kFadein;
    int32_t type = is_in ? row.task.fadein_type : row.task.fadeout_type;
    if (type == kXfTypeNone) {
        return;  // absent, or refused by the reader with its warning
    }
    SetDiagnosticLine(is_in ? row.task.fadein_line : row.task.fadeout_line);
    float width_ms = is_in ? row.task.fadein_ms : row.task.fadeout_ms;
    int64_t width = RampWidth(width_ms, table.dest.sample_rate);
    if (width == 0) {
        Diagnose(Severity::kWarning,
                 "\"%s\" width %g ms is less than one sample at %" PRId32 " Hz; no fade is made",
                 KeywordText(keyword), static_cast<double>(width_ms), table.dest.sample_rate);
    } else if (width != settled) {
        Diagnose(Severity::kWarning,
                 "\"%s\" width %g ms is longer than the region (%s); the "
                 "ramp covers the region",
                 KeywordText(keyword), static_cast<double>(width_ms),
                 Duration(table, row.read_length, TimeUnit::kMilliseconds).text);
    }
}

void WarnXfout(const EditTable& table, const EditRow& row)
{
    if (row.task.xfout_type == kXfTypeNone) {
        return;
    }
    SetDiagnosticLine(row.task.xfout_line);
    int64_t width = RampWidth(row.task.xfout_ms, table.dest.sample_rate);
    if (width == 0) {
        Diagnose(Severity::kWarning,
                 "\"xfout\" width %g ms is less than one sample at %" PRId32
                 " Hz; no crossfade is made where the entry ends",
                 static_cast<double>(row.task.xfout_ms), table.dest.sample_rate);
        return;
    }
    const int64_t w = row.xfout_width_samples;
    if (width != w) {
        Diagnose(Severity::kWarning,
                 "\"xfout\" width %g ms is more than twice the region (%s); "
                 "the crossfade out is %s wide",
                 static_cast<double>(row.task.xfout_ms),
                 Duration(table, row.read_length, TimeUnit::kMilliseconds).text,
                 Duration(table, w, TimeUnit::kMilliseconds).text);
    }
    // The source is read on for the window's second half, past the region's end.
    int64_t run_on = w - w / 2;
    int64_t available = ReadableSamples(table, row) - row.read_end;
    available = available < 0 ? 0 : available;
    if (run_on > available) {
        Diagnose(Severity::kWarning,
                 "the crossfade out reads %s past the end of %s; they are "
                 "silence",
                 Duration(table, run_on - available, TimeUnit::kMilliseconds).text,
                 Quote(row.task.source_path.c_str()).text);
    }
    int64_t past = XfoutFirst(row) + w - table.dest_samples;
    if (past > 0) {
        Diagnose(Severity::kWarning,
                 "the crossfade out's window runs %s past the destination's "
                 "end, which it does not lengthen; that part is left out",
                 Duration(table, past, TimeUnit::kMilliseconds).text);
    }
}

}  // namespace

void SettleShape(EditRow& row, int32_t rate)
{
    const TaskEntry& task = row.task;
    row.fadein_samples = Settle(task.fadein_ms, task.fadein_type, rate, row.read_length);
    row.fadeout_samples = Settle(task.fadeout_ms, task.fadeout_type, rate, row.read_length);
    int64_t most = row.read_length <= INT64_MAX / 2 ? 2 * row.read_length : INT64_MAX;
    row.xfout_width_samples = Settle(task.xfout_ms, task.xfout_type, rate, most);
}

bool IsShaped(const EditRow& row)
{
    return row.task.mix || row.fadein_samples > 0 || row.fadeout_samples > 0;
}

void WarnShape(const EditTable& table, int32_t entry)
{
    const EditRow& row = RowOf(table, entry);
    WarnFade(table, row, kFadein, row.fadein_samples);
    WarnFade(table, row, kFadeout, row.fadeout_samples);
    WarnXfout(table, row);
    SetDiagnosticLine(row.task.line);
}

Clipping WriteShapedRegion(const EditTable& table, const EditRow& row, const SpliceFiles& files)
{
    const RegionShape shape = ShapeOf(row);
    const ReadSide side = ReadSideOf(table, row);
    return ShapeOpenRun(files,
                        {.dest_path = table.dest_path.c_str(),
                         .src_path = side.path,
                         .read_start = row.read_start - side.offset,
                         .insert_sample = row.insert_sample,
                         .sample_count = row.read_length,
                         .shape = &shape,
                         .xfout = nullptr,
                         .under_file = row.task.mix ? &files.dest : nullptr,
                         .under_path = table.dest_path.c_str(),
                         .under_first = row.insert_sample,
                         .under_memory = nullptr},
                        LayoutOf(table.dest));
}

UnderCapture CaptureUnder(EditTable& table, const EditRow& row, FILE* dest, uint8_t* memory)
{
    UnderCapture capture;
    const int64_t w = row.xfout_width_samples;
    capture.first = XfoutFirst(row);
    int64_t room = table.dest_samples - capture.first;
    capture.count = room < w ? room : w;
    if (capture.count <= 0) {
        capture.count = 0;
        return capture;
    }
    const SampleLayout layout = LayoutOf(table.dest);
    if (capture.count <= kMixWindowBytes / FrameBytes(layout)) {
        ReadOpenAudio({.file = dest, .audio = table.dest_audio}, table.dest_path.c_str(),
                      capture.first, capture.count, layout, memory);
        return capture;
    }
    if (!MakeScratch(table, capture.count, capture.scratch_path)) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());  // no room beside it
    }
    FILE* scratch = std::fopen(capture.scratch_path, "r+b");
    if (scratch == nullptr) {
        FailFile(FileFailure::kOpen, capture.scratch_path);
    }
    std::setvbuf(scratch, nullptr, _IONBF, 0);
    CopyRegion(scratch,
               {.dest_path = capture.scratch_path,
                .src_path = table.scratch_path,
                .read_start = capture.first,
                .insert_sample = 0,
                .sample_count = capture.count,
                .level_db = 0.0},
               layout);
    CloseFile(scratch, capture.scratch_path);
    return capture;
}

void LayXfout(EditTable& table, const EditRow& row, const SpliceFiles& files, const uint8_t* memory,
              UnderCapture& capture)
{
    const RegionShape shape = ShapeOf(row);
    const ReadSide side = ReadSideOf(table, row);
    const Fade xfout = {
        .type = row.task.xfout_type, .width_samples = row.xfout_width_samples, .level_factor = 1.0};
    OwnedFile scratch;
    OpenAudio under = {.file = nullptr, .audio = {}};
    if (capture.scratch_path[0] != '\0') {
        scratch.reset(OpenSource(capture.scratch_path));
        if (scratch == nullptr || !FindAudio(scratch.get(), &under.audio)) {
            FailFile(FileFailure::kRead, capture.scratch_path);
        }
        under.file = scratch.get();
    }
    Clipping clipping =
        ShapeOpenRun(files,
                     {.dest_path = table.dest_path.c_str(),
                      .src_path = side.path,
                      .read_start = row.read_end - row.xfout_width_samples / 2 - side.offset,
                      .insert_sample = capture.first,
                      .sample_count = capture.count,
                      .shape = &shape,
                      .xfout = &xfout,
                      .under_file = under.file != nullptr ? &under : nullptr,
                      .under_path = capture.scratch_path,
                      .under_first = 0,
                      .under_memory = under.file != nullptr ? nullptr : memory},
                     LayoutOf(table.dest));
    scratch.reset();
    if (capture.scratch_path[0] != '\0') {
        RemoveScratchFile(capture.scratch_path);
        capture.scratch_path[0] = '\0';
    }
    WarnClipping(table, row, clipping, "crossfade out");
}
