// Diagnostics on standard error: one shape for every warning and error, the place they point
// at (task file and line), --strict and --quiet.

#include "base/base.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

char diagnostic_file[kLongPathBytes] = {};  // the task file as diagnostics name it; "": none
int32_t diagnostic_line = 0;                // 0: no line
bool quiet = false;
bool strict = false;
bool strict_end_deferred = false;
int32_t strict_errors = 0;  // warnings turned into errors since the run began

const char* failure_note = nullptr;  // what Fail's explanation adds; see SetFailureNote

// "task.txt:7: ", "task.txt: " or nothing.
void PrintPlace(int32_t line)
{
    if (diagnostic_file[0] == '\0' || line == kNoPlace) {
        return;
    }
    if (line > 0) {
        std::fprintf(stderr, "%s:%" PRId32 ": ", diagnostic_file, line);
    } else {
        std::fprintf(stderr, "%s: ", diagnostic_file);
    }
}

[[noreturn]] void EndStrictRun()
{
    std::fputs("tavrin: error: warnings are errors under --strict\n", stderr);
    Fail(kExitPlan, "%s", "");
}

void DiagnoseLine(Severity severity, int32_t line, const char* format, va_list args)
{
    int saved_errno = errno;  // a failure after a warning still names its own reason
    bool as_error = severity == Severity::kError || (severity == Severity::kWarning && strict);
    const char* label = as_error ? "tavrin: error: " : "tavrin: warning: ";
    if (severity == Severity::kNote || severity == Severity::kHint) {
        label = severity == Severity::kNote ? "tavrin: note: " : "tavrin: hint: ";
    }
    std::fflush(stdout);  // the lines of both streams keep their order on a terminal
    std::fputs(label, stderr);
    PrintPlace(line);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    errno = saved_errno;
    if (severity == Severity::kWarning && strict) {
        strict_errors++;
        if (!strict_end_deferred) {
            EndStrictRun();
        }
    }
}

}  // namespace

void Diagnose(Severity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DiagnoseLine(severity, diagnostic_line, format, args);
    va_end(args);
}

void DiagnoseAt(Severity severity, int32_t line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DiagnoseLine(severity, line, format, args);
    va_end(args);
}

void SetDiagnosticFile(const char* name)
{
    std::snprintf(diagnostic_file, sizeof diagnostic_file, "%s", name != nullptr ? name : "");
}

void SetDiagnosticLine(int32_t line)
{
    diagnostic_line = line;
    errno = 0;
}

void SetQuiet(bool on)
{
    quiet = on;
}

void SetStrict(bool on)
{
    strict = on;
    strict_end_deferred = false;
    strict_errors = 0;  // a run counts its own warnings
}

void DeferStrictEnd(bool defer)
{
    strict_end_deferred = defer;
    if (!defer && strict_errors > 0) {
        EndStrictRun();
    }
}

void SetFailureNote(const char* note)
{
    failure_note = note;
}

FILE* FailureStream()
{
    return quiet ? stderr : stdout;
}

void ExplainFailure(const char* message, int system_error)
{
    size_t first_line = std::strcspn(message, "\n");
    if (first_line == 0) {
        return;  // an empty message: its lines went before it (the format listings)
    }
    std::fputs("tavrin: error: ", stderr);
    PrintPlace(diagnostic_line);
    std::fwrite(message, 1, first_line, stderr);
    if (failure_note != nullptr && failure_note[0] != '\0') {
        std::fprintf(stderr, " (%s)", failure_note);
    }
    if (system_error != 0) {
        std::fprintf(stderr, ": %s", std::strerror(system_error));
    }
    std::fputc('\n', stderr);
}
