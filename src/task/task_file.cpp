// Placeholder until this operation is built.

#include "task/task.h"

void ReadTaskFile(int32_t&, char (*)[kPathBytes], char*, double*, double*, double*, double*, int32_t*, const char*, int32_t&, int32_t*, float*, double*) {}
