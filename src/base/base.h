// What every subsystem shares: exit statuses, the one way a run ends early, diagnostics on
// standard error, questions about paths, and the registry of scratch files that an early end
// removes.

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// An open file that closes itself when its owner goes out of scope (read-only files: there is
// nothing to flush, so a failed close says nothing).
struct FileCloser {
    void operator()(FILE* file) const
    {
        std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

constexpr int kPathBytes = 128;  // a path buffer: 127 bytes and a terminator

constexpr int kExitDone = 0;  // a completed run
constexpr int kExitPlan = 1;  // help, task file, planning
constexpr int kExitWav = 2;   // a WAV file that cannot be opened, read, written or understood

// Removes every registered scratch file, prints the message on standard output exactly as
// given (it carries its own line breaks) and its explanation on standard error (errno as it
// was when Fail was called gives the system's reason), then ends the run with `status`.
// Never returns.
[[noreturn]] void Fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The failures that end a run over a file (status kExitWav), each printed from one row of
// one table of texts (fail.cpp): "Cannot open file %s\n", "Cannot read file %s\n",
// "Cannot write file %s\n", the WAV refusals, some of which do not name the file, and a source
// that is no longer the file the survey read.
enum class FileFailure {
    kOpen,
    kRead,
    kWrite,
    kNoDataChunk,    // "Can't find data block in wave file!\n"
    kNoFormatChunk,  // "Can't find format chunk in wave file!\n"
    kNoSource,       // "Cannot find file in track list called %s!!\n"
    kChanged,        // "%s changed during the run\n"
};
// Fail(kExitWav, ...) with the failure's text, `path` in the place it names one.
[[noreturn]] void FailFile(FileFailure failure, const char* path);

// How Fail ends the run once its message is out: std::exit by default. The fuzz targets set
// one that throws, so that a refusal ends one input and not the process. The hook must not
// return.
using FailEnd = void (*)(int status);
void SetFailEnd(FailEnd end);

// kNote: a line of information ("tavrin: note: ..."), kHint: a suggestion ("tavrin: hint:
// ..."); --strict leaves both as they are.
enum class Severity { kWarning, kError, kNote, kHint };
// One diagnostic line on standard error, in one shape, the way compilers print them:
// "tavrin: warning: task.txt:7: <message>\n" or "tavrin: error: task.txt:7: <message>\n".
// The place is the diagnostic file and line set below ("task.txt: " without a line, nothing
// without a file). The message carries no line break of its own. Under --strict a warning is
// printed as an error and ends the run (see DeferStrictEnd). A note ("tavrin: note: ") tells
// what the run does, a hint ("tavrin: hint: ") how a task could go on; neither is a warning,
// --strict leaves them as they are. Leaves errno as it was.
void Diagnose(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As Diagnose, at a line given here instead of the current one: 0 names the file alone, and
// kNoPlace nothing, for what is not about the task (the report's own delivery).
constexpr int32_t kNoPlace = -1;
void DiagnoseAt(Severity severity, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Where diagnostics point. The task file as they name it (copied; cut at kLongPathBytes - 1 bytes;
// nullptr or "": none).
void SetDiagnosticFile(const char* name);
// The task-file line of what the run works on now (0: none). Also clears errno: a failure's
// system reason must come from a call made for this line, not from an earlier one.
void SetDiagnosticLine(int32_t line);

// --quiet: Fail prints only its explanation, the one "tavrin: error: ..." line on standard
// error, and not its message on standard output. (The driver sends standard output itself to
// the null device.)
void SetQuiet(bool quiet);

// --strict: every warning is an error. Normally the run ends right after the first one's line
// (status kExitPlan, through Fail), before anything more is written. Between
// DeferStrictEnd(true) and DeferStrictEnd(false) the run goes on, so that every mistake of a
// task file is listed; the second call ends the run if any warning came meanwhile. SetStrict
// starts the count of warnings anew and ends any deferral (once per run, before its first
// warning).
void SetStrict(bool strict);
void DeferStrictEnd(bool defer);

// Fail's second line, on standard error: "tavrin: error: <place><message>: <reason>", the
// message's first line, and strerror(system_error) when system_error is not 0. Nothing for an
// empty message.
void ExplainFailure(const char* message, int system_error);
// What a file was being written for, where the failure line's own name does not tell it:
// until cleared (nullptr), Fail's explanation on standard error carries it in parentheses
// after the message, "... (<note>): <reason>"; the line on standard output stays as it is.
// Not copied: the text must last until it is cleared.
void SetFailureNote(const char* note);
// Where Fail prints its line: standard output, or standard error under --quiet.
FILE* FailureStream();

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

// True when writing `path` and writing `other` (links followed, as FollowLinks does) would
// write one file: both name one existing file (same device and inode), or one name, which
// need not exist yet, in one directory (same device and inode, however each path spells it).
// False when a link cannot be followed. Leaves errno as it was.
bool SameDestination(const char* path, const char* other);

// The mode a newly created file gets: 0666 without the bits of the process's umask.
unsigned NewFileMode();

// The scratch-file registry: the files that exist now and must not outlive the run. Paths
// are copied into static storage, so a signal handler may read them at any moment.
// At most: the destination's, a crossfade's, a crossfade out's, the picture's, and one
// converted copy per converted source of a task.
constexpr int kMaxScratchFiles = 520;
// Creates a fresh scratch file in the directory of `target`, with mode 0600, and registers
// it, the path that opens it copied into `path_out` (kLongPathBytes). Where the file system
// allows, the file has no name ("/proc/self/fd/N" opens it; nothing of it outlives the
// process, however it ends); else it is named `target`, `suffix`, the process id and a count,
// or ".tavrin-", the process id and a count where that name would not fit, and is created
// exclusively (never an existing file). A scratch file made in a directory that holds none of
// the run's removes the scratch files there that ended runs left, with a note for each; the
// registry holds a descriptor of a directory only while a scratch file lies in it. Returns an
// open descriptor (read and write) that the caller owns, or -1 having created nothing (the
// directory refuses, or the registry is full).
int MakeScratchFile(const char* target, const char* suffix, char* path_out);
// Registers an existing file (copied name); false when the registry is full or the name is
// longer than kLongPathBytes - 1 (nothing registered).
bool RegisterScratchFile(const char* path);
// Removes a registered file from disk and from the registry.
void RemoveScratchFile(const char* path);
// Removes every registered file; what Fail and the signal handlers do before ending the run.
void RemoveScratchFiles();
// Renames a registered scratch file over `target` and forgets it: from then on it is the
// target and no cleanup touches it. False, the file still registered, when the rename fails.
// A file without a name first gets a short fresh one beside it, which the rename takes away.
bool RenameScratchFile(const char* path, const char* target);
// RenameScratchFile for the run's finished destination: once the rename has succeeded, the
// cleanup signals stay held until the process ends, so that a signal arriving while the rest
// of the run prints its report waits, and is dropped when the run ends: the finished run
// reports success.
bool PlaceScratchFile(const char* path, const char* target);
// The name a message gives the file at `path`: for a registered scratch file the name it has
// or would have had beside its target (never "/proc/self/fd/N"), else `path` itself. Stays
// readable after the registry forgets the file.
const char* ScratchFileName(const char* path);
// Whether `name` (one directory entry) is named as this tool names its scratch files, with
// `*process` the process id in it.
bool IsScratchName(const char* name, int* process);
// For tests: true makes every later scratch file a named one, as on a file system that
// cannot make a file without a name.
void UseNamedScratchFiles(bool named);

// Makes INT, TERM, HUP, QUIT, USR1, USR2, ALRM, XCPU, VTALRM and PROF remove every registered
// scratch file and then end the run as the signal does by default (a shell sees status 128 +
// the signal's number); a signal that the run was started with ignored stays ignored. SIGPIPE
// is ignored: a report that no reader takes is a failed write, which the caller sees, not the
// end of the run. SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) fails with
// "File too large", and the run ends as on a full disk.
void InstallSignalCleanup();

// Opens each of descriptors 0, 1 and 2 that is closed on the null device (0 for reading, 1
// and 2 for writing). Called first, before the run opens a file of its own: a closed standard
// descriptor would otherwise be the number the next open returns, and the report or the
// diagnostics would be written into that file. Returns true when standard output was closed:
// a report printed there reaches no reader. Ends the run (kExitWav) when the null device
// cannot be opened.
bool OpenClosedStandardStreams();

// What tells a file from another one put at its name, and from itself rewritten: its device
// and inode, its size, its time of last modification and its time of last change
// (nanoseconds). A file renamed over the name, written to or cut short no longer has the
// identity it had: a write moves the change time, and no user can set it back, as one can
// set back the modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size_bytes = -1;  // -1: not known
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open descriptor, or of the file a path names (links followed); false,
// errno set, when it cannot be told.
bool IdentityOf(int descriptor, FileIdentity* identity);
bool IdentityOfPath(const char* path, FileIdentity* identity);
