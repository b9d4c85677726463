// Edit ordering: the lead append entries first, then each group (a head and the append rows
// that follow it) by its head's insert point, lowest first, ties in task-file order.

#include "driver/driver.h"

#include <algorithm>

void FindOrder(EditTable& table)
{
    const int32_t entry_count = std::min(table.entry_count, kMaxEntries);
    if (entry_count < 1) {
        return;
    }
    const EditRow* rows = table.rows;
    int32_t* edit_order = table.edit_order;
    bool marked[kMaxEntries];  // rows that can no longer be chosen as the next head
    double top = 0.0;
    for (int32_t i = 0; i < entry_count; i++) {
        marked[i] = rows[i].task.append;
        top = std::max(top, rows[i].task.insert_point);
    }
    int32_t p = 0;
    while (p < entry_count && rows[p].task.append) {
        edit_order[p] = p;
        p++;
    }
    while (p < entry_count) {
        // Every search starts above every head's insert point.
        double v = top + 1.0;
        int32_t m = -1;
        for (int32_t j = 0; j < entry_count; j++) {
            if (!marked[j] && rows[j].task.insert_point < v) {
                m = j;
                v = rows[j].task.insert_point;
            }
        }
        // A head that no comparison can find (not a number, or too large for the search to
        // start above it) is taken in task-file order, so every row is written exactly once.
        for (int32_t j = 0; m < 0 && j < entry_count; j++) {
            if (!marked[j]) {
                m = j;
            }
        }
        edit_order[p++] = m;
        for (int32_t j = m + 1; j < entry_count && rows[j].task.append; j++) {
            edit_order[p++] = j;
        }
        marked[m] = true;
    }
}
