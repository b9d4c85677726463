// The scratch-file registry and the signal cleanup that reads it. A slot's names are written
// only while the cleanup signals are blocked, and its in_use flag is set after they are
// complete and cleared before the slot is reused, so a handler that runs at any moment sees
// whole names only.
//
// Where the file system can make a file without a name (O_TMPFILE: ext4, xfs, btrfs, tmpfs)
// a scratch file has none: the registry keeps a descriptor on it and hands out
// "/proc/self/fd/N" as its path, which opens the same file again, and a run that ends in any
// way, SIGKILL included, leaves nothing behind. A file that must stay (the destination, the
// picture) gets a short name beside its target only at the end and is renamed over it at
// once. Elsewhere a scratch file is named as before ("out.wav.tavrin-4711-0"), and a scratch
// file made in a directory that holds none of the run's removes the ones there of runs that
// have ended.

#include "base/base.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

// Every signal whose default action ends the process and that a user, a shell or a limit
// sends to a running command: each removes the scratch files first. SIGXFSZ is ignored
// instead (a write past the file-size limit then fails as on a full disk), and SIGKILL and
// SIGSTOP cannot be caught.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int kSignalExitBase = 128;  // a shell's status for a run ended by signal n: 128 + n
// A scratch name ends in the process id and a count ("out.wav.tavrin-4711-0"): no other
// run on this machine makes the same name, and the exclusive create settles the rest (a
// leftover file, another machine on a shared directory) by counting on.
constexpr int kNameTries = 100;
constexpr int kScratchFileMode = 0600;  // the run's own until it is renamed
// One name inside a directory: NAME_MAX bytes and a terminator.
constexpr int kNameBytes = 256;
// The name a scratch file takes where its full name would not fit (in a directory entry or
// in a path), and the name an unnamed file gets just before it replaces its target:
// ".tavrin-4711-0" in the target's directory.
constexpr char kShortStem[] = ".tavrin-";
// How a run names its scratch files, before "<process>-<count>": the destination's and the
// picture's, a crossfade's, a converted copy's (each after the target's name), and the dry
// run's rehearsal in the temporary directory. A leftover is recognised by these alone.
constexpr const char* kScratchStems[] = {".tavrin-", ".xfade-", ".convert-", "tavrin-dry-run."};
// How every file the tool writes begins (a WAV file, plain or RF64, and the SVG picture's
// XML declaration): a leftover that begins otherwise was not written by a run.
constexpr char kFileStarts[][5] = {"RIFF", "RF64", "<?xm"};
constexpr int kFileStartBytes = 4;
// The path that opens an unnamed scratch file again, from the registry's descriptor.
constexpr char kDescriptorPath[] = "/proc/self/fd/%d";
// Directories that hold scratch files at once: the destination's, the picture's, the
// temporary directory, with room to spare; an entry no scratch file uses is reused.
constexpr int kMaxScratchDirectories = 8;
// File systems shared between machines (statfs magic numbers): a process id in a leftover's
// name there may be another machine's, so no leftover is removed from them.
constexpr uint32_t kSharedFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x00C36400,  // Ceph
    0x65735546,  // FUSE (sshfs and others)
    0x01021997,  // 9p
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
};

// The registry, slot by slot. A slot whose directory is -1 is a file registered by its path
// (RegisterScratchFile); else entry_names holds its name in that directory, "" for a file
// without one.
char scratch_paths[kMaxScratchFiles][kLongPathBytes];  // as handed out: what callers open
char shown_names[kMaxScratchFiles][kLongPathBytes];    // what a message calls the file
char entry_names[kMaxScratchFiles][kNameBytes];
int descriptors[kMaxScratchFiles];  // the registry's own, holding the file and its lock; -1
int directory_of[kMaxScratchFiles];
volatile sig_atomic_t in_use[kMaxScratchFiles];

struct ScratchDirectory {
    bool open;
    int descriptor;  // O_PATH, for the *at calls
    dev_t device;
    ino_t inode;
};
ScratchDirectory directories[kMaxScratchDirectories];

bool named_only = false;  // UseNamedScratchFiles
int names_made = 0;       // counts on across the run's scratch names

