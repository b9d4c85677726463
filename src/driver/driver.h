// The driver: the edit table, the command line, and the planning and build steps over the
// table.

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"     // kLongPathBytes
#include "dsp/loudness.h"  // LoudnessResult
#include "task/task.h"     // TaskEntry, TaskFile, Delivery
#include "wav/metadata.h"  // MetadataChunks
#include "wav/wav.h"       // AudioFormat, SourceFormat

// The format of an empty destination, when no source gives one.
constexpr AudioFormat kEmptyFormat = {.sample_rate = 44100, .channels = 2, .bits_per_sample = 16};

// What the build learns of one entry: the samples its level, run-on or crossfade held at
// full scale (for float: took beyond it) and the largest value before that, and whether its
// crossfade was made and if not, how its generation ended.
struct BuildOutcome {
    Clipping clipping;
    bool xf_made = false;
    SpliceStatus xf_status = SpliceStatus::kDone;
};

// One entry of the run: what the task file says, what its source is, and what planning
// settles (units: samples unless a name says otherwise). Planning and the build read `task`
// and never change it: each value they settle has a field of its own, set in one place.
struct EditRow {
    TaskEntry task;  // exactly as the task reader produced it
    SourceFormat source;
    // Settled by ResolveRegions.
    int64_t read_start = 0;
    int64_t read_end = 0;  // exclusive
    int64_t read_length = 0;
    int64_t asked_length = 0;  // the read length asked for, before a cut at the source's end
    double stop_time = 0.0;    // the nominal stop in task units: xout (0: the source's end) + trim
    int64_t xf_width_samples = 0;  // the crossfade's width; 0 without one
    // The shaping ramps' widths (shape.cpp): each fade at most the region, the crossfade out
    // at most twice the region; 0 without one.
    int64_t fadein_samples = 0;
    int64_t fadeout_samples = 0;
    int64_t xfout_width_samples = 0;
    // Settled by PlaceEntries.
    double insert_time = 0.0;  // where it lands in task units: "ins", or after the entry before
    int64_t insert_sample = 0;
    // What the crossfade's window allows, told from the plan: kDone, kDestination (it starts
    // before the destination's first sample) or kSource (its lead-in starts before the
    // source's). kDone without a crossfade.
    SpliceStatus xf_outcome = SpliceStatus::kDone;
    // A source read converted (see conversion.cpp): its entry in EditTable::conversions, -1 for
    // a source copied as it is. The read fields above then count the converted source's
    // samples (the destination's rate); shown_start and shown_length are what the report
    // prints as "Read start" and "Read length": the same, except in samples mode for a source
    // of another rate, where they count the source's own samples.
    int32_t conversion = -1;
    int64_t shown_start = 0;
    int64_t shown_length = 0;
    double span_time = 0.0;  // stop_time - xin in the destination's task units, for appends
    // Learned by the build, for the programme's picture and plan (a dry run leaves them).
    BuildOutcome built;
};

// The programme's picture and plan (--svg FILE, --json) and where they go.
struct ProgrammeOutputs {
    std::string svg_path;  // "": no picture
    bool json = false;     // the plan on standard output instead of the progress text
    int json_fd = -1;      // the original standard output, while the run's lines are dropped
    char svg_target[kLongPathBytes] = {};   // svg_path with its symbolic links followed
    char svg_scratch[kLongPathBytes] = {};  // the picture's scratch file until it is renamed
    FILE* svg_file = nullptr;               // open on svg_scratch
};

// One source read converted: its samples converted once, from first_sample to end_sample of
// the converted timeline (what its entries read, with their crossfades' windows, their
// crossfades out and the overlap run-ons of their regions), into a registered scratch file
// beside the destination, which the build then reads as a source in the destination's format.
struct Conversion {
    std::string source_path;
    int64_t first_sample = 0;
    int64_t end_sample = 0;    // exclusive
    uint64_t dither_seed = 0;  // from the source's name: the same task gives the same bytes
    char scratch_path[kLongPathBytes] = {};  // "": not written (yet)
    SourceFormat converted = {};             // the scratch file as a source: its audio, its samples
};

// A row's source as the build reads it: the file to open, where its audio lies, and the
// sample of it that holds the row's sample 0 (first_sample of a conversion, else 0).
struct ReadSide {
    const char* path;
    AudioSpan audio;
    int64_t offset;
};

