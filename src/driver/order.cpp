// Edit ordering: the lead append entries first, then each group (a head and the append rows
// that follow it) by its head's insert point, lowest first, ties in task-file order.

#include "driver/driver.h"

#include <algorithm>

void FindOrder(int32_t entry_count, const double* insert_point, int32_t* edit_order,
               const int32_t* append_flag)
{
    if (entry_count < 1) {
        return;
    }
    entry_count = std::min(entry_count, kMaxEntries);
    bool marked[kMaxEntries];  // rows that can no longer be chosen as the next head
    double top = 0.0;
    for (int32_t i = 0; i < entry_count; i++) {
        marked[i] = append_flag[i] == 1;
        top = std::max(top, insert_point[i]);
    }
    int32_t p = 0;
    while (p < entry_count && append_flag[p] == 1) {
        edit_order[p] = p;
        p++;
    }
    while (p < entry_count) {
        // Every search starts above every head's insert point.
        double v = top + 1.0;
        int32_t m = -1;
        for (int32_t j = 0; j < entry_count; j++) {
            if (!marked[j] && insert_point[j] < v) {
                m = j;
                v = insert_point[j];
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
        for (int32_t j = m + 1; j < entry_count && append_flag[j] == 1; j++) {
            edit_order[p++] = j;
        }
        marked[m] = true;
    }
}
