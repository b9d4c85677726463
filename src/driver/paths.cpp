// Questions about paths asked before a file is opened, and the one scratch file of the run.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/driver.h"

bool IsNamedPipe(const char* path)
{
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::fifo;
}

static const char* scratch_path = nullptr;

void SetScratchFile(const char* path)
{
    scratch_path = path;
}

void RemoveScratchFile()
{
    if (scratch_path != nullptr && scratch_path[0] != '\0') {
        std::remove(scratch_path);
    }
    scratch_path = nullptr;
}

bool SameFile(const char* path, const char* other)
{
    std::error_code error;  // a path that does not exist names no file: false
    return std::filesystem::equivalent(path, other, error);
}
