// Test helpers: WAV bytes built in code, per-test directories, whole-file reads and writes,
// and runs of the real binary.

#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Sample values packed little-endian, interleaved as given (left, right, left, ...).
std::vector<uint8_t> Pcm16(const std::vector<int32_t>& values);
std::vector<uint8_t> Pcm24(const std::vector<int32_t>& values);
std::vector<uint8_t> Pcm32(const std::vector<int32_t>& values);
std::vector<uint8_t> Float32(const std::vector<float>& values);

// A canonical WAV file: the 44-byte PCM header followed by `data`.
std::vector<uint8_t> MakeWav(int32_t rate, int32_t bits, int32_t channels,
                             const std::vector<uint8_t>& data);

// A RIFF chunk: 4-byte id, 4-byte little-endian size (data.size() unless given), body, and a
// pad byte when the body is odd.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body,
                           int64_t size_field = -1);
// "RIFF", size, "WAVE" and the chunks; fmt_chunk() gives a canonical "fmt " chunk.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks);
std::vector<uint8_t> FmtChunk(int32_t rate, int32_t bits, int32_t channels,
                              int32_t format_code = 1);
// A WAVE_FORMAT_EXTENSIBLE "fmt " chunk (40-byte body) whose sub-format GUID is that of
// `sub_format` (1: integer PCM, 3: float), its 14-byte tail XORed with `tail_xor` at byte 2
// of the GUID (0: the GUID as written; anything else spoils it past its first two bytes).
std::vector<uint8_t> ExtensibleFmtChunk(int32_t rate, int32_t bits, int32_t channels,
                                        int32_t sub_format, int64_t channel_mask,
                                        uint8_t tail_xor = 0);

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
};
// Runs the tavrin binary in `dir` with `args` (already quoted for the shell, may be empty).
ToolRun RunTool(const std::string& dir, const std::string& args);
// The tavrin binary's path, quoted for the shell.
std::string QuotedTool();
// Runs a command line of /bin/sh in `dir`, standard error joined to standard output, e.g.
// "ulimit -f 4; exec " + QuotedTool() + " task.txt".
ToolRun RunShell(const std::string& dir, const std::string& command);

// Everything under a directory, by path relative to it: a regular file's bytes; a
// subdirectory's path ends in '/'; neither it nor any other kind of file has bytes.
using DirContents = std::map<std::string, std::vector<uint8_t>>;
DirContents Contents(const std::string& dir);
// After a run in `dir` that began with `before`: nothing but the paths of `written` (relative
// to `dir`) was created, changed or removed; sources stay byte for byte as they were.
void ExpectOnlyWritten(const std::string& dir, const DirContents& before,
                       const std::vector<std::string>& written);

// For death tests: runs `body` with standard output sent to standard error, where
// EXPECT_EXIT's matcher looks, so that a failure line printed on standard output is checked.
template <typename Body> void StdoutToStderr(Body body)
{
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    body();
}