sigset_t CleanupSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kCleanupSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// Holds the cleanup signals back while the registry changes; returns the mask to restore.
sigset_t HoldSignals()
{
    sigset_t set = CleanupSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    return before;
}

void ReleaseSignals(const sigset_t& before)
{
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int FreeSlot()
{
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] == 0) {
            return k;
        }
    }
    return -1;
}

int FindSlot(const char* path)
{
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0 && std::strcmp(scratch_paths[k], path) == 0) {
            return k;
        }
    }
    return -1;
}

void MarkUsed(int slot)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the names before the flag
    in_use[slot] = 1;
}

// Takes the slot's file off the disk where it has a name. Async-signal-safe.
void Unlink(int slot)
{
    if (directory_of[slot] < 0) {
        unlink(scratch_paths[slot]);
    } else if (entry_names[slot][0] != '\0') {
        unlinkat(directories[directory_of[slot]].descriptor, entry_names[slot], 0);
    }
}

// True when a registered scratch file lies in directory entry `index`.
bool DirectoryInUse(int index)
{
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0 && directory_of[k] == index) {
            return true;
        }
    }
    return false;
}

// Forgets the slot; its file, named or not, is no longer the registry's. The directory's
// descriptor goes with its last scratch file: a finished run holds no descriptor of the
// registry's.
void Release(int slot)
{
    in_use[slot] = 0;
    if (descriptors[slot] >= 0) {
        close(descriptors[slot]);
        descriptors[slot] = -1;
    }
    const int directory = directory_of[slot];
    if (directory >= 0 && directories[directory].open && !DirectoryInUse(directory)) {
        close(directories[directory].descriptor);
        directories[directory].open = false;
    }
}

// Runs inside a signal handler: only unlink, unlinkat, sigaction, sigprocmask, raise and
// _exit, all async-signal-safe; nothing allocates or touches stdio. Unnamed files go with
// the process.
void CleanUpOnSignal(int signal_number)
{
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0) {
            Unlink(k);
        }
    }
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signal_number, &by_default, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(signal_number);  // ends the run as the signal would have without the cleanup
    _exit(kSignalExitBase + signal_number);
}

// The part of `path` before its last name, slash included ("" for a bare name), in bytes.
size_t DirectoryPrefixBytes(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// Reads "<digits>" backwards from `end` (exclusive) down to `start`; the value, or -1 when
// there are no digits or more than fit a process id. `*first` becomes the first digit.
long long DigitsBefore(const char* start, const char* end, const char** first)
{
    const char* p = end;
    while (p > start && p[-1] >= '0' && p[-1] <= '9' && end - p < 10) {
        p--;
    }
    *first = p;
    if (p == end || (p > start && p[-1] >= '0' && p[-1] <= '9')) {
        return -1;
    }
    long long value = 0;
    for (const char* q = p; q < end; q++) {
        value = value * 10 + (*q - '0');
    }
    return value;
}

}  // namespace

bool IsScratchName(const char* name, int* process)
{
    const char* end = name + std::strlen(name);
    const char* first = end;
    if (DigitsBefore(name, end, &first) < 0 || first == name || first[-1] != '-') {
        return false;
    }
    const long long pid = DigitsBefore(name, first - 1, &first);
    if (pid <= 0 || pid > std::numeric_limits<int>::max()) {
        return false;
    }
    const size_t head_bytes = static_cast<size_t>(first - name);
    for (const char* stem : kScratchStems) {
        const size_t stem_bytes = std::strlen(stem);
        if (head_bytes >= stem_bytes && std::memcmp(first - stem_bytes, stem, stem_bytes) == 0) {
            *process = static_cast<int>(pid);
            return true;
        }
    }
    return false;
}

