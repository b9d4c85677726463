// Placeholder until this operation is built.

#include "wav/wav.h"

int64_t FIND_CHUNK(FILE*, const char*) { return -1; }
bool FIND_AUDIO(FILE*, AudioSpan*) { return false; }
