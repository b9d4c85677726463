// Questions about paths asked before a file is opened or replaced.

#include "base/base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// The directory a path's final name lies in, and that name: "sub/out.wav" is "sub" and
// "out.wav", "out.wav" is "." and "out.wav", "/out.wav" is "/" and "out.wav". A path that
// ends in a slash has no final name ("").
struct FinalName {
    std::string directory;
    std::string name;
};
static FinalName SplitFinalName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string("."), path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameDestination(const char* path, const char* other)
{
    int saved_errno = errno;
    char target[kLongPathBytes];
    char other_target[kLongPathBytes];
    bool same = false;
    if (FollowLinks(path, target) && FollowLinks(other, other_target)) {
        struct stat first;
        struct stat second;
        same = stat(target, &first) == 0 && stat(other_target, &second) == 0 &&
               first.st_dev == second.st_dev && first.st_ino == second.st_ino;
        // A name that holds nothing yet: the same name in the same directory, however each
        // path spells the directory (".", "sub/..", a link to it).
        const FinalName one = SplitFinalName(target);
        const FinalName two = SplitFinalName(other_target);
        same = same || (!one.name.empty() && one.name == two.name &&
                        stat(one.directory.c_str(), &first) == 0 &&
                        stat(two.directory.c_str(), &second) == 0 &&
                        first.st_dev == second.st_dev && first.st_ino == second.st_ino);
    }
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
