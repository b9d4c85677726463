// Edit ordering: the lead append entries first, then each group (a head and the append rows
// that follow it) by its head's insert point, lowest first, ties in task-file order.

#include "driver/driver.h"

#include <algorithm>
#include <vector>

void FindOrder(EditTable& table)
{
    const std::vector<EditRow>& rows = table.rows;
    const auto entry_count = static_cast<int32_t>(rows.size());
    // Heads are compared with "<" against a bound above every insert point: one that no
    // comparison puts below the bound (not a number, or so large that the bound is no
    // larger) comes after all the others, in task-file order.
    double top = 0.0;
    for (const EditRow& row : rows) {
        top = std::max(top, row.task.insert_point);
    }
    const double bound = top + 1.0;
    std::vector<int32_t> heads;
    std::vector<int32_t> unplaced;
    for (int32_t i = 0; i < entry_count; i++) {
        const TaskEntry& task = RowOf(table, i).task;
        if (!task.append) {
            (task.insert_point < bound ? heads : unplaced).push_back(i);
        }
    }
    std::stable_sort(heads.begin(), heads.end(), [&](int32_t a, int32_t b) {
        return RowOf(table, a).task.insert_point < RowOf(table, b).task.insert_point;
    });
    heads.insert(heads.end(), unplaced.begin(), unplaced.end());

    std::vector<int32_t>& edit_order = table.edit_order;
    edit_order.clear();
    edit_order.reserve(rows.size());
    for (int32_t i = 0; i < entry_count && RowOf(table, i).task.append; i++) {
        edit_order.push_back(i);
    }
    for (int32_t head : heads) {
        edit_order.push_back(head);
        for (int32_t j = head + 1; j < entry_count && RowOf(table, j).task.append; j++) {
            edit_order.push_back(j);
        }
    }
}