namespace
{

// True when the directory lies on a file system shared between machines, or on one that
// cannot be told.
bool SharedFileSystem(int directory)
{
    struct statfs info;
    if (fstatfs(directory, &info) != 0) {
        return true;  // not known: leave it
    }
    const auto type = static_cast<uint32_t>(static_cast<unsigned long>(info.f_type));
    for (uint32_t shared : kSharedFileSystems) {
        if (type == shared) {
            return true;
        }
    }
    return false;
}

// True when the open file is empty or begins as one of the tool's own files (a killed run
// may have written only part of the first bytes).
bool BeginsAsOwnFile(int file)
{
    char start[kFileStartBytes];
    const ssize_t got = pread(file, start, sizeof start, 0);
    if (got < 0) {
        return false;
    }
    for (const char* known : kFileStarts) {
        if (std::memcmp(start, known, static_cast<size_t>(got)) == 0) {
            return true;
        }
    }
    return false;
}

// Removes `name` from the directory when it is provably a scratch file of this tool that a
// run which has ended left behind: named like one, a regular file of this user with no other
// link that begins as the tool's files do, its process gone (kill says no such process), and
// no lock on it (a live run holds one on each of its scratch files, whatever its process id
// means here).
bool RemoveLeftover(int directory, const char* name)
{
    int process = 0;
    if (!IsScratchName(name, &process) || process == getpid()) {
        return false;
    }
    if (kill(process, 0) == 0 || errno != ESRCH) {
        return false;
    }
    struct stat named;
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid() || named.st_nlink != 1) {
        return false;
    }
    const int file = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    struct stat opened;
    const bool removed = BeginsAsOwnFile(file) && flock(file, LOCK_EX | LOCK_NB) == 0 &&
                         fstat(file, &opened) == 0 && opened.st_dev == named.st_dev &&
                         opened.st_ino == named.st_ino && unlinkat(directory, name, 0) == 0;
    close(file);
    return removed;
}

// Removes the directory's leftovers, each with a note that names it (`prefix`: the
// directory as the target's path gives it).
void SweepDirectory(int directory, const char* prefix, size_t prefix_bytes)
{
    if (SharedFileSystem(directory)) {
        return;
    }
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    const int saved_errno = errno;
    for (const dirent* entry = readdir(entries); entry != nullptr; entry = readdir(entries)) {
        if (RemoveLeftover(directory, entry->d_name)) {
            DiagnoseAt(Severity::kNote, kNoPlace,
                       "removed %.*s%s, a scratch file left by a run that has ended",
                       static_cast<int>(prefix_bytes), prefix, entry->d_name);
        }
    }
    closedir(entries);
    errno = saved_errno;
}

// The directory entry for the directory that holds `target`, opened (and swept of
// leftovers) when none of the run's scratch files is in it; -1 when it cannot be opened or
// every entry is in use.
int FindDirectory(const char* target)
{
    const size_t prefix_bytes = DirectoryPrefixBytes(target);
    char path[kLongPathBytes];
    std::snprintf(path, sizeof path, "%.*s", static_cast<int>(prefix_bytes), target);
    const int descriptor = open(prefix_bytes == 0 ? "." : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return -1;
    }
    int free_entry = -1;
    for (int i = 0; i < kMaxScratchDirectories; i++) {
        const ScratchDirectory& known = directories[i];
        if (known.open && known.device == info.st_dev && known.inode == info.st_ino) {
            close(descriptor);
            return i;
        }
        if (free_entry < 0 && (!known.open || !DirectoryInUse(i))) {
            free_entry = i;
        }
    }
    if (free_entry < 0) {
        close(descriptor);
        return -1;
    }
    if (directories[free_entry].open) {
        close(directories[free_entry].descriptor);
    }
    directories[free_entry] = {true, descriptor, info.st_dev, info.st_ino};
    SweepDirectory(descriptor, target, prefix_bytes);
    return free_entry;
}

// What messages call a scratch file: its path where it fits, else the target's.
void SetShownName(int slot, const char* target, const char* name, size_t prefix_bytes)
{
    const int bytes = std::snprintf(shown_names[slot], kLongPathBytes, "%.*s%s",
                                    static_cast<int>(prefix_bytes), target, name);
    if (bytes < 0 || bytes >= kLongPathBytes) {
        std::snprintf(shown_names[slot], kLongPathBytes, "%s", target);
    }
}

