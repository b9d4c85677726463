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

// The scratch-file registry: the files that exist now and must not outlive the run. The
// buffer named must outlive its registration.
constexpr int kMaxScratchFiles = 4;
// Registers a scratch file; false when the registry is full (nothing registered).
bool RegisterScratchFile(const char* path);
// Removes a registered file from disk and from the registry.
void RemoveScratchFile(const char* path);
// Removes every registered file; what Fail does before it ends the run.
void RemoveScratchFiles();
