// Placeholder until this operation is built.

#include "driver/driver.h"

void PrepareCrossfade(EditTable&, int32_t) {}
void LayCrossfade(EditTable&, int32_t) {}
