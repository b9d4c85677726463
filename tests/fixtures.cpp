// Test helpers shared by every test file.

#include "fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

namespace
{

// Builds the byte images of WAV files (plain PCM, float and extensible fmt chunks, with
// deliberately wrong size fields when asked), computes expected sample values (gain in dB with
// truncation and clamping, a tone, a faded exponential sweep) and the text reports the tool should
// print, and runs the tool through the shell in per-test temporary directories. TempDirForTest
// records each directory it makes in the list returned here, and the DirCleaner listener empties
// and deletes them when each test ends, so test files never outlive their test. RunTask writes the
// sources and task.txt, removes any old out.wav, runs the tool and reads out.wav back. Contents
// and ExpectOnlyWritten snapshot a directory before and after a run to prove which paths the tool
// touched, and StopWhen and ShellStatus manage a child process by pid.
std::vector<std::string>& DirsToRemove()
{
    static std::vector<std::string> dirs;
    return dirs;
}

// Removes the directories that the finished test made.
class DirCleaner : public testing::EmptyTestEventListener
{
    // Removal errors are ignored so that a directory already gone or partly unremovable does not
    // fail a test that has ended; the list is then cleared so each test deletes only its own
    // directories.
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const std::string& dir : DirsToRemove()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        DirsToRemove().clear();
    }
};

// Runs during static initialisation, so the listener is in place before any test starts; the
// listener list takes ownership of the new DirCleaner.
const bool kCleanerInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new DirCleaner);
    return true;
}();

// Writes the low `bytes` bytes of the two's-complement value, least significant first, and drops
// higher bytes: Put(out, -2, 2) appends FE FF, and Put(out, 0x123456, 3) appends 56 34 12.
void Put(std::vector<uint8_t>& out, int64_t value, int bytes)
{
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}

// Copies exactly four characters with no terminator, so `id` must hold at least four.
void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<uint8_t>(id[i]));
    }
}

}  // namespace

std::vector<uint8_t> Pcm16(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        Put(out, v, 2);
    }
    return out;
}

std::vector<uint8_t> Pcm24(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        Put(out, v, 3);
    }
    return out;
}

std::vector<uint8_t> Pcm32(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        Put(out, v, 4);
    }
    return out;
}

// Stores each float's IEEE bit pattern, little-endian, with no conversion to integers.
std::vector<uint8_t> Float32(const std::vector<float>& values)
{
    std::vector<uint8_t> out;
    for (float v : values) {
        Put(out, std::bit_cast<uint32_t>(v), 4);
    }
    return out;
}

