// Questions about paths asked before a file is opened or replaced.

#include "base/base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Both questions leave errno as it was: a path that does not exist is an answer here, not a
// failure whose reason a later Fail should give. Plain stat, which follows links: the C++
// runtime's file-system library would be the only part of it the tool loads, and loading it
// costs about 0.9 MB of resident memory.
bool IsNamedPipe(const char* path)
{
    int saved_errno = errno;
    struct stat info;
    bool pipe = stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
    errno = saved_errno;
    return pipe;
}

bool SameFile(const char* path, const char* other)
{
    int saved_errno = errno;
    struct stat first;
    struct stat second;  // a path that does not exist names no file: false
    bool same = stat(path, &first) == 0 && stat(other, &second) == 0 &&
                first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    errno = saved_errno;
    return same;
}

bool FollowLinks(const char* path, char* out)
{
    size_t path_bytes = std::strlen(path);
    if (path_bytes >= kLongPathBytes) {
        return false;
    }
    std::memcpy(out, path, path_bytes + 1);
    for (int hops = 0;; hops++) {
        struct stat info;
        if (lstat(out, &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;  // the file itself, or a name that holds nothing yet
        }
        char link[kLongPathBytes];
        ssize_t got = readlink(out, link, sizeof link - 1);
        if (hops == kMaxLinkHops || got <= 0) {
            return false;
        }
        size_t link_bytes = static_cast<size_t>(got);
        link[link_bytes] = '\0';
        // A relative link counts from the directory that holds the link.
        size_t dir_bytes = 0;
        if (link[0] != '/') {
            const char* slash = std::strrchr(out, '/');
            dir_bytes = slash == nullptr ? 0 : static_cast<size_t>(slash - out) + 1;
        }
        if (dir_bytes + link_bytes >= kLongPathBytes) {
            return false;
        }
        std::memcpy(out + dir_bytes, link, link_bytes + 1);
    }
}

unsigned NewFileMode()
{
    constexpr mode_t kNewFileBits = 0666;  // rw for owner, group and others, before the umask
    mode_t mask = umask(0);                // the only way to read it is to set it
    umask(mask);
    return static_cast<unsigned>(kNewFileBits & ~mask);
}

// A file time in nanoseconds since 1970. Unsigned arithmetic, which wraps where a signed
// product would overflow (times set before 1678 or after 2262): the value only has to tell
// two times apart.
static int64_t Nanoseconds(const struct timespec& time)
{
    constexpr uint64_t kNanosecondsPerSecond = 1000000000;
    return static_cast<int64_t>(static_cast<uint64_t>(time.tv_sec) * kNanosecondsPerSecond +
                                static_cast<uint64_t>(time.tv_nsec));
}

static FileIdentity IdentityFrom(const struct stat& info)
{
    return {.device = static_cast<uint64_t>(info.st_dev),
            .inode = static_cast<uint64_t>(info.st_ino),
            .size_bytes = static_cast<int64_t>(info.st_size),
            .modified_ns = Nanoseconds(info.st_mtim),
            .changed_ns = Nanoseconds(info.st_ctim)};
}

bool IdentityOf(int descriptor, FileIdentity* identity)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return false;
    }
    *identity = IdentityFrom(info);
    return true;
}

bool IdentityOfPath(const char* path, FileIdentity* identity)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        return false;
    }
    *identity = IdentityFrom(info);
    return true;
}