// The whole state of a run: its rows, indexed by the entry's place among the task file's src
// entries from 0, and the task-wide values.
struct EditTable {
    std::vector<EditRow> rows;
    std::vector<int32_t> edit_order;  // entry numbers in the order they are written
    // Per place in edit_order (settled by PlaceEntries): the entry written before it whose
    // region ends exactly at its insert sample, the latest in write order; -1: none.
    std::vector<int32_t> ends_at_insert;
    bool time_in_samples = false;
    std::string task_path = "task.txt";
    std::string dest_path;
    int32_t dest_line = 0;                   // the task-file line of "dest", for diagnostics
    char target_path[kLongPathBytes] = {};   // dest_path with its symbolic links followed
    char scratch_path[kLongPathBytes] = {};  // the destination's scratch file, during the build
    AudioFormat dest = kEmptyFormat;
    int64_t dest_samples = 0;
    AudioSpan dest_audio = {};  // where the destination's audio lies, once its silence is written
    int64_t dest_file_bytes = -1;  // the destination's size then: entries write inside it
    Clipping clipping;      // what the levels and crossfades held at full scale, over all entries
    TaskFormat convert_to;  // the task's "rate", "bits", "channels" and "dither"
    std::vector<Conversion> conversions;
    // Options of the command line.
    bool dry_run = false;         // -n: plan and print as a run would, write nothing
    bool quiet = false;           // -q: nothing on standard output; failure lines on standard error
    bool loudness_table = false;  // --loudness: the loudness table after the report
    // Delivery: the task-wide loudness target, broadcast fields and markers, and what was
    // measured (see delivery.cpp).
    Delivery delivery;
    LoudnessResult programme_loudness = {};
    bool programme_measured = false;
    bool programme_from_plan = false;  // a dry run measured the plan's regions, not a rehearsal
    double applied_gain_db = 0.0;      // the normalisation's gain; 0: none applied
    std::vector<LoudnessResult> entry_loudness;  // per entry, task-file order; empty: none
    ProgrammeOutputs outputs;                    // --svg and --json
    bool sync = false;  // --sync: the destination reaches the disk before it is in place
    // Set by OpenDestination when the destination is one of the sources (the file the survey
    // read): the rename checks under a lock that it still is, so that two in-place edits of
    // one file never lose one of them.
    bool dest_is_source = false;
    FileIdentity dest_identity;
    bool dest_not_durable = false;  // --sync: the directory could not be synced after the rename
};

// The number of entries (rows) of the run; the row of entry `e` (from 0, in task-file order);
// the entry written at place `k` of edit_order.
inline int32_t EntryCount(const EditTable& table)
{
    return static_cast<int32_t>(table.rows.size());
}
inline const EditRow& RowOf(const EditTable& table, int32_t e)
{
    return table.rows[static_cast<size_t>(e)];
}
inline int32_t EntryWrittenAt(const EditTable& table, int32_t k)
{
    return table.edit_order[static_cast<size_t>(k)];
}

// Gives every row and task-wide value its default; task_path becomes "task.txt".
void SetDefaults(EditTable& table);

// Takes the task file's entries (moved out: task.entries is left empty), destination and time
// unit into the table.
void LoadTask(EditTable& table, TaskFile&& task);

// Handles the command line: options, then the task path. Prints the help text and ends the
// run for "help" or "-h" (kExitPlan) and "--help" (kExitDone), the version for "--version"
// (kExitDone); sets dry_run, quiet and sync for their options, --strict in the diagnostics
// (SetStrict), and "--" ends the options.
// The first other argument is copied into task_path ("-": standard input); later ones are
// ignored with a warning. An unknown option, or a path longer than kMaxTaskPathBytes, ends
// the run (kExitPlan). Under -q standard output goes to the null device from here on.
void ReadCommandLine(int argc, char** argv, EditTable& table);

// Reads every source's format and length, takes the destination format from entry 0 and
// refuses sources that disagree (kExitPlan) or that are not 16, 24 or 32-bit integer PCM or
// 32-bit float with 1 to 32 channels (kExitWav). A destination may be one of the sources: they
// are read while a scratch file is written, and it is replaced only at the end.
void SurveySources(EditTable& table);

// First phase of the timeline: each row's region (read start, end and length, nominal stop)
// and crossfade width, with their checks (kExitPlan on a bad region, insert point or
// crossfade width).
void ResolveRegions(EditTable& table);

// Settles edit_order: lead append entries first, then groups by their head's insert point,
// ties in task-file order.
void FindOrder(EditTable& table);

// Second phase of the timeline: append rows placed after their predecessor, every row's
// insert time and sample and crossfade outcome, and the destination's length (kExitPlan when
// its header cannot hold it).
void PlaceEntries(EditTable& table);

