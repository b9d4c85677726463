// Edit ordering: the lead append entries first, then each group (a head and the append rows
// that follow it) by its head's insert point, lowest first, ties in task-file order.

#include "driver/driver.h"

#include <algorithm>
#include <vector>

void FindOrder(EditTable& table)
{
    const std::vector<EditRow>& rows = table.rows;
    const size_t entry_count = rows.size();
    std::vector<int32_t>& edit_order = table.edit_order;
    edit_order.assign(entry_count, 0);
    std::vector<bool> marked(entry_count);  // rows that can no longer be chosen as the next head
    double top = 0.0;
    for (size_t i = 0; i < entry_count; i++) {
        marked[i] = rows[i].task.append;
        top = std::max(top, rows[i].task.insert_point);
    }
    size_t p = 0;
    while (p < entry_count && rows[p].task.append) {
        edit_order[p] = static_cast<int32_t>(p);
        p++;
    }
    while (p < entry_count) {
        // Every search starts above every head's insert point.
        double v = top + 1.0;
        size_t m = entry_count;  // none yet
        for (size_t j = 0; j < entry_count; j++) {
            if (!marked[j] && rows[j].task.insert_point < v) {
                m = j;
                v = rows[j].task.insert_point;
            }
        }
        // A head that no comparison can find (not a number, or too large for the search to
        // start above it) is taken in task-file order, so every row is written exactly once.
        for (size_t j = 0; m == entry_count && j < entry_count; j++) {
            if (!marked[j]) {
                m = j;
            }
        }
        edit_order[p++] = static_cast<int32_t>(m);
        for (size_t j = m + 1; j < entry_count && rows[j].task.append; j++) {
            edit_order[p++] = static_cast<int32_t>(j);
        }
        marked[m] = true;
    }
}
