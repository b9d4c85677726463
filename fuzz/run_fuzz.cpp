// Fuzz target: a whole run. The input's first byte picks the options (-n, --loudness,
// --strict, --sync, --json or -q or neither, --svg, the task path first or last); the rest is
// the task file. Each input runs in a fresh directory holding the task and a few small
// sources of different rates, channel counts and sample types (their names are in
// run.dict), through planning, conversion, mixing, loudness, metadata and both pictures.
//
// After each input: a refusal has a run's status and leaves the directory as it was (no
// scratch file, no destination, no picture, the sources untouched), and nothing on standard
// output under --json or -q; a completed run leaves the destination (none with -n), the
// picture, the other sources untouched, under --json one JSON document on standard output,
// and no file open but that standard output. What a refusal leaves open or set (the tool's
// Fail ends the process, here it throws) is closed and reset, so that each input starts
// clean: the files the run opened, standard output, the signal mask, the diagnostics' state
// and the scratch registry.
//
// The run's limits here: a task whose times or widths reach past kMaxSeconds (kMaxSamples
// under using_samples) is not run, so that no input writes or measures a long programme, and
// no file may grow past kFileLimitBytes (the write fails with "File too large", as under
// ulimit -f).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/base.h"
#include "driver/run.h"
#include "fuzz_support.h"
#include "task/task.h"
#include "wav/wav.h"

// Every stream the program opens and closes, tracked: the fuzz target is linked with
// --wrap=fopen,--wrap=fdopen,--wrap=fclose, so that the streams a refused run leaves open
// can be closed.
extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fdopen(int descriptor, const char* mode);
int __real_fclose(FILE* file);
FILE* __wrap_fopen(const char* path, const char* mode);
FILE* __wrap_fdopen(int descriptor, const char* mode);
int __wrap_fclose(FILE* file);
}

namespace
{

std::mutex streams_lock;
std::set<FILE*>& OpenStreams()
{
    static std::set<FILE*> streams;
    return streams;
}

FILE* Track(FILE* file)
{
    if (file != nullptr) {
        std::lock_guard<std::mutex> hold(streams_lock);
        OpenStreams().insert(file);
    }
    return file;
}

}  // namespace

FILE* __wrap_fopen(const char* path, const char* mode)
{
    return Track(__real_fopen(path, mode));
}

FILE* __wrap_fdopen(int descriptor, const char* mode)
{
    return Track(__real_fdopen(descriptor, mode));
}

int __wrap_fclose(FILE* file)
{
    {
        std::lock_guard<std::mutex> hold(streams_lock);
        OpenStreams().erase(file);
    }
    return __real_fclose(file);
}

namespace
{

constexpr double kMaxSeconds = 0.5;      // the largest time or width a run takes here
constexpr double kMaxSamples = 24000.0;  // the same under using_samples
constexpr rlim_t kFileLimitBytes = 8 << 20;
constexpr char kTaskName[] = "task.txt";
constexpr char kSvgName[] = "p.svg";

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "run fuzz: %s\n", what);
        std::abort();
    }
}

// ---------------------------------------------------------------------------------------
// The sources: a few hundred samples each of a tone near full scale.

using Bytes = std::vector<uint8_t>;