// A negative size_field writes the true body length; any other value is written as given, which
// lets tests build chunks whose size field lies. An odd body gets one zero pad byte that the size
// field does not count.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, int64_t size_field)
{
    std::vector<uint8_t> out;
    PutId(out, id);
    Put(out, size_field < 0 ? static_cast<int64_t>(body.size()) : size_field, 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) {
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> FmtChunk(int32_t rate, int32_t bits, int32_t channels, int32_t format_code)
{
    std::vector<uint8_t> body;
    Put(body, format_code, 2);
    Put(body, channels, 2);
    Put(body, rate, 4);
    // Byte rate is rate times bytes per sample times channels, in 64 bits so that it cannot
    // overflow first: 48000 Hz, 16 bits, 2 channels gives 48000 * 2 * 2 = 192000, with a block
    // align of 4.
    Put(body, int64_t{rate} * (bits / 8) * channels, 4);
    Put(body, (bits / 8) * channels, 2);
    Put(body, bits, 2);
    return Chunk("fmt ", body);
}

std::vector<uint8_t> ExtensibleFmtChunk(int32_t rate, int32_t bits, int32_t channels,
                                        int32_t sub_format, int64_t channel_mask, uint8_t tail_xor)
{
    std::vector<uint8_t> body;
    Put(body, 0xFFFE, 2);
    Put(body, channels, 2);
    Put(body, rate, 4);
    Put(body, int64_t{rate} * (bits / 8) * channels, 4);
    Put(body, (bits / 8) * channels, 2);
    Put(body, bits, 2);
    // 22 covers the valid-bits field (2), the channel mask (4) and the 16-byte sub-format GUID,
    // whose first 2 bytes are sub_format and whose other 14 are kGuidTail.
    Put(body, 22, 2);    // extension size
    Put(body, bits, 2);  // valid bits
    Put(body, channel_mask, 4);
    Put(body, sub_format, 2);
    const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    // XORs the first tail byte with tail_xor, so a nonzero value spoils the GUID and zero leaves
    // it as written.
    body[body.size() - sizeof kGuidTail] ^= tail_xor;
    return Chunk("fmt ", body);
}

// The RIFF size counts everything after the 8-byte RIFF header, including the "WAVE" id.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    for (const auto& c : chunks) {
        body.insert(body.end(), c.begin(), c.end());
    }
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put(out, static_cast<int64_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> MakeWav(int32_t rate, int32_t bits, int32_t channels,
                             const std::vector<uint8_t>& data)
{
    // Starts from an empty data chunk, whose 8 bytes are its id and a zero size, so the last 4
    // bytes are the size field that is replaced.
    std::vector<uint8_t> out = Riff({FmtChunk(rate, bits, channels), Chunk("data", {})});
    // The data chunk's size covers `data`, which follows unpadded as a WAV writer leaves it.
    out.resize(out.size() - 4);
    Put(out, static_cast<int64_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    // With the data appended, the RIFF size at bytes 4 to 7 is rewritten as the total length minus
    // the 8-byte header.
    uint64_t riff = out.size() - 8;
    for (int i = 0; i < 4; i++) {
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return out;
}

std::vector<uint8_t> Text(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Only 24 selects 3-byte samples; every other width, 32 included, gives 16-bit samples.
std::vector<uint8_t> Pcm(int32_t bits, const std::vector<int32_t>& values)
{
    return bits == 24 ? Pcm24(values) : Pcm16(values);
}

Bytes Le(int64_t value, int bytes)
{
    Bytes out;
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    return out;
}

// Values run 1 to 251 and are never zero, stepping by 7 modulo 251, so they repeat only after 251
// bytes: seed 0 gives 1, 8, 15 and so on.
Bytes DistinctBytes(size_t count, uint8_t seed)
{
    Bytes out(count);
    for (size_t i = 0; i < count; i++) {
        out[i] = static_cast<uint8_t>(1 + (i * 7 + seed) % 251);
    }
    return out;
}

std::vector<int32_t> Pattern(int64_t samples, int32_t channels, int32_t bits, int32_t seed)
{
    const int64_t full = bits == 24 ? 8388607 : 32767;
    std::vector<int32_t> values;
    for (int64_t i = 0; i < samples * channels; i++) {
        // For non-negative seeds the remainder lies in 0 to 2 * full - 1, so 16-bit values span
        // -32767 to 32766; i = 0 with seed 0 gives -32767.
        int64_t v = (i * 7919 + seed * 104729) % (2 * full) - full;
        values.push_back(static_cast<int32_t>(v));
    }
    return values;
}

std::vector<int32_t> Tone(int32_t bits, int32_t channels, int64_t samples)
{
    // Half of full scale, so the tone is never clipped at 0 dB; even channels carry the sine and
    // odd channels its negation.
    const double amplitude = bits == 24 ? 4194303.0 : 16383.0;
    std::vector<int32_t> values;
    for (int64_t n = 0; n < samples; n++) {
        // The frequency and rate are fixed at 440 Hz sampled at 48000 Hz, whatever rate the file
        // is later given.
        double v =
            amplitude * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(n) / 48000.0);
        for (int32_t c = 0; c < channels; c++) {
            values.push_back(static_cast<int32_t>(std::lround(c % 2 == 0 ? v : -v)));
        }
    }
    return values;
}

// Converts decibels to an amplitude factor: -6.0206 dB gives about 0.5, and +20 dB gives 10.
double ReferenceGain(double level_db)
{
    return std::pow(10.0, level_db / 20.0);
}

// Truncates toward zero, then holds the result in the signed range of `bits`: with 16 bits,
// 40000.7 becomes 32767 and -12.9 becomes -12.
int32_t HeldValue(double value, int32_t bits)
{
    const double full = std::ldexp(1.0, bits - 1);
    return static_cast<int32_t>(std::clamp(std::trunc(value), -full, full - 1.0));
}

int32_t LeveledValue(int32_t value, int32_t bits, double level_db)
{
    // At exactly 0 dB the value is returned untouched, without the clamp that every other level
    // applies.
    if (level_db == 0.0) {
        return value;
    }
    return HeldValue(static_cast<double>(value) * ReferenceGain(level_db), bits);
}

// Works on its own copy of `audio` and returns it. Only whole frames are processed, so a trailing
// partial frame stays as it was, and at 0 dB no frame is touched and the count is zero.
Bytes ReferenceLevel(Bytes audio, const AudioShape& shape, double level_db, int64_t* held_samples)
{
    const size_t width = static_cast<size_t>(shape.bits / 8);
    const size_t frame = width * static_cast<size_t>(shape.channels);
    const double gain = ReferenceGain(level_db);
    const double full = std::ldexp(1.0, shape.bits - 1);
    int64_t held = 0;
    // held counts frames, not single samples: a frame counts once when any of its samples leaves
    // the range, whether it is held (integers) or left beyond ±1.0 (floats, which are not
    // clamped).
    for (size_t at = 0; level_db != 0.0 && at + frame <= audio.size(); at += frame) {
        bool any = false;
        for (size_t v = at; v < at + frame; v += width) {
            uint32_t u = 0;
            for (size_t i = 0; i < width; i++) {
                u |= uint32_t{audio[v + i]} << (8 * i);
            }
            if (shape.is_float) {
                float y = static_cast<float>(static_cast<double>(std::bit_cast<float>(u)) * gain);
                any = any || std::fabs(y) > 1.0f;
                u = std::bit_cast<uint32_t>(y);
            } else {
                int shift = 32 - shape.bits;
                // Shifting left and then arithmetically right sign-extends the sample: with 24
                // bits the shift is 8, so bytes FF FF FF read as -1.
                double x = static_cast<double>(static_cast<int32_t>(u << shift) >> shift);
                double y = std::trunc(x * gain);
                any = any || y > full - 1.0 || y < -full;
                u = static_cast<uint32_t>(HeldValue(y, shape.bits));
            }
            for (size_t i = 0; i < width; i++) {
                audio[v + i] = static_cast<uint8_t>(u >> (8 * i));
            }
        }
        held += any ? 1 : 0;
    }
    if (held_samples != nullptr) {
        *held_samples = held;
    }
    return audio;
}

std::string ReportSamples()
{
    return "Reading time values as samples.\n";
}

std::string ReportRead(int entries)
{
    return "\nRead " + std::to_string(entries) + " entries in task file\n\n";
}

std::string ReportHead(int task, int64_t ins, const std::string& file, int64_t start,
                       int64_t length, const std::string& level)
{
    return "Task " + std::to_string(task) + "\tInsert point " + std::to_string(ins) +
           " samples\n\tFile " + file + "\n\tRead start " + std::to_string(start) +
           " samples\n\tRead length " + std::to_string(length) + " samples\n\tLevel " + level +
           " dB\n";
}

std::string ReportBlock(int task, int64_t ins, const std::string& file, int64_t start,
                        int64_t length, const std::string& level, const std::string& xf_lines)
{
    return ReportHead(task, ins, file, start, length, level) + xf_lines + "\tDone\n\n";
}

std::string ReportBuilt(const std::string& dest, int64_t length, int bits, int channels,
                        int64_t rate)
{
    return "Built\t" + dest + "\n\tLength " + std::to_string(length) + " samples\n\tBits " +
           std::to_string(bits) + "\n\tChannels " + std::to_string(channels) + "\n\tSample rate " +
           std::to_string(rate) + "\n\n";
}

// Each call makes a fresh directory, registered for removal at the end of the current test, and
// returns it with a trailing slash so that file names can be appended directly.
std::string TempDirForTest()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? info->name() : "test";
    // A slash in a test name would be taken as a path separator in the mkdtemp template.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string pattern = testing::TempDir() + "tavrin_" + name + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        // On failure the shared temporary directory is returned instead and, not being registered,
        // is never removed.
        return testing::TempDir();
    }
    std::string dir(buffer.data());
    DirsToRemove().push_back(dir);
    return dir + "/";
}

// A file that cannot be opened reads as an empty vector rather than an error.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// Lists one level only, sorted by name; unlike the other helpers it passes no error_code, so a
// missing directory throws.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// TOOL_PATH is pasted in as a string literal, and the single quotes keep shell word splitting off
// the path.
std::string QuotedTool()
{
    return "'" TOOL_PATH "'";
}

ToolRun RunShell(const std::string& dir, const std::string& command)
{
    // status stays -1 unless the shell exits normally, so a run ended by a signal reports -1.
    ToolRun run{"", -1, ""};
    // Standard error goes to a file outside `dir`, whose contents the tests compare.
    std::string err_pattern = testing::TempDir() + "tavrin_stderr_XXXXXX";
    std::vector<char> err_path(err_pattern.begin(), err_pattern.end());
    err_path.push_back('\0');
    // mkstemp only reserves a unique name; the descriptor is closed at once and the shell's
    // redirection truncates and refills the file.
    int err_fd = mkstemp(err_path.data());
    if (err_fd < 0) {
        ADD_FAILURE() << "mkstemp failed for " << err_pattern;
        return run;
    }
    close(err_fd);
    // The braces make the stderr redirection cover the whole command list, so every command in
    // `command` has its errors captured, while `cd` runs each command from `dir`.
    std::string line =
        "cd '" + dir + "' && { " + command + "; } 2>'" + std::string(err_path.data()) + "'";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed: " << line;
        std::remove(err_path.data());
        return run;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, got);
    }
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.err = ReadText(err_path.data());
    std::remove(err_path.data());
    return run;
}