// A length as the report and the warnings print it: whole samples when the task counts in
// samples; else seconds with three decimals from a single-precision quotient, or
// milliseconds with one decimal. `rate` (Hz) is the material's own; 0: the destination's.
enum class TimeUnit : int8_t { kSeconds, kMilliseconds };
struct DurationText {
    char text[64];
};
DurationText Duration(const EditTable& table, int64_t samples, TimeUnit unit = TimeUnit::kSeconds,
                      int32_t rate = 0);

// An entry's progress lines up to its level line ("Task 2\tInsert point ..."), and the
// closing report ("Built\t..."); positions in samples or in seconds, as the task reads them.
void PrintEntryHead(const EditTable& table, int32_t entry);
void PrintReport(const EditTable& table);

// Writes the destination: header, silence, every entry in edit_order with its progress
// lines and crossfade, all into a scratch file that then replaces the destination; then the
// report.
void BuildDestination(EditTable& table);

// Writes the destination's header (with the metadata chunks, when given), silence and every
// entry in edit_order with its progress lines, crossfade and clipping warnings into `dest`,
// open for reading and writing, the converted sources' copies first; then the peak warning.
// Returns the file offset of the bext chunk's loudness fields, -1 when there are none.
int64_t WriteDestinationAudio(EditTable& table, FILE* dest, const MetadataChunks* chunks);

// The dry run: prints every entry's block and the report as BuildDestination would, and
// leaves no file. When an entry can hold samples at full scale (a level, a crossfade, a mix,
// a fade or a conversion), or when the programme's loudness is measured, the entries are
// written into a scratch file in the temporary directory, removed at the end, so that the
// clipping warnings (and --strict's end) and the loudness equal a real run's; otherwise the
// crossfade lines are the plan's.
void PreviewDestination(EditTable& table);

// Warnings known once the plan is made, on standard error with each entry's line: regions cut
// at their source's end, crossfades that cannot be made or that are less than a sample wide,
// and crossfades that fade into silence after the splice.
void WarnPlan(const EditTable& table);
// Says why a crossfade that the plan did not foretell to fail was not made (a file that
// could not be read, no scratch file).
void WarnCrossfadeNotMade(const EditTable& table, const EditRow& row, SpliceStatus status);
// Names, on standard error, each source whose format disagrees with entry 0's: the refusal's
// explanation, which --quiet keeps when the listings on standard output are gone.
void ExplainFormatMismatch(const EditTable& table);

// The destination's scratch file. OpenDestination follows dest_path's symbolic links into
// target_path, refuses a target that exists but is no regular file ("Destination %s is not a
// regular file", kExitWav) or may not be written, and creates the registered scratch file
// beside the target with the target's permissions (a new file's when there is none): open
// for reading and writing, unbuffered; it notes whether the target is one of the sources.
// CloseDestination closes it (with --sync, after an fsync) and renames it over the target; a
// target that is one of the sources must still be the file the survey read. Both end the run
// (kExitWav) on failure, the scratch file removed and the target untouched. With --sync the
// directory is synced after the rename; when that fails, an error line says so and
// dest_not_durable is set (the run ends with kExitWav).
FILE* OpenDestination(EditTable& table);
void CloseDestination(EditTable& table, FILE* dest);

// An overlap crossfade's extension of the outgoing region: `entry` (-1: none) is the row
// written before the incoming one whose region ends exactly at its insert sample, the
// latest in write order if several; it runs on for sample_count samples of its own source
// from its read end, with its own level; silent_samples of them lie past that source's end.
struct OverlapExtension {
    int32_t entry = -1;
    int64_t sample_count = 0;
    int64_t silent_samples = 0;
};

// Fills ends_at_insert from the placed rows, in one pass over edit_order.
void FindRegionsEndingAtInserts(EditTable& table);

// The extension that the row at place `order_at` of edit_order asks for with "overlap";
// none when it has no overlap crossfade or no region ends at its insert sample.
OverlapExtension PlanOverlap(const EditTable& table, int32_t order_at);

// Writes that extension into the open destination, with the warning of any region for the
// samples its level held at full scale (the silence past its source's end is warned of
// while planning).
void ExtendOutgoing(EditTable& table, int32_t order_at, FILE* dest);

// A crossfade's mixed window, as PrepareCrossfade leaves it for LayCrossfade.
struct MixedCrossfade {
    bool made = false;  // false: no crossfade for this entry ("Could not generate" printed)
    SpliceStatus status = SpliceStatus::kDone;  // how its generation ended
    char scratch_path[kLongPathBytes] = {};     // its registered scratch file; "": in memory
};

