// Shared by the fuzz targets: a Fail that ends one input instead of the process (set up when
// the target loads), a scratch
// directory of this process's own, and a check that an input left no file open.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What Fail throws in the fuzz targets: the exit status the tool would have ended with.
struct FuzzRefusal {
    int status;
};

// A directory for this process alone (under /dev/shm when there is one), made on first use
// and removed when the process exits normally. Ends in '/'.
const std::string& ScratchDir();

// Writes `size` bytes to `path`, replacing the file; aborts when it cannot.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

// The lowest descriptor number not in use. A FILE left open by an input takes the lowest
// free number, so the value after the input is larger than before it.
int LowestFreeFd();

// Aborts with a message naming `what` when the input has left a file open, given the
// lowest free descriptor number taken before it.
void CheckNoFileLeft(int lowest_free_before, const char* what);
