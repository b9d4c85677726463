// Edit table defaults, and the task file's entries taken into the rows.

#include <utility>
#include <vector>

#include "driver/driver.h"

void SetDefaults(EditTable& table)
{
    table = EditTable{};
}

void LoadTask(EditTable& table, TaskFile&& task)
{
    table.time_in_samples = task.time_in_samples;
    table.dest_path = task.dest_path;
    table.dest_line = task.dest_line;
    table.delivery = task.delivery;
    table.convert_to = task.format;
    table.rows.clear();
    table.rows.reserve(task.entries.size());
    for (TaskEntry& entry : task.entries) {
        table.rows.emplace_back();
        table.rows.back().task = std::move(entry);
    }
    table.edit_order.assign(task.entries.size(), 0);
    // The rows hold the entries from here on: at 100,000 entries the list is 14 MB.
    std::vector<TaskEntry>().swap(task.entries);
}
