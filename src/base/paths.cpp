// Questions about paths asked before a file is opened, and the registry of scratch files.

#include "base/base.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

// Both questions leave errno as it was: a path that does not exist is an answer here, not a
// failure whose reason a later Fail should give.
bool IsNamedPipe(const char* path)
{
    int saved_errno = errno;
    std::error_code error;
    bool pipe = std::filesystem::status(path, error).type() == std::filesystem::file_type::fifo;
    errno = saved_errno;
    return pipe;
}

bool SameFile(const char* path, const char* other)
{
    int saved_errno = errno;
    std::error_code error;  // a path that does not exist names no file: false
    bool same = std::filesystem::equivalent(path, other, error);
    errno = saved_errno;
    return same;
}

static const char* scratch_paths[kMaxScratchFiles] = {};

bool RegisterScratchFile(const char* path)
{
    for (const char*& slot : scratch_paths) {
        if (slot == nullptr) {
            slot = path;
            return true;
        }
    }
    return false;
}

void RemoveScratchFile(const char* path)
{
    for (const char*& slot : scratch_paths) {
        if (slot != nullptr && std::strcmp(slot, path) == 0) {
            std::remove(slot);
            slot = nullptr;
        }
    }
}

void RemoveScratchFiles()
{
    for (const char*& slot : scratch_paths) {
        if (slot != nullptr && slot[0] != '\0') {
            std::remove(slot);
        }
        slot = nullptr;
    }
}