// Points the slot's handed-out path at its registry descriptor; false when /proc does not
// open that very file again.
bool UseDescriptorPath(int slot)
{
    std::snprintf(scratch_paths[slot], kLongPathBytes, kDescriptorPath, descriptors[slot]);
    struct stat own;
    struct stat seen;
    return fstat(descriptors[slot], &own) == 0 && stat(scratch_paths[slot], &seen) == 0 &&
           own.st_dev == seen.st_dev && own.st_ino == seen.st_ino;
}

// An unnamed scratch file in the directory; false when the file system or /proc cannot
// give one.
bool MakeUnnamed(int slot, int directory, const char* target, const char* suffix)
{
    descriptors[slot] = openat(directories[directory].descriptor, ".",
                               O_TMPFILE | O_RDWR | O_CLOEXEC, kScratchFileMode);
    if (descriptors[slot] < 0) {
        return false;
    }
    if (!UseDescriptorPath(slot)) {
        close(descriptors[slot]);
        descriptors[slot] = -1;
        return false;
    }
    entry_names[slot][0] = '\0';
    char name[kLongPathBytes];  // the name it would have had, for messages
    const size_t prefix_bytes = DirectoryPrefixBytes(target);
    std::snprintf(name, sizeof name, "%s%s%d-%d", target + prefix_bytes, suffix,
                  static_cast<int>(getpid()), names_made++);
    SetShownName(slot, target, name, prefix_bytes);
    return true;
}

// A named scratch file: the target's name, the suffix, the process id and a count, or the
// short name where that would not fit a directory entry or a path. Exclusive: never a file
// that exists, nor one a link at the name points to.
bool MakeNamed(int slot, int directory, const char* target, const char* suffix)
{
    const size_t prefix_bytes = DirectoryPrefixBytes(target);
    char* name = entry_names[slot];
    bool short_name = false;
    descriptors[slot] = -1;
    for (int tries = 0; descriptors[slot] < 0 && tries < kNameTries; tries++) {
        const int pid = static_cast<int>(getpid());
        const int count = names_made++;
        const int bytes =
            std::snprintf(name, kNameBytes, "%s%s%d-%d", target + prefix_bytes, suffix, pid, count);
        if (short_name || bytes < 0 || bytes >= kNameBytes ||
            prefix_bytes + static_cast<size_t>(bytes) >= kLongPathBytes) {
            std::snprintf(name, kNameBytes, "%s%d-%d", kShortStem, pid, count);
        }
        descriptors[slot] = openat(directories[directory].descriptor, name,
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kScratchFileMode);
        if (descriptors[slot] < 0 && errno == ENAMETOOLONG && !short_name) {
            short_name = true;  // a file system with shorter names than most
        } else if (descriptors[slot] < 0 && errno != EEXIST) {
            break;  // the directory refuses: another name will not help
        }
    }
    if (descriptors[slot] < 0) {
        return false;
    }
    SetShownName(slot, target, name, prefix_bytes);
    const int bytes = std::snprintf(scratch_paths[slot], kLongPathBytes, "%.*s%s",
                                    static_cast<int>(prefix_bytes), target, name);
    if ((bytes < 0 || bytes >= kLongPathBytes) && !UseDescriptorPath(slot)) {
        unlinkat(directories[directory].descriptor, name, 0);
        close(descriptors[slot]);
        descriptors[slot] = -1;
        return false;
    }
    return true;
}

}  // namespace

int MakeScratchFile(const char* target, const char* suffix, char* path_out)
{
    if (std::strlen(target) >= kLongPathBytes) {
        return -1;
    }
    sigset_t before = HoldSignals();
    const int slot = FreeSlot();
    const int directory = slot >= 0 ? FindDirectory(target) : -1;
    int descriptor = -1;
    if (directory >= 0 && ((!named_only && MakeUnnamed(slot, directory, target, suffix)) ||
                           MakeNamed(slot, directory, target, suffix))) {
        directory_of[slot] = directory;
        // The caller's own descriptor; the registry keeps its own, with a lock that tells a
        // later run's sweep that this file is in use.
        descriptor = fcntl(descriptors[slot], F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            Unlink(slot);
            Release(slot);
        } else {
            if (flock(descriptors[slot], LOCK_EX | LOCK_NB) != 0) {
                // a file system without locks: the process id alone tells a later sweep
            }
            MarkUsed(slot);
            std::memcpy(path_out, scratch_paths[slot], std::strlen(scratch_paths[slot]) + 1);
        }
    }
    ReleaseSignals(before);
    return descriptor;
}