void OnlyStdoutToMatcher()
{
    // Flushes first so that anything already buffered reaches the old destinations. Stdout is then
    // pointed at where stderr went, and stderr at /dev/null; if /dev/null cannot be opened, stderr
    // is left alone.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
}

ToolRun RunTool(const std::string& dir, const std::string& args)
{
    return RunShell(dir, QuotedTool() + " " + args);
}

// `command -v` is a shell builtin that succeeds only when the program is found; a zero result from
// system means the shell exited with status 0.
bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TaskRun RunTaskIn(const std::string& dir, const std::string& task, const std::string& options)
{
    WriteText(dir + "task.txt", task);
    // Removing out.wav first keeps an output left by an earlier run in the same directory from
    // being read as this run's result.
    std::filesystem::remove(dir + "out.wav");
    TaskRun run;
    run.tool = RunTool(dir, options.empty() ? "task.txt" : options + " task.txt");
    run.dest = ReadAll(dir + "out.wav");  // empty when there is none
    return run;
}

// Every source is written by its name into a new directory for this test, then the task runs
// there.
TaskRun RunTask(const NamedFiles& sources, const std::string& task, const std::string& options)
{
    const std::string dir = TempDirForTest();
    for (const auto& [name, bytes] : sources) {
        WriteAll(dir + name, bytes);
    }
    return RunTaskIn(dir, task, options);
}

