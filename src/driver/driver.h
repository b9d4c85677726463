// What the whole run shares: limits, exit statuses, Fail, and the edit table with the
// driver's steps over it.

#pragma once

#include <cstdint>

constexpr int kMaxEntries = 512;  // rows of the edit table
constexpr int kPathBytes = 128;   // a path buffer: 127 bytes and a terminator

constexpr int kExitDone = 0;  // a completed run
constexpr int kExitPlan = 1;  // help, task file, planning
constexpr int kExitWav = 2;   // a WAV file that cannot be opened, read, written or understood

// The format of an empty destination, when no source gives one.
constexpr uint32_t kEmptyRate = 44100;
constexpr int32_t kEmptyBits = 16;
constexpr int32_t kEmptyChannels = 2;

// Prints the message exactly as given (it carries its own line breaks), then ends the
// process with `status`. Never returns.
// Removes the scratch file named by SetScratchFile first, so no early end leaves one behind.
[[noreturn]] void Fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the path names a named pipe, which an open would wait on, for ever if no other
// process comes: such paths are refused before they are opened.
bool IsNamedPipe(const char* path);
// True when both paths name one existing file (same device and inode).
bool SameFile(const char* path, const char* other);

// Names the scratch file that exists now (the buffer must outlive it), or none (nullptr).
void SetScratchFile(const char* path);
// Removes the scratch file named by SetScratchFile, if any, and forgets it.
void RemoveScratchFile();

// The whole state of a run, column by column; index = the entry's place among the task
// file's src entries, from 0. Time values are seconds when time_in_samples is 0, samples
// when it is 1; every derived position and length is in samples.
struct EditTable {
    // Task fields, filled by the task file reader.
    char source_path[kMaxEntries][kPathBytes];
    double copy_start[kMaxEntries];
    double copy_stop[kMaxEntries];    // 0.0: the source's end
    double trim_amount[kMaxEntries];  // added to the stop
    double insert_point[kMaxEntries];
    int32_t append_flag[kMaxEntries];  // 1: lands right after the previous entry
    double level_db[kMaxEntries];
    float xf_width_ms[kMaxEntries];
    int32_t xf_type[kMaxEntries];  // 0: no crossfade, 1 to 4: curve
    int32_t xf_width_samples[kMaxEntries];

    // Attribute fields, filled from each source by GET_ATTRIBUTES.
    int32_t channels[kMaxEntries];
    int32_t bits_per_sample[kMaxEntries];
    int32_t bytes_per_sample[kMaxEntries];  // of one sample value
    int64_t sample_rate[kMaxEntries];       // Hz
    int64_t data_offset[kMaxEntries];       // byte of the first audio byte
    int64_t source_samples[kMaxEntries];
    int32_t format_code[kMaxEntries];  // 1: integer PCM; the sub-format for extensible files

    // Derived fields, filled by the timeline.
    int64_t read_start[kMaxEntries];
    int64_t read_end[kMaxEntries];  // exclusive
    int64_t read_length[kMaxEntries];
    int64_t insert_sample[kMaxEntries];

    int32_t edit_order[kMaxEntries];  // entry numbers in the order they are written

    // Task-wide values.
    int32_t entry_count;
    int32_t time_in_samples;
    char task_path[kPathBytes];
    char dest_path[kPathBytes];
    char temp_path[kPathBytes + 32];  // the current crossfade's scratch file
    uint32_t dest_rate;
    int32_t dest_channels;
    int32_t dest_bits;
    int32_t dest_bytes_per_sample;
    int64_t dest_samples;
};

// Gives every row and task-wide value its default; task_path becomes "task.txt".
void SetDefaults(EditTable& table);

// Handles the command line: prints the help text and ends the run (kExitPlan) for "help"
// or "-h"; otherwise copies the first argument, if any, into task_path. A path of 128 bytes
// or more ends the run (kExitPlan).
void ReadCommandLine(int argc, char** argv, EditTable& table);

// Reads every source's format and length, takes the destination format from entry 0 and
// refuses sources that disagree (kExitPlan) or that are not 16/24-bit PCM, mono or stereo
// (kExitWav), and a destination that is one of the sources (kExitPlan).
void SurveySources(EditTable& table);

// First phase of the timeline: each row's read start and length in samples, with their
// checks (kExitPlan on a bad region, insert point or crossfade width).
void ResolveRegions(EditTable& table);

// Settles the write order: lead append entries first, then groups by their head's insert
// point, ties in task-file order.
void FindOrder(int32_t entry_count, const double* insert_point, int32_t* edit_order,
               const int32_t* append_flag);

// Second phase of the timeline: append rows placed after their predecessor, every row's
// insert sample, and the destination's length (kExitPlan when its header cannot hold it).
void PlaceEntries(EditTable& table);

// Writes the destination: header, silence, every entry in edit_order with its progress
// lines and crossfade, then the report.
void BuildDestination(EditTable& table);

// Crossfade steps around one entry's region insert. PrepareCrossfade settles the width,
// makes a fresh scratch file (its name in temp_path) and generates the mix; on failure it
// prints "Could not generate crossfade", removes the scratch file and clears xf_type.
// LayCrossfade lays the scratch file over the splice and removes it.
void PrepareCrossfade(EditTable& table, int32_t entry);
void LayCrossfade(EditTable& table, int32_t entry);