bool RegisterScratchFile(const char* path)
{
    size_t path_bytes = std::strlen(path);
    if (path_bytes >= kLongPathBytes) {
        return false;
    }
    sigset_t before = HoldSignals();
    int slot = FreeSlot();
    if (slot >= 0) {
        std::memcpy(scratch_paths[slot], path, path_bytes + 1);
        std::memcpy(shown_names[slot], path, path_bytes + 1);
        entry_names[slot][0] = '\0';
        descriptors[slot] = -1;
        directory_of[slot] = -1;
        MarkUsed(slot);
    }
    ReleaseSignals(before);
    return slot >= 0;
}

void RemoveScratchFile(const char* path)
{
    sigset_t before = HoldSignals();
    for (int k = FindSlot(path); k >= 0; k = FindSlot(path)) {
        Unlink(k);
        Release(k);
    }
    ReleaseSignals(before);
}

void RemoveScratchFiles()
{
    sigset_t before = HoldSignals();
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0) {
            Unlink(k);
            Release(k);
        }
    }
    ReleaseSignals(before);
}

const char* ScratchFileName(const char* path)
{
    const int slot = FindSlot(path);
    return slot >= 0 ? shown_names[slot] : path;
}

void UseNamedScratchFiles(bool named)
{
    named_only = named;
}

// Gives an unnamed scratch file a fresh short name beside it and renames that over the
// target: a link straight at the target's name could not replace a file there, nor tell a
// file another process just created there from an old one. The short name never outlives
// the call but for a SIGKILL between the two steps, and then a later sweep takes it.
static bool RenameUnnamed(int slot, const char* target)
{
    const int directory = directories[directory_of[slot]].descriptor;
    char name[kNameBytes];
    bool linked = false;
    for (int tries = 0; !linked && tries < kNameTries; tries++) {
        std::snprintf(name, sizeof name, "%s%d-%d", kShortStem, static_cast<int>(getpid()),
                      names_made++);
        linked = linkat(AT_FDCWD, scratch_paths[slot], directory, name, AT_SYMLINK_FOLLOW) == 0;
        if (!linked && errno != EEXIST) {
            return false;
        }
    }
    if (!linked) {
        return false;
    }
    if (renameat(directory, name, AT_FDCWD, target) != 0) {
        const int rename_error = errno;
        unlinkat(directory, name, 0);
        errno = rename_error;
        return false;
    }
    return true;
}

// Renames a registered scratch file over target; with keep_held, the cleanup signals stay held
// once the rename has succeeded.
static bool Rename(const char* path, const char* target, bool keep_held)
{
    sigset_t before = HoldSignals();
    const int slot = FindSlot(path);
    bool renamed = false;
    if (slot >= 0 && directory_of[slot] < 0) {
        renamed = std::rename(scratch_paths[slot], target) == 0;
    } else if (slot >= 0 && entry_names[slot][0] == '\0') {
        renamed = RenameUnnamed(slot, target);
    } else if (slot >= 0) {
        renamed = renameat(directories[directory_of[slot]].descriptor, entry_names[slot], AT_FDCWD,
                           target) == 0;
    }
    if (renamed) {
        Release(slot);  // the target now: no cleanup may remove it
    }
    if (!(renamed && keep_held)) {
        ReleaseSignals(before);
    }
    return renamed;
}

bool RenameScratchFile(const char* path, const char* target)
{
    return Rename(path, target, false);
}

bool PlaceScratchFile(const char* path, const char* target)
{
    return Rename(path, target, true);
}

void InstallSignalCleanup()
{
    struct sigaction cleanup = {};
    cleanup.sa_handler = CleanUpOnSignal;
    cleanup.sa_mask = CleanupSignals();  // one cleanup at a time
    for (int signal_number : kCleanupSignals) {
        struct sigaction before = {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(signal_number, &cleanup, nullptr);
        }
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}
