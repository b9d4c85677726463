// Placeholder until this operation is built.

#include "wav/wav.h"

int64_t Assem2(const uint8_t*) { return 0; }
int64_t Assem4(const uint8_t*) { return 0; }
void Decon2(int64_t, uint8_t*) {}
void Decon4(int64_t, uint8_t*) {}
