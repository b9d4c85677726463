// Test helpers: WAV bytes built in code, per-test directories, whole-file reads and writes,
// and runs of the real binary.

#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// `value`'s low `bytes` bytes, low byte first.
Bytes Le(int64_t value, int bytes);

// count bytes that differ from their neighbours and from zero: a misplaced byte shows.
Bytes DistinctBytes(size_t count, uint8_t seed);

// Distinct values of every sample and channel, both signs, up to full scale of `bits` (16 or
// 24), interleaved.
std::vector<int32_t> Pattern(int64_t samples, int32_t channels, int32_t bits, int32_t seed);

// A 440 Hz tone at half of full scale of `bits` (16 or 24) at 48 kHz, the same on every
// channel but for its sign, interleaved.
std::vector<int32_t> Tone(int32_t bits, int32_t channels, int64_t samples);

// Sample values packed little-endian, interleaved as given (left, right, left, ...).
std::vector<uint8_t> Pcm16(const std::vector<int32_t>& values);
std::vector<uint8_t> Pcm24(const std::vector<int32_t>& values);
std::vector<uint8_t> Pcm32(const std::vector<int32_t>& values);
std::vector<uint8_t> Float32(const std::vector<float>& values);

// The bytes of `text`, without a terminator; the parts one after the other.
std::vector<uint8_t> Text(const std::string& text);
std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>>& parts);

// Pcm16 or Pcm24 by bit depth.
std::vector<uint8_t> Pcm(int32_t bits, const std::vector<int32_t>& values);

// The reference model of the level change, worked out from its definition and not from the
// tool's code. The gain of a level is 10^(level_db / 20). An integer value x becomes
// trunc(x * gain) held inside its format's range (16-bit values on their own scale: scaling
// by 256 and back changes nothing); a float value becomes (float)(x * gain), computed in
// double, and is never held. 0 dB leaves every value as it is.
double ReferenceGain(double level_db);
// A value on the stored scale of `bits`, truncated toward zero and held at full scale.
int32_t HeldValue(double value, int32_t bits);
// One integer value of 16 or 24 bits.
int32_t LeveledValue(int32_t value, int32_t bits, double level_db);
// The audio of a layout (`bits` 16, 24 or 32; float with 32), value by value; with
// held_samples, the samples in which at least one value was held (integers) or came out
// beyond full scale (floats).
struct AudioShape {
    int32_t bits;
    int32_t channels;
    bool is_float;
};
Bytes ReferenceLevel(Bytes audio, const AudioShape& shape, double level_db,
                     int64_t* held_samples = nullptr);

// A canonical WAV file: the 44-byte PCM header followed by `data`.
std::vector<uint8_t> MakeWav(int32_t rate, int32_t bits, int32_t channels,
                             const std::vector<uint8_t>& data);

// A RIFF chunk: 4-byte id, 4-byte little-endian size (data.size() unless given), body, and a
// pad byte when the body is odd.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body,
                           int64_t size_field = -1);
// "RIFF", size, "WAVE" and the chunks; FmtChunk gives a canonical "fmt " chunk.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks);
std::vector<uint8_t> FmtChunk(int32_t rate, int32_t bits, int32_t channels,
                              int32_t format_code = 1);

// A WAVE_FORMAT_EXTENSIBLE "fmt " chunk (40-byte body): extension size 22, valid bits =
// bits, the channel mask, and the sub-format GUID whose first two bytes are `sub_format`
// followed by the rest of the standard GUID (00 00 00 00 10 00 80 00 00 AA 00 38 9B 71),
// whose first byte is XORed with `tail_xor` (0: the GUID as it stands; anything else spoils
// it past its first two bytes).
std::vector<uint8_t> ExtensibleFmtChunk(int32_t rate, int32_t bits, int32_t channels,
                                        int32_t sub_format, int64_t channel_mask,
                                        uint8_t tail_xor = 0);

// The tool's standard output, piece by piece, time values in samples: the entry count line,
// one entry's progress lines up to its level line, the whole block (`xf_lines` are what the
// crossfade prints before "Done"), and the closing report.
std::string ReportSamples();  // what "using_samples" prints
std::string ReportRead(int entries);
std::string ReportHead(int task, int64_t ins, const std::string& file, int64_t start,
                       int64_t length, const std::string& level = "0.000");
std::string ReportBlock(int task, int64_t ins, const std::string& file, int64_t start,
                        int64_t length, const std::string& level = "0.000",
                        const std::string& xf_lines = "");
