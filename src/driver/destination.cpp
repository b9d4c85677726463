// The destination is written into a scratch file beside the file it names (without a name
// where the file system allows) and renamed over that file only once its last byte is
// written: until then an existing destination stays byte for byte as it was, whatever ends
// the run, and two runs never write one file.

#include "driver/driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/base.h"  // FollowLinks, MakeScratchFile, PlaceScratchFile, Fail

// The scratch file's name, where it has one: the destination's own, this, the process id
// and a count.
constexpr char kDestinationScratchStem[] = ".tavrin-";
constexpr mode_t kPermissionBits = 0777;  // what an existing destination keeps

// Sets dest_is_source and dest_identity: whether the file at the destination now is one that
// the survey read. (When another run replaced it since the survey, it is not; but then this
// run's entries that read it find it changed and end the run.)
static void NoteSourceAtDestination(EditTable& table)
{
    table.dest_is_source = false;
    if (!IdentityOfPath(table.target_path, &table.dest_identity)) {
        return;  // no destination yet
    }
    for (const EditRow& row : table.rows) {
        if (row.source.identity == table.dest_identity) {
            table.dest_is_source = true;
            return;
        }
    }
}

// The directory that holds the target, opened for a lock and a sync (read-only, as a
// directory must be); -1 when it cannot be opened.
static int OpenTargetDirectory(const EditTable& table)
{
    char directory[kLongPathBytes];
    const char* slash = std::strrchr(table.target_path, '/');
    if (slash == nullptr) {
        std::snprintf(directory, sizeof directory, ".");
    } else if (slash == table.target_path) {
        std::snprintf(directory, sizeof directory, "/");
    } else {
        std::snprintf(directory, sizeof directory, "%.*s",
                      static_cast<int>(slash - table.target_path), table.target_path);
    }
    return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Renames the scratch file over the target. When the destination is one of the sources, it
// must still be the file the survey read: under an exclusive lock on the directory, which
// every in-place edit takes for its check and its rename, another run's result that took its
// place since ends this run ("... changed during the run"), and the other run's result stays.
// With --sync the directory, which now names the new file, is synced after the rename. Once
// the rename is done, signals wait until the run ends (PlaceScratchFile).
static void PlaceDestination(EditTable& table)
{
    int directory = table.dest_is_source || table.sync ? OpenTargetDirectory(table) : -1;
    if (table.dest_is_source) {
        // Without a lock (a file system that has none) the check still stands, only not
        // atomic with the rename.
        if (directory >= 0 && flock(directory, LOCK_EX) != 0) {
            // go on unlocked
        }
        FileIdentity now;
        if (!IdentityOfPath(table.target_path, &now) || !(now == table.dest_identity)) {
            if (directory >= 0) {
                close(directory);
            }
            errno = 0;  // no call failed: the file is another one
            FailFile(FileFailure::kChanged, table.dest_path.c_str());
        }
    }
    if (!PlaceScratchFile(table.scratch_path, table.target_path)) {
        int rename_error = errno;
        if (directory >= 0) {
            close(directory);
        }
        errno = rename_error;
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    if (table.sync && (directory < 0 || fsync(directory) != 0)) {
        table.dest_not_durable = true;
        DiagnoseAt(Severity::kError, table.dest_line,
                   "%s is in place, but its directory could not be synced to the disk: %s",
                   table.dest_path.c_str(), std::strerror(errno));
    }
    if (directory >= 0) {
        close(directory);  // and with it the lock
    }
}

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
    NoteSourceAtDestination(table);
    // A destination the run may not write is refused, though the rename could replace it.
    if (exists && faccessat(AT_FDCWD, table.target_path, W_OK, AT_EACCESS) != 0) {
        FailFile(FileFailure::kOpen, table.dest_path.c_str());
    }
    int descriptor =
        MakeScratchFile(table.target_path, kDestinationScratchStem, table.scratch_path);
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
    // An fsync before the rename only with --sync: it guards against a crash of the machine,
    // not a failed run, and costs a wait for the disk that a build held by the page cache
    // does not otherwise have (README, "Durable output").
    if (table.sync && fsync(fileno(dest)) != 0) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    if (std::fclose(dest) != 0) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    RefuseOtherKinds(table);  // in case one appeared at the name during the build
    PlaceDestination(table);
}
