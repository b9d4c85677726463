// Placeholder until this operation is built.

#include "driver/driver.h"

void ReadCommandLine(int, char**, EditTable&) {}
