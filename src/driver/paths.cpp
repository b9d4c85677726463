// Questions about paths asked before a file is opened.

#include <filesystem>
#include <system_error>

#include "driver/driver.h"

bool IsNamedPipe(const char* path)
{
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::fifo;
}

bool SameFile(const char* path, const char* other)
{
    std::error_code error;  // a path that does not exist names no file: false
    return std::filesystem::equivalent(path, other, error);
}
