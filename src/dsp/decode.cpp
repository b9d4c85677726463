// Placeholder until this operation is built.

#include "dsp/dsp.h"

void CHAR_TO_NUM32(const uint8_t*, int64_t*, int32_t, int64_t) {}
void CHAR_TO_NUM32_STEREO(const uint8_t*, int64_t*, int64_t*, int32_t, int64_t) {}
