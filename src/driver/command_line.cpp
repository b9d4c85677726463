// Command line: options, the task path and the help text.

#include "driver/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{

// One line each; a \n inside a row is a further line break. The text is the tool's own and
// scripts compare it: "a type 1, 2, or 3" stays as it is although type 4 exists too.
constexpr const char* kHelpRows[] = {
    "\nTavrin version 2.21 (2f)",
    "\nHelp...",
    "You may run the program with an argument specifying the controlling text file.",
    "Otherwise, the program will look for task.txt.",
    "\nCommands (placed at the start of a line):",
    "\t'src' to specify a source file.",
    "\t'xin' to set source file copy start. Omitting assumes 0.",
    "\t'xout' to set source file copy stop. Omitting assumes end of file",
    "\t'trim' to modify xout.",
    "\t'ins' to set the insert point in the destination file.",
    "\tOmitting 'ins' assumes the current edit will be appended to previous.",
    "\t'lvl' to set the volume level of source.  Omitting sets it to 0 dB.",
    "\t'dest' to specify the destination file.",
    "\nAfter a command use a tab and then enter a value in seconds or a filename\nas appropriate.",
    "\nIf you prefer to enter sample values, type using_samples on the first line\nof the task "
    "file.",
    "\nOperation:",
    "\nxin, xout, trim and ins commands are placed on lines below the src command.",
    "\nOnly one dest command is needed per text file.",
    "\nEntries get re-sorted by insert values and earliest get written first.",
    "New edits overwrite overhanging previous edits.",
    "\nAll source tracks must be of the same bits, samplerate, and channels.",
    "Supported are 16 or 24 bits, 1 or 2 channels, and .wav files only.",
    "The destination track will match the source track specifications.",
    "\nCrossfades are added with the command 'xf' followed by a tab",
    "and the width in milliseconds, followed by a tab and a type 1, 2, or 3.",
    "\nType 1 achieves an equal mix of both tracks at the splice point.",
    "\nType 2 achieves an equal mix without power compensation",
    "\nWith type 3, the decay of the file to the left of the splice is slow",
    "at first and then more rapid with time.",
    "\nWith type 4, the decay is fast at first and then slower with time",
    "\nExample: A 200 msec type 1 crossfade:",
    "xf    200     1\n",
};

// What --version prints, and the help text's first row after its line break.
constexpr const char* kVersion = "Tavrin version 2.21 (2f)";
static_assert(std::string_view(kHelpRows[0]).substr(1) == kVersion);

constexpr const char* kNullDevice = "/dev/null";

// True when the two strings are the same.
bool Equal(const char* arg, const char* word)
{
    return std::strcmp(arg, word) == 0;
}

// Prints the help text and ends the run with `status`.
[[noreturn]] void Help(int status)
{
    for (const char* row : kHelpRows) {
        std::puts(row);
    }
    Fail(status, "%s", "");
}

// --svg=FILE, and --svg with the file as the next argument.
constexpr const char* kSvgEquals = "--svg=";
constexpr const char* kSvgOption = "--svg";

// The picture's file name; an empty one ends the run.
void TakeSvgPath(const char* path, EditTable& table)
{
    if (path[0] == '\0') {
        Fail(kExitPlan, "Option --svg needs a file name\n");
    }
    table.outputs.svg_path = path;
}

// Takes one option into the table, or ends the run: help, version, or an unknown option.
void TakeOption(const char* arg, EditTable& table)
{
    if (Equal(arg, "-h")) {
        Help(kExitPlan);
    } else if (Equal(arg, "--help")) {
        Help(kExitDone);
    } else if (Equal(arg, "--version")) {
        std::printf("%s\n", kVersion);
        Fail(kExitDone, "%s", "");
    } else if (Equal(arg, "-n") || Equal(arg, "--dry-run")) {
        table.dry_run = true;
    } else if (Equal(arg, "-q") || Equal(arg, "--quiet")) {
        table.quiet = true;
        SetQuiet(true);  // a refusal of a later option goes to standard error already
    } else if (Equal(arg, "--strict")) {
        table.strict = true;
    } else if (Equal(arg, "--loudness")) {
        table.loudness_table = true;
    } else if (std::strncmp(arg, kSvgEquals, std::strlen(kSvgEquals)) == 0) {
        TakeSvgPath(arg + std::strlen(kSvgEquals), table);
    } else if (Equal(arg, "--json")) {
        table.outputs.json = true;
    } else if (Equal(arg, "--sync")) {
        table.sync = true;
    } else {
        Fail(kExitPlan, "Unknown option %s (tavrin --help lists the options)\n", arg);
    }
}

// Standard output to the null device: every line the run prints there is dropped, and Fail
// prints on standard error instead.
void SendStdoutToNullDevice()
{
    SetQuiet(true);
    std::fflush(stdout);
    int null_fd = open(kNullDevice, O_WRONLY);
    if (null_fd < 0) {
        Fail(kExitPlan, "Cannot open %s for --quiet\n", kNullDevice);
    }
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
}

// --json: the standard output the run started with is kept for the plan, and the run's lines
// go to the null device (failure lines to standard error, as under --quiet).
void KeepStdoutForJson(EditTable& table)
{
    std::fflush(stdout);
    table.outputs.json_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (table.outputs.json_fd < 0) {
        SetQuiet(true);
        Fail(kExitPlan, "Cannot keep standard output for --json\n");
    }
    SendStdoutToNullDevice();
}

}  // namespace

void ReadCommandLine(int argc, char** argv, EditTable& table)
{
    int path_at = argc;  // the argument that is the task path; argc: none
    bool options_end = false;
    for (int i = 1; i < argc && path_at == argc; i++) {
        const char* arg = argv[i];
        if (!options_end && Equal(arg, "--")) {
            options_end = true;
        } else if (!options_end && Equal(arg, kSvgOption)) {
            TakeSvgPath(i + 1 < argc ? argv[++i] : "", table);
        } else if (!options_end && arg[0] == '-' && !Equal(arg, kStdinPath)) {
            TakeOption(arg, table);
        } else {
            path_at = i;
        }
    }
    if (path_at < argc && !options_end && Equal(argv[path_at], "help")) {
        Help(kExitPlan);
    }
    SetStrict(table.strict);
    if (table.quiet) {
        SendStdoutToNullDevice();
    } else if (table.outputs.json) {
        KeepStdoutForJson(table);
    }
    if (path_at == argc) {
        return;  // task_path stays "task.txt"
    }
    const char* path = argv[path_at];
    if (static_cast<int64_t>(std::strlen(path)) > kMaxTaskPathBytes) {
        Fail(kExitPlan, "Task file path is longer than %lld bytes: %s\n",
             static_cast<long long>(kMaxTaskPathBytes), path);
    }
    table.task_path = path;
    for (int i = path_at + 1; i < argc; i++) {
        Diagnose(Severity::kWarning, "%s after the task path is ignored (options go before it)",
                 Quote(argv[i]).text);
    }
}
