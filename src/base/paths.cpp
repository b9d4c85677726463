// Questions about paths asked before a file is opened, and the registry of scratch files.

#include "base/base.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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
