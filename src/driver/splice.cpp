// Crossfade steps around one entry's region insert: a fresh scratch file beside the
// destination's target, the generated mix, and its lay-over across the splice (units:
// samples).

#include "driver/driver.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "dsp/dsp.h"  // Gain, Fade, the curves, ApplyLevel
#include "wav/wav.h"  // WriteHeader, CopyRegion, MixOpenCrossfade, MixOpenCrossfadeOver

// A task's crossfade type is the curve of dsp's fade of that number: 0 none, 1 to 4 the
// curves.
static_assert(kXfTypeNone == kFadeTypeNone && kMaxXfType == kFadeTypeFastOut,
              "the task's crossfade types are dsp's fade types");

// The crossfade's scratch file: the destination's name, this, the process id and a count.
constexpr char kCrossfadeScratchStem[] = ".xfade-";

// Creates the scratch file under a fresh name beside the destination's target, with its
// header for W samples, and leaves the name in `path` (kLongPathBytes); false, with `path`
// empty, when no file could be made.
bool MakeScratch(const EditTable& table, int64_t width_samples, char* path)
{
    int descriptor = MakeScratchFile(table.target_path, kCrossfadeScratchStem, path);
    FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (file == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
            RemoveScratchFile(path);
        }
        path[0] = '\0';
        return false;
    }
    WriteHeader(file, path, table.dest, width_samples);
    CloseFile(file, path);
    return true;
}

static void RemoveScratch(MixedCrossfade& mixed)
{
    if (mixed.scratch_path[0] != '\0') {
        RemoveScratchFile(mixed.scratch_path);  // the one MakeScratch made
    }
    mixed.scratch_path[0] = '\0';
}

void FindRegionsEndingAtInserts(EditTable& table)
{
    std::unordered_map<int64_t, int32_t> ending_at;  // region end -> latest entry written
    table.ends_at_insert.assign(table.edit_order.size(), -1);
    for (size_t k = 0; k < table.edit_order.size(); k++) {
        const int32_t e = table.edit_order[k];
        const EditRow& row = RowOf(table, e);
        auto found = ending_at.find(row.insert_sample);
        if (found != ending_at.end()) {
            table.ends_at_insert[k] = found->second;
        }
        ending_at[row.insert_sample + row.read_length] = e;
    }
}

OverlapExtension PlanOverlap(const EditTable& table, int32_t order_at)
{
    OverlapExtension extension;
    const EditRow& row = RowOf(table, EntryWrittenAt(table, order_at));
    if (row.task.xf_type == kXfTypeNone || !row.task.xf_overlap) {
        return extension;
    }
    extension.entry = table.ends_at_insert[static_cast<size_t>(order_at)];
    const int64_t width = row.xf_width_samples;
    if (extension.entry < 0 || width <= 0) {
        return OverlapExtension{};
    }
    // The outgoing side of the window reaches W - W/2 samples past the splice.
    int64_t count = width - width / 2;
    count = row.read_length < count ? row.read_length : count;
    int64_t room = table.dest_samples - row.insert_sample;
    count = room < count ? room : count;
    if (count <= 0) {
        return OverlapExtension{};
    }
    const EditRow& outgoing = RowOf(table, extension.entry);
    int64_t available = ReadableSamples(table, outgoing) - outgoing.read_end;
    available = available < 0 ? 0 : available;
    extension.sample_count = count;
    extension.silent_samples = count > available ? count - available : 0;
    return extension;
}

void ExtendOutgoing(EditTable& table, int32_t order_at, FILE* dest)
{
    const OverlapExtension extension = PlanOverlap(table, order_at);
    if (extension.entry < 0) {
        return;
    }
    const EditRow& row = RowOf(table, EntryWrittenAt(table, order_at));
    const EditRow& outgoing = RowOf(table, extension.entry);
    // An extension past the outgoing source's end is silence: WarnPlan has said so. The
    // outgoing source's audio is where the survey found it.
    const ReadSide side = ReadSideOf(table, outgoing);
    OwnedFile src(OpenReadSide(outgoing, side));
    Clipping clipping = CopyOpenRegion({.dest = {.file = dest, .audio = table.dest_audio},
                                        .src = {.file = src.get(), .audio = side.audio}},
                                       {.dest_path = table.dest_path.c_str(),
                                        .src_path = outgoing.task.source_path.c_str(),
                                        .read_start = outgoing.read_end - side.offset,
                                        .insert_sample = row.insert_sample,
                                        .sample_count = extension.sample_count,
                                        .level_db = outgoing.task.level_db},
                                       LayoutOf(table.dest));
    CheckReadSide(outgoing, src.get());
    src.reset();
    WarnClipping(table, outgoing, clipping, "level, run on under an overlap crossfade");
}

