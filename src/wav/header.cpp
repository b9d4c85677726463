// Placeholder until this operation is built.

#include "wav/wav.h"

void MAKE_HEADER(const char*, int32_t, int32_t, int64_t, int16_t) {}
bool MAKE_HEADER_NEW(const char*, int32_t, int32_t, int64_t, int16_t) { return false; }
