// Placeholder until this operation is built.

#include "driver/driver.h"

void FindOrder(int32_t, const double*, int32_t*, const int32_t*) {}
