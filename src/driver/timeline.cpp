// Placeholder until this operation is built.

#include "driver/driver.h"

void ResolveRegions(EditTable&) {}
void PlaceEntries(EditTable&) {}
