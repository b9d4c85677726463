// Edit table defaults, and the task file's entries taken into the rows.

#include "driver/driver.h"

#include <cstring>

void SetDefaults(EditTable& table)
{
    table = EditTable{};
}

void LoadTask(EditTable& table, const TaskFile& task)
{
    table.entry_count = task.entry_count;
    table.time_in_samples = task.time_in_samples;
    std::memcpy(table.dest_path, task.dest_path, sizeof table.dest_path);
    table.dest_line = task.dest_line;
    for (int32_t i = 0; i < task.entry_count; i++) {
        table.rows[i] = EditRow{};
        table.rows[i].task = task.entries[i];
    }
}
