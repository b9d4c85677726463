// Placeholder until this operation is built.

#include "dsp/dsp.h"

int64_t CrossfadeWidth(float, uint32_t, int32_t) { return 0; }
int32_t CROSSFADE(int64_t, int64_t, int64_t, int32_t, const char*, const char*, double, const char*, int32_t, int32_t) { return 0; }
