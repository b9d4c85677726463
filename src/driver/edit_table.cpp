// Edit table defaults.

#include "driver/driver.h"

#include <cstring>

namespace
{
constexpr int32_t kDefaultAppend = 1;
constexpr float kDefaultXfWidthMs = 100.0f;
constexpr int32_t kDefaultXfWidthSamples = 4410;
constexpr const char* kDefaultTaskPath = "task.txt";
}  // namespace

void SetDefaults(EditTable& table)
{
    std::memset(&table, 0, sizeof table);
    for (int i = 0; i < kMaxEntries; i++) {
        table.append_flag[i] = kDefaultAppend;
        table.xf_width_ms[i] = kDefaultXfWidthMs;
        table.xf_width_samples[i] = kDefaultXfWidthSamples;
    }
    std::strcpy(table.task_path, kDefaultTaskPath);
}