void Put(Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

struct SourceSpec {
    const char* name;
    uint32_t rate;  // Hz
    uint16_t channels;
    uint16_t bits;
    bool is_float;
    int frames;
};

// Mono 22.05 kHz, stereo 44.1 kHz, 48 kHz 24-bit, float, 32-bit integers, six channels and
// one more 44.1 kHz file of its own length: the formats a task mixes, converts or refuses.
constexpr SourceSpec kSources[] = {
    {"mono22.wav", 22050, 1, 16, false, 300}, {"st44.wav", 44100, 2, 16, false, 400},
    {"st48.wav", 48000, 2, 24, false, 400},   {"f48.wav", 48000, 2, 32, true, 300},
    {"i32.wav", 44100, 2, 32, false, 250},    {"six.wav", 48000, 6, 24, false, 200},
    {"more44.wav", 44100, 2, 16, false, 170},
};

// Sample k of channel c: a tone at 0.95 of full scale (float: 1.25, past it), a different
// pitch per channel.
double ToneValue(const SourceSpec& s, int k, int c)
{
    const double peak = s.is_float ? 1.25 : 0.95;
    return peak * std::sin(0.05 * (c + 1) * k + 0.3 * c);
}

Bytes MakeSource(const SourceSpec& s)
{
    const uint16_t block_align = static_cast<uint16_t>(s.channels * (s.bits / 8));
    const bool extensible = s.channels > 2;
    Bytes fmt;
    Put(fmt, extensible ? 0xFFFE : s.is_float ? 3 : 1, 2);
    Put(fmt, s.channels, 2);
    Put(fmt, s.rate, 4);
    Put(fmt, uint64_t{s.rate} * block_align, 4);
    Put(fmt, block_align, 2);
    Put(fmt, s.bits, 2);
    if (extensible) {
        Put(fmt, 22, 2);
        Put(fmt, s.bits, 2);
        Put(fmt, 0x3F, 4);  // front left, right, centre, LFE, back left, right
        Put(fmt, s.is_float ? 3 : 1, 2);
        const uint8_t guid_tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guid_tail, guid_tail + sizeof guid_tail);
    } else if (s.is_float) {
        Put(fmt, 0, 2);
    }
    Bytes data;
    const double full_scale = std::ldexp(1.0, s.bits - 1) - 1.0;
    for (int k = 0; k < s.frames; k++) {
        for (int c = 0; c < s.channels; c++) {
            const double v = ToneValue(s, k, c);
            if (s.is_float) {
                uint32_t u = 0;
                const float f = static_cast<float>(v);
                std::memcpy(&u, &f, sizeof u);
                Put(data, u, 4);
            } else {
                // |v| < 1: the product lies inside the integer's range.
                const auto i = static_cast<int64_t>(std::lround(v * full_scale));
                Put(data, static_cast<uint64_t>(i), s.bits / 8);
            }
        }
    }
    Bytes out;
    PutTag(out, "RIFF");
    const bool with_fact = s.is_float;
    const uint64_t riff_bytes = 4 + 8 + fmt.size() + (with_fact ? 12 : 0) + 8 + data.size();
    Put(out, riff_bytes, 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put(out, fmt.size(), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    if (with_fact) {
        PutTag(out, "fact");
        Put(out, 4, 4);
        Put(out, static_cast<uint64_t>(s.frames), 4);
    }
    PutTag(out, "data");
    Put(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

const std::vector<Bytes>& SourceBytes()
{
    static const std::vector<Bytes> bytes = [] {
        std::vector<Bytes> made;
        for (const SourceSpec& s : kSources) {
            made.push_back(MakeSource(s));
        }
        return made;
    }();
    return bytes;
}

// ---------------------------------------------------------------------------------------
// The directories and files of one input.

// The run's working directory, the temporary directory of the dry run's rehearsal, and the
// file that takes standard output, beside them where no task can name it ('/' never reaches
// a task name here).
const std::string& RunDir()
{
    static const std::string dir = ScratchDir() + "run/";
    return dir;
}
const std::string& TempDir()
{
    static const std::string dir = ScratchDir() + "tmp/";
    return dir;
}
const std::string& StdoutPath()
{
    static const std::string path = ScratchDir() + "stdout";
    return path;
}

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    Check(d != nullptr, "cannot list a scratch directory");
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    closedir(d);
    return names;
}

void EmptyDir(const std::string& dir)
{
    for (const std::string& name : Listing(dir)) {
        Check(unlink((dir + name).c_str()) == 0, "cannot empty a scratch directory");
    }
}

bool ReadWhole(const std::string& path, std::string* text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    text->clear();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text->append(buffer, got);
    }
    std::fclose(file);
    return true;
}

std::set<int> OpenDescriptors()
{
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    Check(d != nullptr, "cannot list /proc/self/fd");
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) {
            fds.insert(std::atoi(e->d_name));
        }
    }
    closedir(d);
    return fds;
}

