// Placeholder until this operation is built.

#include "dsp/dsp.h"

int32_t Saturate16(double) { return 0; }
int64_t Saturate24(double) { return 0; }
double Gain(double) { return 1.0; }
void NewLevel(uint8_t*, int32_t, int32_t, int64_t, double) {}