// The destination's side of an entry's in-memory crossfade window, kept across entries: the
// run-on of an overlap crossfade may be read into it ahead, by the entry before.
struct CrossfadeUnder {
    uint8_t samples[kMixWindowBytes];
    int32_t run_on_for = -1;    // the place in edit_order whose run-on stands there; -1: none
    int32_t run_on_entry = -1;  // the outgoing entry it runs on
    int64_t run_on_count = 0;
    Clipping run_on_clipping;
};

// Crossfade steps around one entry's region insert, on the open destination and the entry's
// open source. PrepareCrossfade runs on the outgoing region under an overlap crossfade, then
// generates the mix of the row's settled width: into `window` (kMixWindowBytes) when it fits,
// else into a fresh, registered scratch file beside the target; on failure it prints "Could
// not generate crossfade", says why, and removes the scratch file. A window in memory around
// a region copied as it stands (no shape) gets the run-on in `under` (its destination side)
// and not in the destination: the region's copy would cover it there.
// SamplesUnderWindow: the region's first samples that the made window will lie over, which
// its copy may leave out (0 unless the window is in memory and the region copied at 0 dB,
// whose copy holds nothing at full scale). LayCrossfade lays a made mix over the splice and
// removes its scratch file.
MixedCrossfade PrepareCrossfade(EditTable& table, int32_t order_at, const SpliceFiles& files,
                                CrossfadeUnder& under, uint8_t* window);
// Reads the run-on of the entry at place order_at + 1 into `under` ahead, when its overlap
// crossfade runs on the region of the entry at order_at, whose source `files` holds open: no
// second opening of that source. What its level held is warned of by that entry.
// A run-on that cannot be read so is left to that entry.
void ReadRunOnAhead(const EditTable& table, int32_t order_at, const SpliceFiles& files,
                    CrossfadeUnder& under);
int64_t SamplesUnderWindow(const EditTable& table, const EditRow& row, const MixedCrossfade& mixed);
void LayCrossfade(const EditTable& table, const EditRow& row, FILE* dest, const uint8_t* window,
                  MixedCrossfade& mixed);
// Prints the line of a crossfade's fault (none for kNone), then "Could not generate
// crossfade": what the build and the dry run print for a crossfade not made.
void PrintCrossfadeNotMade(SpliceFault fault);

// Conversions (conversion.cpp). True when the task asks for a format ("rate", "bits" or
// "channels"): the destination then takes it and sources of other formats are converted.
bool ConvertsFormats(const EditTable& table);
// The destination's format from entry 0's and the task's keywords.
AudioFormat RequestedFormat(const EditTable& table);
// Refuses (kExitPlan) a source that cannot be converted to the destination's format: "Cannot
// convert %d channels to %d for %s", or its rate out of range; then gives every row that
// needs it its Conversion, with a note on standard error per source naming what changes.
void PlanConversionSources(EditTable& table);
// After placement: the span of the converted timeline each conversion must hold.
void PlanConversionSpans(EditTable& table);
// Writes every conversion's scratch file (beside target_path), warning of the samples the
// conversion held at full scale; RemoveConversions removes them once the build is done.
void WriteConversions(EditTable& table);
void RemoveConversions(EditTable& table);
// Where the build reads a row's source.
ReadSide ReadSideOf(const EditTable& table, const EditRow& row);
// Samples of a row's source as its read fields count them: converted to the destination's
// rate for a converted source.
int64_t ReadableSamples(const EditTable& table, const EditRow& row);
// Hints on standard error after a format refusal: the keyword that would convert.
void HintConversion(const EditTable& table);

// Clipping diagnostics, one warning line each on standard error. WarnClipping: the samples an
// entry's level or crossfade (`cause`) held at full scale, or for float took beyond it, at the
// current diagnostic line (the entry's); nothing when there were none. Adds them to
// table.clipping. WarnPeak: after the build, at the "dest" line, the largest value the levels
// and crossfades gave, when any was held.
void WarnClipping(EditTable& table, const EditRow& row, const Clipping& clipping,
                  const char* cause);
void WarnPeak(const EditTable& table);

