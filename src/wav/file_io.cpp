// Placeholder until this operation is built.

#include "wav/wav.h"

FILE* OPEN_FILE(const char*, const char*) { return nullptr; }
int64_t FILE_BYTES(FILE*, const char*) { return 0; }
void WRITE_AT(FILE*, const char*, int64_t, const uint8_t*, int64_t) {}
void CLOSE_FILE(FILE*, const char*) {}
void READ_AUDIO(FILE*, const char*, const AudioSpan&, int64_t, uint8_t*, int64_t) {}
