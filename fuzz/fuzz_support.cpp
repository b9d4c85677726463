// Fuzz-build helpers: the end of Fail that throws, which ends one input instead of the
// process; the scratch directory and the descriptor check.

#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/base.h"  // SetFailEnd

namespace
{

void ThrowRefusal(int status)
{
    throw FuzzRefusal{status};
}

// Set before any input runs: Fail prints its message and removes the scratch files as the
// tool's does, then throws instead of ending the process.
[[maybe_unused]] const bool fail_end_set = [] {
    SetFailEnd(ThrowRefusal);
    return true;
}();

}  // namespace

namespace
{

void RemoveScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(ScratchDir(), ignored);
}

}  // namespace

const std::string& ScratchDir()
{
    static const std::string dir = [] {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error)) {
            base = std::filesystem::temp_directory_path();
        }
        std::filesystem::path made = base / ("tavrin-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made, error);
        if (error) {
            std::fprintf(stderr, "cannot make %s\n", made.c_str());
            std::abort();
        }
        return made.string() + "/";
    }();
    static const bool cleanup_registered = [] { return std::atexit(RemoveScratchDir) == 0; }();
    (void)cleanup_registered;
    return dir;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

int LowestFreeFd()
{
    int fd = dup(STDIN_FILENO);
    if (fd < 0) {
        fd = open("/dev/null", O_RDONLY);
    }
    if (fd < 0) {
        std::fprintf(stderr, "cannot take a descriptor\n");
        std::abort();
    }
    close(fd);
    return fd;
}

void CheckNoFileLeft(int lowest_free_before, const char* what)
{
    int after = LowestFreeFd();
    if (after > lowest_free_before) {
        std::fprintf(stderr, "%s left a file open (lowest free descriptor %d, was %d)\n", what,
                     after, lowest_free_before);
        std::abort();
    }
}