// ---------------------------------------------------------------------------------------
// The options the first byte picks.

struct Options {
    bool dry_run;
    bool loudness;
    bool strict;
    bool sync;
    bool json;
    bool quiet;
    bool svg;
    bool path_first;
};

Options OptionsOf(uint8_t byte)
{
    const int mode = (byte >> 3) & 3;  // 0 and 3: --json, 1: -q, 2: neither
    return {.dry_run = (byte & 1) != 0,
            .loudness = (byte & 2) != 0,
            .strict = (byte & 4) != 0,
            .sync = (byte & 0x80) != 0 && (byte & 0x40) != 0,
            .json = mode == 0 || mode == 3,
            .quiet = mode == 1,
            .svg = (byte & 0x20) == 0,
            .path_first = (byte & 0x40) != 0};
}

std::vector<std::string> Arguments(const Options& o)
{
    std::vector<std::string> args = {"tavrin"};
    if (o.path_first) {
        args.push_back(kTaskName);
    }
    const std::pair<bool, const char*> flags[] = {
        {o.dry_run, "-n"},  {o.loudness, "--loudness"}, {o.strict, "--strict"},
        {o.sync, "--sync"}, {o.json, "--json"},         {o.quiet, "-q"},
    };
    for (const auto& [on, flag] : flags) {
        if (on) {
            args.push_back(flag);
        }
    }
    if (o.svg) {
        args.push_back("--svg");
        args.push_back(kSvgName);
    }
    if (!o.path_first) {
        args.push_back(kTaskName);
    }
    return args;
}

// ---------------------------------------------------------------------------------------
// The task as the run will read it, read first to keep the programme short.

bool Short(double value, bool in_samples)
{
    return !(std::fabs(value) > (in_samples ? kMaxSamples : kMaxSeconds));  // NaN is short
}

bool ShortWidth(float ms)
{
    return !(std::fabs(ms) > static_cast<float>(kMaxSeconds * 1000.0));
}

