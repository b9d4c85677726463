// The destination is written under a scratch name beside the file it names and renamed over
// that file only once its last byte is written: until then an existing destination stays
// byte for byte as it was, whatever ends the run, and two runs never write one file.

#include "driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/base.h"  // FollowLinks, MakeScratchFile, RenameScratchFile, Fail

// The scratch file's name: the destination's own, this, the process id and a count.
constexpr char kDestinationScratchStem[] = ".tavrin-";
constexpr mode_t kPermissionBits = 0777;  // what an existing destination keeps

// Ends the run when the file the destination names exists but is no regular file: renaming
// over a device or a directory would replace it, or fail only after the whole build.
static void RefuseOtherKinds(const EditTable& table)
{
    struct stat info;
    if (stat(table.target_path, &info) == 0 && !S_ISREG(info.st_mode)) {
        Fail(kExitWav, "Destination %s is not a regular file\n", table.dest_path.c_str());
    }
}

FILE* OpenDestination(EditTable& table)
{
    if (!FollowLinks(table.dest_path.c_str(), table.target_path)) {
        FailFile(FileFailure::kOpen, table.dest_path.c_str());
    }
    RefuseOtherKinds(table);
    struct stat info;
    bool exists = stat(table.target_path, &info) == 0;
    // A destination the run may not write is refused, though the rename could replace it.
    if (exists && faccessat(AT_FDCWD, table.target_path, W_OK, AT_EACCESS) != 0) {
        FailFile(FileFailure::kOpen, table.dest_path.c_str());
    }
    char stem[kLongPathBytes];
    int stem_bytes =
        std::snprintf(stem, sizeof stem, "%s%s", table.target_path, kDestinationScratchStem);
    int descriptor = stem_bytes > 0 && static_cast<size_t>(stem_bytes) < sizeof stem
                         ? MakeScratchFile(stem, table.scratch_path)
                         : -1;
    if (descriptor < 0) {
        FailFile(FileFailure::kOpen, table.dest_path.c_str());
    }
    // The finished file has the old one's permissions, or a new file's; where the run may,
    // its owner and group too. A file system that keeps no modes refuses harmlessly.
    mode_t mode = exists ? info.st_mode & kPermissionBits : static_cast<mode_t>(NewFileMode());
    if (exists && fchown(descriptor, info.st_uid, info.st_gid) != 0) {
        // not the owner's to give: the file stays the run's
    }
    fchmod(descriptor, mode);
    FILE* dest = fdopen(descriptor, "w+b");
    if (dest == nullptr) {
        close(descriptor);
        FailFile(FileFailure::kOpen, table.dest_path.c_str());  // removes the scratch file
    }
    std::setvbuf(dest, nullptr, _IONBF, 0);  // large transfers go straight to the file
    return dest;
}

void CloseDestination(EditTable& table, FILE* dest)
{
    // No fsync before the rename: it guards against a crash of the machine, not a failed
    // run, and triples the time of a build that the page cache holds (85 MB: 0.04 to 0.11 s).
    if (std::fclose(dest) != 0) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    RefuseOtherKinds(table);  // in case one appeared at the name during the build
    if (!RenameScratchFile(table.scratch_path, table.target_path)) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
}
