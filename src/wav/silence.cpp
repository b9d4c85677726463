// Placeholder until this operation is built.

#include "wav/wav.h"

void PAD_FILE(const char*, int64_t, int32_t, int32_t, int64_t) {}
