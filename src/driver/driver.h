// The driver: the edit table, the command line, and the planning and build steps over the
// table.

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"  // kLongPathBytes
#include "task/task.h"  // TaskEntry, TaskFile
#include "wav/wav.h"    // AudioFormat, SourceFormat

// The format of an empty destination, when no source gives one.
constexpr AudioFormat kEmptyFormat = {.sample_rate = 44100, .channels = 2, .bits_per_sample = 16};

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
    // Settled by PlaceEntries.
    double insert_time = 0.0;  // where it lands in task units: "ins", or after the entry before
    int64_t insert_sample = 0;
    // What the crossfade's window allows, told from the plan: kDone, kDestination (it starts
    // before the destination's first sample) or kSource (its lead-in starts before the
    // source's). kDone without a crossfade.
    SpliceStatus xf_outcome = SpliceStatus::kDone;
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
    Clipping clipping;  // what the levels and crossfades held at full scale, over all entries
    // Options of the command line.
    bool dry_run = false;  // -n: plan and print as a run would, write nothing
    bool quiet = false;    // -q: nothing on standard output; failure lines on standard error
    bool strict = false;   // --strict: every warning is an error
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

// An open file that closes itself when its owner goes out of scope (read-only files: there is
// nothing to flush, so a failed close says nothing).
struct FileCloser {
    void operator()(FILE* file) const
    {
        std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// Gives every row and task-wide value its default; task_path becomes "task.txt".
void SetDefaults(EditTable& table);

// Takes the task file's entries, destination and time unit into the table.
void LoadTask(EditTable& table, const TaskFile& task);

// Handles the command line: options, then the task path. Prints the help text and ends the
// run for "help" or "-h" (kExitPlan) and "--help" (kExitDone), the version for "--version"
// (kExitDone); sets dry_run, quiet and strict for their options, and "--" ends the options.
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

// An entry's progress lines up to its level line ("Task 2\tInsert point ..."), and the
// closing report ("Built\t..."); positions in samples or in seconds, as the task reads them.
void PrintEntryHead(const EditTable& table, int32_t entry);
void PrintReport(const EditTable& table);

// Writes the destination: header, silence, every entry in edit_order with its progress
// lines and crossfade, all into a scratch file that then replaces the destination; then the
// report.
void BuildDestination(EditTable& table);

// Writes the destination's header, silence and every entry in edit_order with its progress
// lines, crossfade and clipping warnings into `dest`, open for reading and writing; then the
// peak warning.
void WriteDestinationAudio(EditTable& table, FILE* dest);

// The dry run: prints every entry's block and the report as BuildDestination would, and
// leaves no file. When an entry has a level or a crossfade, the entries are written into a
// scratch file in the temporary directory, removed at the end, so that the clipping warnings
// (and --strict's end) equal a real run's; otherwise the crossfade lines are the plan's.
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
// for reading and writing, unbuffered. CloseDestination closes it and renames it over the
// target. Both end the run (kExitWav) on failure, the scratch file removed and the target
// untouched.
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
    char scratch_path[kLongPathBytes] = {};  // its registered scratch file; "": in memory
};

// Crossfade steps around one entry's region insert, on the open destination and the entry's
// open source. PrepareCrossfade generates the mix of the row's settled width: into `window`
// (kMixWindowBytes) when it fits, else into a fresh, registered scratch file beside the target;
// on failure it prints "Could not generate crossfade", says why, and removes the scratch file.
// LayCrossfade lays a made mix over the splice and removes its scratch file.
MixedCrossfade PrepareCrossfade(EditTable& table, const EditRow& row, const SpliceFiles& files,
                                uint8_t* window);
void LayCrossfade(const EditTable& table, const EditRow& row, FILE* dest, const uint8_t* window,
                  MixedCrossfade& mixed);
// Prints the line of a crossfade's fault (none for kNone), then "Could not generate
// crossfade": what the build and the dry run print for a crossfade not made.
void PrintCrossfadeNotMade(SpliceFault fault);

// Clipping diagnostics, one warning line each on standard error. WarnClipping: the samples an
// entry's level or crossfade (`cause`) held at full scale, or for float took beyond it, at the
// current diagnostic line (the entry's); nothing when there were none. Adds them to
// table.clipping. WarnPeak: after the build, at the "dest" line, the largest value the levels
// and crossfades gave, when any was held.
void WarnClipping(EditTable& table, const EditRow& row, const Clipping& clipping,
                  const char* cause);
void WarnPeak(const EditTable& table);