// Delivery (delivery.cpp). True when the destination carries metadata (broadcast fields or
// markers), and the chunks it carries; ends the run (kExitPlan) when a marker or the time
// reference cannot be written.
bool WantsMetadata(const EditTable& table);
MetadataChunks PlanMetadata(const EditTable& table);
// The markers the task asks for ("markers" or a "label"): one at each entry's insert sample,
// in write order, named by its label or else its source's file name; none otherwise.
std::vector<Marker> PlanMarkers(const EditTable& table);
// After the build, before the scratch file replaces the destination: measures the programme
// in one pass over it when --loudness, "loudness" or the bext chunk asks for it, normalises it
// to the target in one more pass (or ends the run, kExitPlan, when the gain would lift its
// true peak over the ceiling), patches the bext loudness fields at `loudness_at` (-1: none) and
// measures each entry's region for --loudness.
void FinishDelivery(EditTable& table, FILE* dest, int64_t loudness_at);
// The dry run's measurement of the entries and the programme (-n with --loudness or
// "loudness"): FinishDelivery's on the rehearsal, open as `rehearsal`, where the dry run
// wrote one; else the timeline of the entries that win each stretch, read from their sources
// at their levels, without crossfades.
void MeasurePlan(EditTable& table, FILE* rehearsal);
// The loudness table on standard output (--loudness).
void PrintLoudnessTable(const EditTable& table);
// The programme's picture and plan. PrepareProgrammeOutputs, before anything is written:
// under --json keeps standard output for the plan and sends the run's lines to the null
// device; with --svg creates the picture's registered scratch file beside its target (a
// failure ends the run, kExitWav, naming the file). DeliverProgrammeOutputs, after the build
// or the dry run: the picture (with the destination's waveform after a build) written and
// renamed over its target, and the plan printed; false when the plan could not be written.
void PrepareProgrammeOutputs(EditTable& table);
bool DeliverProgrammeOutputs(EditTable& table);
// Shaping of an entry (shape.cpp): "mix", "fadein", "fadeout" and "xfout".
// Settles the row's ramp widths from its task values at `rate` (ResolveRegions calls it once
// the region is known).
void SettleShape(EditRow& row, int32_t rate);
// True when the row's region is written through its RegionShape instead of a plain copy.
bool IsShaped(const EditRow& row);
// The plan's warnings of the row's shaping, at the lines of its keywords.
void WarnShape(const EditTable& table, int32_t entry);
// Creates a crossfade scratch file beside the destination's target with its header for
// `width_samples` samples; false, `path` (kLongPathBytes) empty, when none could be made.
bool MakeScratch(const EditTable& table, int64_t width_samples, char* path);

// What lay under a row's crossfade out before its region was written: in `memory`
// (kMixWindowBytes) when it fits, else in a registered scratch file.
struct UnderCapture {
    int64_t first = 0;  // the window's first sample in the destination
    int64_t count = 0;  // its samples within the destination; 0: no crossfade out
    char scratch_path[kLongPathBytes] = {};
};
// Captures it (before the entry writes anything); LayXfout then writes the window and removes
// the scratch file. `files`: the destination and the row's open source.
UnderCapture CaptureUnder(EditTable& table, const EditRow& row, FILE* dest, uint8_t* memory);
void LayXfout(EditTable& table, const EditRow& row, const SpliceFiles& files, const uint8_t* memory,
              UnderCapture& capture);
// Writes the row's region through its shape; returns what was held at full scale.
Clipping WriteShapedRegion(const EditTable& table, const EditRow& row, const SpliceFiles& files);
// A row's source opened for reading (OpenSource), checked to be the file the survey read: a
// file put at its name since, or written to, ends the run ("b.wav changed during the run",
// kExitWav, the destination's scratch files removed). nullptr when it cannot be opened; the
// caller closes it.
FILE* OpenSurveyedSource(const EditRow& row);
// The file the build reads a row's samples from (see ReadSideOf): its source as the survey
// saw it, or the converted copy the run made.
FILE* OpenReadSide(const EditRow& row, const ReadSide& side);
// A row's source, opened by OpenSurveyedSource, checked again once its reads are done and
// before it is closed: a write or a cut since the survey, even one whose modification time
// was set back, has moved its change time or its size, and ends the run as at the open. One
// fstat, on the open descriptor, so that a change made while the run held the file is seen.
// Nothing for a nullptr.
void CheckSurveyedSource(const EditRow& row, FILE* src);
// CheckSurveyedSource on what OpenReadSide opened; a converted copy is the run's own file.
void CheckReadSide(const EditRow& row, FILE* file);

// Warns, at the current diagnostic line, when a row's audio was found by a scan and not by
// its chunk list, with the byte where the list broke and the byte of the "data" tag taken:
// "b.wav: the chunk list breaks at byte 36 (LIST runs past the end of the file); audio found
// by a scan at byte 84".
void WarnScannedAudio(const EditRow& row);

// Warns, at the current diagnostic line, when a row's level makes every value of the
// destination's format 0: "lvl -inf mutes this entry".
void WarnMutedEntry(const EditTable& table, const EditRow& row);
