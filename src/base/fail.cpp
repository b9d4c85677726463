// The one place that ends a run early, and the one shape of a diagnostic.

#include "base/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static void ExitProcess(int status)
{
    std::exit(status);
}

static FailEnd fail_end = ExitProcess;

void SetFailEnd(FailEnd end)
{
    fail_end = end != nullptr ? end : ExitProcess;
}

void Fail(int status, const char* format, ...)
{
    RemoveScratchFiles();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    fail_end(status);
    std::abort();  // a hook that returned: the run must still not go on
}

void Diagnose(Severity severity, const char* format, ...)
{
    std::fflush(stdout);  // the lines of both streams keep their order on a terminal
    std::fputs(severity == Severity::kWarning ? "tavrin: warning: " : "tavrin: error: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
