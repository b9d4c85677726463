// What every subsystem shares: exit statuses, the one way a run ends early, diagnostics on
// standard error, questions about paths, and the registry of scratch files that an early end
// removes.

#pragma once

#include <cstdint>

constexpr int kPathBytes = 128;  // a path buffer: 127 bytes and a terminator

constexpr int kExitDone = 0;  // a completed run
constexpr int kExitPlan = 1;  // help, task file, planning
constexpr int kExitWav = 2;   // a WAV file that cannot be opened, read, written or understood

// Prints the message on standard output exactly as given (it carries its own line breaks),
// removes every registered scratch file, then ends the run with `status`. Never returns.
[[noreturn]] void Fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How Fail ends the run once its message is out: std::exit by default. The fuzz targets set
// one that throws, so that a refusal ends one input and not the process. The hook must not
// return.
using FailEnd = void (*)(int status);
void SetFailEnd(FailEnd end);

enum class Severity { kWarning, kError };
// One diagnostic line on standard error: "tavrin: warning: <message>\n" or
// "tavrin: error: <message>\n". The message carries no line break of its own.
void Diagnose(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the path names a named pipe, which an open would wait on, for ever if no other
// process comes: such paths are refused before they are opened.
bool IsNamedPipe(const char* path);
// True when both paths name one existing file (same device and inode).
bool SameFile(const char* path, const char* other);

// A path that the tool makes itself: a destination with its symbolic links followed, a
// scratch file's name. Terminator included.
constexpr int kLongPathBytes = 4096;
// Symbolic links followed before a destination is replaced; more is a loop.
constexpr int kMaxLinkHops = 40;

// Follows `path` through symbolic links, each relative link taken from the directory of the
// link, into `out` (kLongPathBytes): the file that writing to `path` would write, which need
// not exist yet. False when a link cannot be read, the chain is longer than kMaxLinkHops, or
// the result does not fit.
bool FollowLinks(const char* path, char* out);

// The mode a newly created file gets: 0666 without the bits of the process's umask.
unsigned NewFileMode();

// The scratch-file registry: the files that exist now and must not outlive the run. Paths
// are copied into static storage, so a signal handler may read them at any moment.
constexpr int kMaxScratchFiles = 4;
// Creates a fresh scratch file named `stem` followed by the process id and a count,
// exclusively (never an existing file) with mode 0600, and registers it, its path copied
// into `path_out` (kLongPathBytes). Returns its open descriptor (read and write), or -1
// having created nothing (the name does not fit, the directory refuses, or the registry is
// full).
int MakeScratchFile(const char* stem, char* path_out);
// Registers an existing file (copied name); false when the registry is full or the name is
// longer than kLongPathBytes - 1 (nothing registered).
bool RegisterScratchFile(const char* path);
// Removes a registered file from disk and from the registry.
void RemoveScratchFile(const char* path);
// Removes every registered file; what Fail and the signal handlers do before ending the run.
void RemoveScratchFiles();
// Renames a registered scratch file over `target` and forgets it: from then on it is the
// target and no cleanup touches it. False, the file still registered, when the rename fails.
bool RenameScratchFile(const char* path, const char* target);

// Makes INT, TERM and HUP remove every registered scratch file and then end the run as the
// signal does by default (a shell sees status 128 + the signal's number); a signal that the
// run was started with ignored stays ignored. SIGPIPE is ignored: a report that no reader
// takes is a failed write, which the caller sees, not the end of the run.
void InstallSignalCleanup();
