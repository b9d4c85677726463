// Placeholder until this operation is built.

#include "dsp/dsp.h"

void NUM16MONO_TO_CHAR(const int32_t*, uint8_t*, int64_t) {}
void NUM24MONO_TO_CHAR(const int64_t*, uint8_t*, int64_t) {}
void NUM16STER_TO_CHAR(const int32_t*, const int32_t*, uint8_t*, int64_t) {}
void NUM24STER_TO_CHAR(const int64_t*, const int64_t*, uint8_t*, int64_t) {}