// Keys are paths relative to `dir`. Directories appear with a trailing slash and an empty value,
// so that a newly made empty directory still shows up as a change.
DirContents Contents(const std::string& dir)
{
    DirContents contents;
    std::error_code error;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, error)) {
        std::string path = std::filesystem::relative(e.path(), dir).string();
        if (e.is_directory()) {
            contents[path + "/"] = {};
        } else if (e.is_regular_file()) {
            contents[path] = ReadAll(e.path().string());
        } else {
            contents[path] = {};  // a pipe or device is never read: it could block
        }
    }
    if (error) {
        ADD_FAILURE() << "cannot list " << dir << ": " << error.message();
    }
    return contents;
}

// Paths listed in `written` are exempt in both directions: they may change, appear or vanish.
// Every other path must keep its bytes and exist exactly as before; directory paths need their
// trailing slash to match.
void ExpectOnlyWritten(const std::string& dir, const DirContents& before,
                       const std::vector<std::string>& written)
{
    DirContents after = Contents(dir);
    auto is_written = [&](const std::string& path) {
        return std::find(written.begin(), written.end(), path) != written.end();
    };
    std::vector<std::string> changed, appeared;
    for (const auto& [path, bytes] : before) {
        if (is_written(path)) {
            continue;
        }
        auto now = after.find(path);
        if (now == after.end()) {
            changed.push_back(path + " (removed)");
        } else if (now->second != bytes) {
            changed.push_back(path);
        }
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0 && !is_written(entry.first)) {
            appeared.push_back(entry.first);
        }
    }
    EXPECT_EQ(changed, std::vector<std::string>{}) << "changed or removed in " << dir;
    EXPECT_EQ(appeared, std::vector<std::string>{}) << "appeared in " << dir;
}

// A WAV file of float samples (format code 3).
std::vector<uint8_t> FloatWav(int32_t rate, int32_t channels, const std::vector<float>& values)
{
    return Riff({FmtChunk(rate, 32, channels, 3), Chunk("data", Float32(values))});
}

// Reads little-endian IEEE floats; up to three trailing bytes beyond a multiple of four are
// ignored.
std::vector<float> FloatsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); i++) {
        uint32_t u = bytes[4 * i] | uint32_t{bytes[4 * i + 1]} << 8 |
                     uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
        values[i] = std::bit_cast<float>(u);
    }
    return values;
}

// Integer sample values of little-endian bytes, `width` bytes each.
std::vector<int64_t> IntsOf(const std::vector<uint8_t>& bytes, int width)
{
    std::vector<int64_t> values(bytes.size() / static_cast<size_t>(width));
    for (size_t i = 0; i < values.size(); i++) {
        uint64_t u = 0;
        for (int b = 0; b < width; b++) {
            u |= uint64_t{bytes[i * static_cast<size_t>(width) + static_cast<size_t>(b)]}
                 << (8 * b);
        }
        uint64_t sign = uint64_t{1} << (8 * width - 1);
        // XOR with the sign bit and then subtracting it sign-extends: width 2 with bytes FE FF
        // gives 0xFFFE ^ 0x8000 = 0x7FFE = 32766, and 32766 - 32768 = -2.
        values[i] = static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
    }
    return values;
}