// False when the task reaches past the limits above. `dest`: its destination, "" when the
// reader refuses it.
bool ShortTask(const std::string& task_path, std::string* dest)
{
    TaskFile task;
    try {
        ReadTaskFile(task_path.c_str(), task);
    } catch (const FuzzRefusal&) {
        dest->clear();
        return true;  // the run refuses it too, before anything is written
    }
    *dest = task.dest_path;
    const bool s = task.time_in_samples;
    if (!Short(task.delivery.time_reference, s)) {
        return false;
    }
    for (const TaskEntry& e : task.entries) {
        const bool times = Short(e.copy_start, s) && Short(e.copy_stop, s) &&
                           Short(e.trim_amount, s) && Short(e.insert_point, s);
        const bool widths = ShortWidth(e.xf_width_ms) && ShortWidth(e.fadein_ms) &&
                            ShortWidth(e.fadeout_ms) && ShortWidth(e.xfout_ms);
        if (!times || !widths) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// What the run changes in the process, saved before it and put back after it.

struct Saved {
    int stdout_fd = -1;
    int cwd_fd = -1;
    sigset_t mask;
    struct sigaction xfsz;
    struct rlimit file_limit;
    std::set<int> fds;
    std::set<FILE*> streams;
};

void Enter(Saved& saved)
{
    std::fflush(stdout);
    saved.stdout_fd = dup(STDOUT_FILENO);
    const int out = open(StdoutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(saved.stdout_fd >= 0 && out >= 0, "cannot take standard output");
    dup2(out, STDOUT_FILENO);
    close(out);
    saved.cwd_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(saved.cwd_fd >= 0 && chdir(RunDir().c_str()) == 0, "cannot enter the run directory");
    sigprocmask(SIG_SETMASK, nullptr, &saved.mask);
    // As the tool does: a write past the file-size limit fails instead of ending the process.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved.xfsz);
    getrlimit(RLIMIT_FSIZE, &saved.file_limit);
    struct rlimit limit = saved.file_limit;
    limit.rlim_cur = std::min(kFileLimitBytes, saved.file_limit.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
    saved.fds = OpenDescriptors();
    std::lock_guard<std::mutex> hold(streams_lock);
    saved.streams = OpenStreams();
}

// Closes what the run left open; returns how many streams and descriptors that was, the
// kept standard output (a duplicate of the file that takes it, which the tool's exit would
// close) not counted.
int CloseLeftovers(const Saved& saved)
{
    int left = 0;
    std::set<FILE*> streams;
    {
        std::lock_guard<std::mutex> hold(streams_lock);
        streams = OpenStreams();
    }
    for (FILE* file : streams) {
        if (saved.streams.count(file) == 0) {
            std::fclose(file);
            left++;
        }
    }
    // -q and --json have put the null device at standard output by now.
    struct stat out_info;
    Check(stat(StdoutPath().c_str(), &out_info) == 0, "standard output's file lost");
    for (int fd : OpenDescriptors()) {
        if (saved.fds.count(fd) != 0) {
            continue;
        }
        struct stat info;
        const bool kept_stdout = fstat(fd, &info) == 0 && info.st_dev == out_info.st_dev &&
                                 info.st_ino == out_info.st_ino;
        left += kept_stdout ? 0 : 1;
        close(fd);
    }
    return left;
}

// Puts back what Enter saved, and what the run sets for itself: the diagnostics' state.
void Leave(Saved& saved)
{
    setrlimit(RLIMIT_FSIZE, &saved.file_limit);
    sigaction(SIGXFSZ, &saved.xfsz, nullptr);
    // A run that placed its destination holds the cleanup signals until the process ends.
    sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved.stdout_fd, STDOUT_FILENO);  // -q and --json sent it to the null device
    close(saved.stdout_fd);
    Check(fchdir(saved.cwd_fd) == 0, "cannot leave the run directory");
    close(saved.cwd_fd);
    SetQuiet(false);
    SetStrict(false);
    SetDiagnosticFile(nullptr);
    SetDiagnosticLine(0);
}

// ---------------------------------------------------------------------------------------
// The checks after a run.

void CheckFilesLeft(const Options& o, bool completed, const std::string& dest)
{
    std::set<std::string> expected = {kTaskName};
    for (const SourceSpec& s : kSources) {
        expected.insert(s.name);
    }
    if (completed && !o.dry_run) {
        expected.insert(dest);
    }
    if (completed && o.svg) {
        expected.insert(kSvgName);
    }
    Check(Listing(RunDir()) == expected,
          completed ? "a completed run left other files than its destination and picture"
                    : "a refused run left a file behind (or took one away)");
    Check(Listing(TempDir()).empty(), "the dry run's rehearsal left its scratch file");
    for (size_t k = 0; k < std::size(kSources); k++) {
        const std::string name = kSources[k].name;
        if (completed && !o.dry_run && name == dest) {
            continue;  // edited in place
        }
        std::string text;
        const Bytes& bytes = SourceBytes()[k];
        Check(ReadWhole(RunDir() + name, &text) && text.size() == bytes.size() &&
                  std::memcmp(text.data(), bytes.data(), bytes.size()) == 0,
              "a source was changed");
    }
}

// The destination as it reads back: a WAV file of the format and length the plan gives.
void CheckDestination(const std::string& dest, const nlohmann::json* plan)
{
    SourceFormat read;
    try {
        read = ReadSourceFormat((RunDir() + dest).c_str());
    } catch (const FuzzRefusal&) {
        Check(false, "the destination does not read back as a WAV file");
    }
    if (plan == nullptr) {
        return;
    }
    try {
        const nlohmann::json& d = plan->at("destination");
        const nlohmann::json& format = d.at("format");
        Check(d.at("length").at("samples").get<int64_t>() == read.source_samples,
              "the plan's destination length differs from the file's");
        Check(format.at("sample_rate").get<int32_t>() == read.format.sample_rate &&
                  format.at("channels").get<int32_t>() == read.format.channels &&
                  format.at("bits").get<int32_t>() == read.format.bits_per_sample &&
                  (format.at("sample_type").get<std::string>() == "float") ==
                      (read.format.sample_type == SampleType::kFloat),
              "the plan's destination format differs from the file's");
    } catch (const nlohmann::json::exception&) {
        Check(false, "the plan has no destination format and length");
    }
}

void CheckOutputs(const Options& o, bool completed, const std::string& dest)
{
    std::string out;
    Check(ReadWhole(StdoutPath(), &out), "cannot read standard output back");
    nlohmann::json plan;
    if (o.quiet) {
        Check(out.empty(), "-q printed on standard output");
    } else if (o.json && !completed) {
        Check(out.empty(), "a refused --json run printed on standard output");
    } else if (o.json) {
        plan = nlohmann::json::parse(out, nullptr, false);
        Check(!plan.is_discarded(), "--json printed no one JSON document");
    }
    if (completed && o.svg) {
        std::string svg;
        Check(ReadWhole(RunDir() + kSvgName, &svg), "cannot read the picture");
        const std::string end = "</svg>\n";
        Check(svg.rfind("<svg", 0) == 0 || svg.rfind("<?xml", 0) == 0, "the picture's start");
        Check(svg.size() > end.size() && svg.compare(svg.size() - end.size(), end.size(), end) == 0,
              "the picture's end");
    }
    if (completed && !o.dry_run) {
        CheckDestination(dest, o.json ? &plan : nullptr);
    }
}

std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

[[maybe_unused]] const bool directories_made = [] {
    Check(mkdir(RunDir().c_str(), 0700) == 0 && mkdir(TempDir().c_str(), 0700) == 0,
          "cannot make the run's directories");
    setenv("TMPDIR", TempDir().c_str(), 1);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Options options = OptionsOf(data[0]);
    // The task, every name kept inside the run's directory.
    std::string task(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (char& c : task) {
        c = c == '/' ? '_' : c;
    }
    EmptyDir(RunDir());
    EmptyDir(TempDir());
    for (size_t k = 0; k < std::size(kSources); k++) {
        const Bytes& bytes = SourceBytes()[k];
        WriteBytes(RunDir() + kSources[k].name, bytes.data(), bytes.size());
    }
    WriteBytes(RunDir() + kTaskName, reinterpret_cast<const uint8_t*>(task.data()), task.size());
    std::string dest;
    const bool short_task = ShortTask(RunDir() + kTaskName, &dest);
    SetDiagnosticFile(nullptr);
    if (!short_task) {
        return 0;
    }

    std::vector<std::string> args = Arguments(options);
    std::vector<char*> argv = Argv(args);
    Saved saved;
    Enter(saved);
    int status = kExitDone;
    bool completed = false;
    try {
        status = RunTavrin(static_cast<int>(args.size()), argv.data(), false);
        completed = true;
    } catch (const FuzzRefusal& refusal) {
        status = refusal.status;
    }
    const int left = CloseLeftovers(saved);
    Leave(saved);

    if (completed) {
        Check(status == kExitDone, "a completed run ended with another status than 0");
        Check(left == 0, "a completed run left a file open");
    } else {
        Check(status == kExitPlan || status == kExitWav, "a refusal with another status");
    }
    // Before the registry is cleared: a scratch file that a completed run kept registered is
    // still on the disk.
    CheckFilesLeft(options, completed, dest);
    RemoveScratchFiles();
    CheckOutputs(options, completed, dest);
    return 0;
}
