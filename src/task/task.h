// Task file reader: fills the edit table's task fields from the plain-text task file.

#pragma once

#include <cstdint>

#include "driver/driver.h"  // kMaxEntries, kPathBytes

constexpr int64_t kMaxTaskBytes = 65535;  // the largest task file read; one more ends the run
constexpr int64_t kTaskBufferBytes = kMaxTaskBytes + 1;  // the text and its terminator
constexpr int64_t kMinNameBytes = 4;  // a shorter "src" or "dest" name ends the run
constexpr int64_t kMaxNameBytes = kPathBytes - 1;  // a longer name ends the run
constexpr int32_t kMaxXfType = 4;                  // crossfade curves 1 to 4; 0: none
constexpr float kLevelCeilingDb = 24.0f;  // "lvl" values from here up are ignored
static_assert(kMinNameBytes <= kMaxNameBytes);

// Reads the task file at `task_path` into the task fields. Tokens are separated by tab,
// line feed and carriage return. Writes only what the text names; the caller has set the
// defaults. Ends the run (kExitPlan) when the file cannot be read, is too long, names a
// source or destination that is too short, too long or missing, or has a 513th entry.
void ReadTaskFile(int32_t& entry_count, char (*source_path)[kPathBytes], char* dest_path,
                  double* copy_start, double* copy_stop, double* insert_point,
                  double* trim_amount, int32_t* append_flag, const char* task_path,
                  int32_t& time_in_samples, int32_t* xf_type, float* xf_width_ms,
                  double* level_db);
