// The one place that ends a run early.

#include "base/base.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Enough for any failure line: a message and a path of at most 4095 bytes or two.
constexpr int kFailMessageBytes = 12288;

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
    int system_error = errno;  // the failed call's reason; removing files below sets its own
    RemoveScratchFiles();
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char message[kFailMessageBytes];
    std::vsnprintf(message, sizeof message, format, again);
    va_end(again);
    // Under --quiet the explanation below is the failure's one line.
    if (FailureStream() == stdout) {
        std::vfprintf(stdout, format, args);
    }
    va_end(args);
    std::fflush(stdout);
    ExplainFailure(message, system_error);
    fail_end(status);
    std::abort();  // a hook that returned: the run must still not go on
}

namespace
{

// The texts of FileFailure, in its order. Each takes the path once or not at all.
constexpr const char* kFileFailureTexts[] = {
    "Cannot open file %s\n",
    "Cannot read file %s\n",
    "Cannot write file %s\n",
    "Can't find data block in wave file!\n",
    "Can't find format chunk in wave file!\n",
    "Cannot find file in track list called %s!!\n",
    "%s changed during the run\n",
};
static_assert(sizeof kFileFailureTexts / sizeof kFileFailureTexts[0] ==
                  static_cast<size_t>(FileFailure::kChanged) + 1,
              "one text per failure");

}  // namespace

void FailFile(FileFailure failure, const char* path)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    // A scratch file is named as the user would know it, not by the path that opens it.
    Fail(kExitWav, kFileFailureTexts[static_cast<size_t>(failure)],
         path != nullptr ? ScratchFileName(path) : path);
#pragma GCC diagnostic pop
}