// An exponential sweep from 20 Hz to 20 kHz over kSweepSeconds, at instant t in seconds, with
// raised-cosine fades of kFadeSeconds at both ends, so that the file's abrupt start and end (a
// step no band-limited converter can follow) do not spoil the comparison; with them no sample
// at the file's start or end is left out. The fades are long enough that the sweep's end, at
// 20 kHz, spreads no further than the converter's pass band (20.09 kHz): a 10 ms fade there
// gives -81 dB over the last millisecond.
constexpr double kFadeSeconds = 0.05;
// Peak amplitude of the left channel; the right carries -0.5 times the same signal.
constexpr double kSweepAmplitude = 0.9;

// Zero outside the half-open span from 0 to kSweepSeconds.
double Sweep(double t)
{
    if (t < 0.0 || t >= kSweepSeconds) {
        return 0.0;
    }
    const double f1 = 20.0, f2 = 20000.0;
    const double k = std::log(f2 / f1) / kSweepSeconds;
    // The phase integrates the instantaneous frequency f1 * exp(k * t), which is 20 Hz at t = 0
    // and reaches 20000 Hz at t = kSweepSeconds.
    double phase = 2.0 * std::numbers::pi * f1 * (std::exp(k * t) - 1.0) / k;
    double fade = 1.0;
    double edge = std::min(t, kSweepSeconds - t);
    if (edge < kFadeSeconds) {
        // A raised cosine climbing from 0 at the file's edge to 1 at kFadeSeconds inside it;
        // halfway into the fade it is 0.5.
        fade = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / kFadeSeconds);
    }
    return kSweepAmplitude * fade * std::sin(phase);
}

// Reads `bytes` as interleaved stereo floats at 48000 Hz, with `first` the sweep frame index of
// the first pair. Left is checked against the sweep and right against -0.5 times it; the largest
// of the two errors and its frame are kept. A trailing odd float is ignored.
SweepError CompareWithSweep(const std::vector<uint8_t>& bytes, int64_t first)
{
    std::vector<float> got = FloatsOf(bytes);
    SweepError e;
    for (size_t i = 0; i < got.size() / 2; i++) {
        int64_t n = first + static_cast<int64_t>(i);
        double expected = Sweep(static_cast<double>(n) / 48000.0);
        double left = std::fabs(got[2 * i] - expected);
        double right = std::fabs(got[2 * i + 1] + 0.5 * expected);
        if (std::max(left, right) > e.largest) {
            e.largest = std::max(left, right);
            e.at = n;
        }
    }
    return e;
}

std::vector<uint8_t> SweepWav(int32_t rate)
{
    // The frame count is kSweepSeconds times rate, truncated; each frame holds the sweep on the
    // left and -0.5 times it on the right, the layout CompareWithSweep expects.
    int64_t count = static_cast<int64_t>(kSweepSeconds * rate);
    std::vector<float> values(static_cast<size_t>(2 * count));
    for (int64_t n = 0; n < count; n++) {
        double v = Sweep(static_cast<double>(n) / rate);
        values[static_cast<size_t>(2 * n)] = static_cast<float>(v);
        values[static_cast<size_t>(2 * n + 1)] = static_cast<float>(-0.5 * v);
    }
    return FloatWav(rate, 2, values);
}

// Waits for the process and reaps it. A signal death maps to 128 plus the signal number, as shells
// report it, so SIGKILL gives 137, and a failed wait gives -1.
int ShellStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Polls ready() until it holds while the process is stopped. On true the process is left stopped
// and not reaped, so the caller must continue or kill it and then wait. On false it has exited and
// been reaped, or, once the time limit passes, been killed and reaped.
bool StopWhen(pid_t pid, const std::function<bool()>& ready, std::chrono::microseconds poll,
              std::chrono::seconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) {
            kill(pid, SIGSTOP);
            int status = 0;
            // WUNTRACED makes waitpid report the stop; any other outcome means the process ended
            // before the signal took hold.
            if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
                return false;  // it ended meanwhile, and is reaped
            }
            // ready() is checked again because the process may have moved on between the first
            // check and the stop; if it no longer holds, the process is continued and polling
            // resumes.
            if (ready()) {
                return true;
            }
            kill(pid, SIGCONT);
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    kill(pid, SIGKILL);
    ShellStatus(pid);
    return false;
}
