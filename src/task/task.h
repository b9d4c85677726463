// Task file reader: the rows of a task file and the reader that fills them from the
// plain-text task file.

#pragma once

#include <cstdint>

#include "base/base.h"  // kPathBytes

constexpr int kMaxEntries = 512;  // "src" entries of one task file

constexpr int64_t kMaxTaskBytes = 65535;  // the largest task file read; one more ends the run
constexpr int64_t kTaskBufferBytes = kMaxTaskBytes + 1;  // the text and its terminator
constexpr int64_t kMinNameBytes = 4;               // a shorter "src" or "dest" name ends the run
constexpr int64_t kMaxNameBytes = kPathBytes - 1;  // a longer name ends the run
constexpr int32_t kMaxXfType = 4;                  // crossfade curves 1 to 4; 0: none
constexpr int32_t kXfTypeNone = 0;
constexpr float kLevelCeilingDb = 24.0f;  // "lvl" values from here up are ignored
constexpr float kDefaultXfWidthMs = 100.0f;
static_assert(kMinNameBytes <= kMaxNameBytes);

// One "src" entry as the task file gives it. Time values are in the task's unit: seconds,
// or samples when the task begins with "using_samples".
struct TaskEntry {
    char source_path[kPathBytes] = {};
    double copy_start = 0.0;    // xin
    double copy_stop = 0.0;     // xout; 0.0: the source's end
    double trim_amount = 0.0;   // added to the stop
    double insert_point = 0.0;  // ins
    bool append = true;         // no "ins" (or "ins app"): lands right after the previous entry
    double level_db = 0.0;
    float xf_width_ms = kDefaultXfWidthMs;
    int32_t xf_type = kXfTypeNone;  // 1 to 4: the curve
    bool xf_overlap = false;        // "overlap" after the type: the outgoing region runs on
    int32_t line = 0;               // the task-file line of its "src", for diagnostics
};

// What a task file holds.
struct TaskFile {
    TaskEntry entries[kMaxEntries];
    int32_t entry_count = 0;
    char dest_path[kPathBytes] = {};
    bool time_in_samples = false;
};

// Reads the task file at `task_path` into `task`, which holds its defaults. Tokens are
// separated by tab, line feed and carriage return. Ends the run (kExitPlan) when the file
// cannot be read, is too long, names a source or destination that is too short, too long or
// missing, or has a 513th entry.
void ReadTaskFile(const char* task_path, TaskFile& task);
