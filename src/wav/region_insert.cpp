// Placeholder until this operation is built.

#include "wav/wav.h"

void INSERT_FILE(const char*, const char*, int64_t, int32_t, int32_t, int64_t, double, int64_t) {}