// The first sample of the outgoing entry's read side that an overlap's run-on of `count`
// samples reads, landing at the row's insert sample; false when an offset that writing it into
// the destination would check does not fit.
static bool RunOnStart(const EditTable& table, const EditRow& row, const EditRow& outgoing,
                       const ReadSide& side, int64_t count, int64_t* first)
{
    const int64_t frame_bytes = FrameBytes(LayoutOf(table.dest));
    const int64_t dest_byte =
        SampleByte(table.dest_audio.data_start, row.insert_sample, frame_bytes);
    *first = outgoing.read_end - side.offset;
    return dest_byte >= 0 && SampleByte(dest_byte, count, frame_bytes) >= 0 &&
           SampleByte(0, *first, frame_bytes) >= 0 &&
           SampleByte(*first * frame_bytes, count, frame_bytes) >= 0;
}

// Reads the run-on that the row at place `order_at` asks for with "overlap" into `at` (the
// window's destination side, from the splice on) instead of writing it into the destination,
// with the warning of any region for the samples its level held at full scale; returns its
// samples (0: none).
static int64_t ReadRunOn(EditTable& table, int32_t order_at, uint8_t* at)
{
    const OverlapExtension extension = PlanOverlap(table, order_at);
    if (extension.entry < 0) {
        return 0;
    }
    const EditRow& row = RowOf(table, EntryWrittenAt(table, order_at));
    const EditRow& outgoing = RowOf(table, extension.entry);
    const SampleLayout layout = LayoutOf(table.dest);
    const ReadSide side = ReadSideOf(table, outgoing);
    OwnedFile src(OpenReadSide(outgoing, side));
    if (src == nullptr) {
        FailFile(FileFailure::kOpen, outgoing.task.source_path.c_str());
    }
    int64_t first = 0;
    if (!RunOnStart(table, row, outgoing, side, extension.sample_count, &first)) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    ReadOpenAudio({.file = src.get(), .audio = side.audio}, outgoing.task.source_path.c_str(),
                  first, extension.sample_count, layout, at);
    CheckReadSide(outgoing, src.get());
    src.reset();
    Clipping clipping = ApplyLevel(at, layout, extension.sample_count, outgoing.task.level_db);
    WarnClipping(table, outgoing, clipping, "level, run on under an overlap crossfade");
    return extension.sample_count;
}

void PrintCrossfadeNotMade(SpliceFault fault)
{
    // The line of each SpliceFault, in its order; kNone has none.
    static constexpr const char* kFaultLines[] = {
        "",
        "Invalid crossfade for destination file\n",
        "Invalid crossfade for source file\n",
        "Data block not found error\n",
    };
    static_assert(sizeof kFaultLines / sizeof kFaultLines[0] ==
                      static_cast<size_t>(SpliceFault::kNoDataChunk) + 1,
                  "one line per fault");
    std::fputs(kFaultLines[static_cast<size_t>(fault)], stdout);
    std::fputs("Could not generate crossfade\n", stdout);
}

// True when the row's mixed window fits the in-memory window.
static bool InMemory(const EditTable& table, int64_t width_samples)
{
    return width_samples <= kMixWindowBytes / FrameBytes(LayoutOf(table.dest));
}

// True when the row's crossfade runs in memory around a region copied as it stands: its
// overlap's run-on then never reaches the destination, since the region's copy covers it.
static bool RunsOnInMemory(const EditTable& table, const EditRow& row)
{
    return InMemory(table, row.xf_width_samples) && !IsShaped(row);
}

// The crossfade's generation, the destination's side of an in-memory window partly given in
// `under` (nullptr: none given).
static MixedCrossfade Prepare(EditTable& table, const EditRow& row, const SpliceFiles& files,
                              const WindowUnder* under, uint8_t* window)
{
    const int64_t width = row.xf_width_samples;
    MixedCrossfade mixed;
    SpliceResult result = {.status = SpliceStatus::kScratch, .fault = SpliceFault::kNone};
    Clipping clipping;
    // A converted source's crossfade reads its converted copy, which MixCrossfade opens by name.
    const ReadSide side = ReadSideOf(table, row);
    const CrossfadeJob job = {.dest_path = table.dest_path.c_str(),
                              .src_path = side.path,
                              .temp_path = mixed.scratch_path,  // filled by MakeScratch
                              .insert_sample = row.insert_sample,
                              .read_start = row.read_start - side.offset,
                              .fade = {.type = row.task.xf_type,
                                       .width_samples = width,
                                       .level_factor = Gain(row.task.level_db)}};
    if (InMemory(table, width) && under != nullptr) {
        result = MixOpenCrossfadeOver(files, job, LayoutOf(table.dest), *under, window, &clipping);
    } else if (InMemory(table, width)) {
        result = MixOpenCrossfade(files, job, LayoutOf(table.dest), window, &clipping);
    } else if (MakeScratch(table, width, mixed.scratch_path)) {
        result = MixOpenCrossfadeToFile(files, job, LayoutOf(table.dest), &clipping);
    }
    mixed.made = result.status == SpliceStatus::kDone;
    mixed.status = result.status;
    if (mixed.made) {
        WarnClipping(table, row, clipping, "crossfade");
    } else {
        PrintCrossfadeNotMade(result.fault);
        WarnCrossfadeNotMade(table, row, result.status);
        RemoveScratch(mixed);
    }
    return mixed;
}