std::string ReportBuilt(const std::string& dest, int64_t length, int bits, int channels,
                        int64_t rate);

// A fresh directory for the running test, ending in '/'; removed when the test ends.
std::string TempDirForTest();

std::vector<uint8_t> ReadAll(const std::string& path);
std::string ReadText(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::string& dir);

struct ToolRun {
    std::string out;  // standard output, whole
    int status;       // exit status, or -1 when the process did not exit normally
    std::string err;  // standard error, whole: the diagnostics
};
// Runs the tavrin binary in `dir` with `args` (already quoted for the shell, may be empty).
ToolRun RunTool(const std::string& dir, const std::string& args);
// Waits for a child process started by the test: the status a shell reports for it, its exit
// status or 128 + the signal that ended it; -1 when it cannot be waited for.
int ShellStatus(pid_t pid);
// Stops the running child `pid` (SIGSTOP) at a moment `ready` holds, looked at every `poll`
// and once more after the stop: true, the child stopped there. False, the child reaped, when
// it ended first; after `limit` it is killed.
bool StopWhen(pid_t pid, const std::function<bool()>& ready, std::chrono::microseconds poll,
              std::chrono::seconds limit);
// The tavrin binary's path, quoted for the shell.
std::string QuotedTool();
// Runs a command line of /bin/sh in `dir`, standard output and standard error taken apart,
// e.g. "ulimit -f 4; exec " + QuotedTool() + " task.txt".
ToolRun RunShell(const std::string& dir, const std::string& command);
// Whether `program` is on the PATH, for tests that need another tool beside this one.
bool Have(const char* program);

// A run of a task: what the tool printed and the destination out.wav it left (empty: none).
struct TaskRun {
    ToolRun tool;
    std::vector<uint8_t> dest;
};
// Writes `task` as task.txt in `dir` and runs it there with `options` (quoted for the shell)
// before it, on a fresh destination: an out.wav from an earlier run is removed first.
TaskRun RunTaskIn(const std::string& dir, const std::string& task, const std::string& options = "");
// The same in a fresh directory that holds `sources`, each a file name and its bytes.
using NamedFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
TaskRun RunTask(const NamedFiles& sources, const std::string& task,
                const std::string& options = "");

// Everything under a directory, by path relative to it: a regular file's bytes; a
// subdirectory's path ends in '/'; neither it nor any other kind of file has bytes.
using DirContents = std::map<std::string, std::vector<uint8_t>>;
DirContents Contents(const std::string& dir);
// After a run in `dir` that began with `before`: nothing but the paths of `written` (relative
// to `dir`) was created, changed or removed; sources stay byte for byte as they were.
void ExpectOnlyWritten(const std::string& dir, const DirContents& before,
                       const std::vector<std::string>& written);

// For death tests: sends standard output to standard error, where EXPECT_EXIT's matcher
// looks, so that a failure line printed on standard output is checked, and drops what the
// code itself writes to standard error (the diagnostics), which the matcher would see too.
void OnlyStdoutToMatcher();
// Runs `body` after OnlyStdoutToMatcher.
template <typename Body> void StdoutToStderr(Body body)
{
    OnlyStdoutToMatcher();
    body();
}

// Float WAV files and the sweep that rate conversions are measured on.
// A WAV file of float samples (format code 3).
std::vector<uint8_t> FloatWav(int32_t rate, int32_t channels, const std::vector<float>& values);
// Little-endian floats, and integer values `width` bytes each, of sample bytes.
std::vector<float> FloatsOf(const std::vector<uint8_t>& bytes);
std::vector<int64_t> IntsOf(const std::vector<uint8_t>& bytes, int width);
// An exponential sweep from 20 Hz to 20 kHz over kSweepSeconds at instant t in seconds (0
// outside), at 0.9 of full scale, with raised-cosine fades of 50 ms at both ends.
constexpr double kSweepSeconds = 10.0;
double Sweep(double t);
// The sweep at `rate` as a stereo float WAV file: left the sweep, right minus half of it.
std::vector<uint8_t> SweepWav(int32_t rate);
// The largest error of stereo floats laid out as SweepWav's at positions first, first + 1, ...
// against the sweep computed at 48 kHz, and where it was.
struct SweepError {
    double largest = 0.0;
    int64_t at = -1;
};
SweepError CompareWithSweep(const std::vector<uint8_t>& bytes, int64_t first);
