// The one place that ends a run early.

#include "driver/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void Fail(int status, const char* format, ...)
{
    RemoveScratchFile();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    std::exit(status);
}