MixedCrossfade PrepareCrossfade(EditTable& table, int32_t order_at, const SpliceFiles& files,
                                CrossfadeUnder& under, uint8_t* window)
{
    const EditRow& row = RowOf(table, EntryWrittenAt(table, order_at));
    const bool ahead = under.run_on_for == order_at;
    under.run_on_for = -1;
    if (!RunsOnInMemory(table, row)) {
        ExtendOutgoing(table, order_at, files.dest.file);
        return Prepare(table, row, files, nullptr, window);
    }
    // The run-on stands in the window from the splice, W/2 samples in.
    const int64_t half = row.xf_width_samples / 2;
    const int64_t frame_bytes = FrameBytes(LayoutOf(table.dest));
    int64_t run_on = 0;
    if (ahead) {
        run_on = under.run_on_count;
        WarnClipping(table, RowOf(table, under.run_on_entry), under.run_on_clipping,
                     "level, run on under an overlap crossfade");
    } else {
        run_on = ReadRunOn(table, order_at, under.samples + half * frame_bytes);
    }
    const WindowUnder given = {
        .samples = under.samples, .filled_first = half, .filled_count = run_on};
    return Prepare(table, row, files, &given, window);
}

void ReadRunOnAhead(const EditTable& table, int32_t order_at, const SpliceFiles& files,
                    CrossfadeUnder& under)
{
    under.run_on_for = -1;
    const int32_t next = order_at + 1;
    if (next >= EntryCount(table) || files.src.file == nullptr) {
        return;
    }
    const EditRow& row = RowOf(table, EntryWrittenAt(table, next));
    if (row.task.xf_type == kXfTypeNone || !row.task.xf_overlap || !RunsOnInMemory(table, row)) {
        return;
    }
    const OverlapExtension extension = PlanOverlap(table, next);
    const int32_t e = EntryWrittenAt(table, order_at);
    if (extension.entry != e) {
        return;
    }
    const EditRow& outgoing = RowOf(table, e);
    const SampleLayout layout = LayoutOf(table.dest);
    const ReadSide side = ReadSideOf(table, outgoing);
    int64_t first = 0;
    if (!RunOnStart(table, row, outgoing, side, extension.sample_count, &first)) {
        return;  // offsets that the entry's own reading would refuse are left to it
    }
    uint8_t* at = under.samples + row.xf_width_samples / 2 * FrameBytes(layout);
    if (!TryReadOpenAudio(files.src, first, extension.sample_count, layout, at)) {
        return;
    }
    under.run_on_clipping = ApplyLevel(at, layout, extension.sample_count, outgoing.task.level_db);
    under.run_on_for = next;
    under.run_on_entry = e;
    under.run_on_count = extension.sample_count;
}

int64_t SamplesUnderWindow(const EditTable& table, const EditRow& row, const MixedCrossfade& mixed)
{
    if (!mixed.made || mixed.scratch_path[0] != '\0' || IsShaped(row) || row.task.level_db != 0.0) {
        return 0;
    }
    const int64_t width = row.xf_width_samples;
    // The window is laid from W/2 samples before the splice to W - W/2 after it, or to the
    // destination's end.
    int64_t end = row.insert_sample + (width - width / 2);
    end = table.dest_samples < end ? table.dest_samples : end;
    int64_t covered = end - row.insert_sample;
    covered = row.read_length < covered ? row.read_length : covered;
    return covered < 0 ? 0 : covered;
}

void LayCrossfade(const EditTable& table, const EditRow& row, FILE* dest, const uint8_t* window,
                  MixedCrossfade& mixed)
{
    const int64_t width = row.xf_width_samples;
    int64_t at = row.insert_sample - width / 2;  // window sample 0 in the destination
    // Only samples below dest_samples are laid: the file never grows past its header.
    int64_t count = table.dest_samples - at < width ? table.dest_samples - at : width;
    if (at >= 0 && count > 0) {
        if (InMemory(table, width)) {
            int64_t frame_bytes = FrameBytes(LayoutOf(table.dest));
            int64_t at_byte = SampleByte(table.dest_audio.data_start, at, frame_bytes);
            if (at_byte < 0) {
                FailFile(FileFailure::kWrite, table.dest_path.c_str());
            }
            WriteInPlace(dest, table.dest_path.c_str(), at_byte, window, count * frame_bytes);
        } else {
            CopyRegion(dest,
                       {.dest_path = table.dest_path.c_str(),
                        .src_path = mixed.scratch_path,
                        .read_start = 0,
                        .insert_sample = at,
                        .sample_count = count,
                        .level_db = 0.0},
                       LayoutOf(table.dest));
        }
    }
    RemoveScratch(mixed);
}
