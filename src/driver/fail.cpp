// The one place that ends a run early.

#include "driver/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static const char* scratch_path = nullptr;

void SetScratchFile(const char* path)
{
    scratch_path = path;
}

void Fail(int status, const char* format, ...)
{
    if (scratch_path != nullptr && scratch_path[0] != '\0') {
        std::remove(scratch_path);
        scratch_path = nullptr;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    std::exit(status);
}
