// Placeholder until this operation is built.

#include "wav/wav.h"

void GET_ATTRIBUTES(int32_t, const char*, int32_t*, int64_t*, int64_t*, int64_t*, int32_t*, int32_t*, int32_t*) {}
