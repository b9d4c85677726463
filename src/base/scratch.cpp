// The scratch-file registry and the signal cleanup that reads it. A slot's path is written
// only while the cleanup signals are blocked, and its in_use flag is set after the path is
// complete and cleared before the slot is reused, so a handler that runs at any moment sees
// whole paths only.

#include "base/base.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
constexpr int kNameTailBytes = 24;      // "-", a process id and a count, each at most 10 digits
constexpr int kScratchFileMode = 0600;  // the run's own until it is renamed

char scratch_paths[kMaxScratchFiles][kLongPathBytes];
volatile sig_atomic_t in_use[kMaxScratchFiles];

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

void MarkUsed(int slot)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path before the flag
    in_use[slot] = 1;
}

// Runs inside a signal handler: only unlink, sigaction, sigprocmask, raise and _exit, all
// async-signal-safe; nothing allocates or touches stdio.
void CleanUpOnSignal(int signal_number)
{
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0) {
            unlink(scratch_paths[k]);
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

}  // namespace

int MakeScratchFile(const char* target, const char* suffix, char* path_out)
{
    static int names_made = 0;  // counts on across the run's scratch files
    size_t stem_bytes = std::strlen(target) + std::strlen(suffix);
    if (stem_bytes + kNameTailBytes > kLongPathBytes) {
        return -1;
    }
    sigset_t before = HoldSignals();
    int descriptor = -1;
    int slot = FreeSlot();
    for (int tries = 0; slot >= 0 && descriptor < 0 && tries < kNameTries; tries++) {
        char* path = scratch_paths[slot];
        std::snprintf(path, kLongPathBytes, "%s%s%d-%d", target, suffix, static_cast<int>(getpid()),
                      names_made++);
        // Exclusive: never a file that exists, nor one a link at the name points to.
        descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kScratchFileMode);
        if (descriptor < 0 && errno != EEXIST) {
            break;  // the directory refuses: another name will not help
        }
    }
    if (descriptor >= 0) {
        MarkUsed(slot);
        std::memcpy(path_out, scratch_paths[slot], std::strlen(scratch_paths[slot]) + 1);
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
        MarkUsed(slot);
    }
    ReleaseSignals(before);
    return slot >= 0;
}

void RemoveScratchFile(const char* path)
{
    sigset_t before = HoldSignals();
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0 && std::strcmp(scratch_paths[k], path) == 0) {
            unlink(scratch_paths[k]);
            in_use[k] = 0;
        }
    }
    ReleaseSignals(before);
}

void RemoveScratchFiles()
{
    sigset_t before = HoldSignals();
    for (int k = 0; k < kMaxScratchFiles; k++) {
        if (in_use[k] != 0) {
            unlink(scratch_paths[k]);
            in_use[k] = 0;
        }
    }
    ReleaseSignals(before);
}

// Renames a registered scratch file over target; with keep_held, the cleanup signals stay held
// once the rename has succeeded.
static bool Rename(const char* path, const char* target, bool keep_held)
{
    sigset_t before = HoldSignals();
    bool renamed = false;
    for (int k = 0; k < kMaxScratchFiles && !renamed; k++) {
        if (in_use[k] != 0 && std::strcmp(scratch_paths[k], path) == 0) {
            renamed = std::rename(scratch_paths[k], target) == 0;
            if (renamed) {
                in_use[k] = 0;  // the target now: no cleanup may remove it
            }
        }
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
