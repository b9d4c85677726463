// Command line: options, the task path and the help text.

#include "driver/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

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

// The product's own help (--help): usage, then one row per option, then the task format.
struct OptionRow {
    const char* names;
    const char* effect;
};
constexpr OptionRow kOptionRows[] = {
    {"-n, --dry-run", "plan and print what a run prints; write no file"},
    {"-q, --quiet", "nothing on standard output; a failure: one line on stderr"},
    {"--strict", "every warning is an error: status 1, nothing written"},
    {"--sync", "the destination reaches the disk before it replaces the old one"},
    {"--loudness", "a loudness table (LUFS, LU, dBTP, dBFS) after the report"},
    {"--svg FILE", "an SVG picture of the programme (also --svg=FILE)"},
    {"--svg -", "the picture on standard output instead of the progress text; not with --json"},
    {"--json", "the report as one JSON document instead of the progress text"},
    {"--help", "this text, status 0"},
    {"--version", "the version, status 0"},
    {"-h", "the short help rows, status 1 (as \"help\" first)"},
    {"--", "ends the options: every later argument is a path"},
    {"-", "as the task path: read the task from standard input"},
};

constexpr const char* kHelpUsage =
    "Usage: tavrin [option]... [task-file] [option]...\n"
    "Assembles one WAV file (the destination) from regions of source WAV files, following a\n"
    "task file (task.txt when none is named). Every argument starting with '-' is an option,\n"
    "wherever it stands, until '--'.\n\nOptions:\n";

constexpr const char* kHelpTask =
    "\nTask file: tokens separated by tabs or line breaks; a keyword may also be followed by\n"
    "blanks and its values on the same line (\"src my take.wav\", \"xf 200 1\"). A value may\n"
    "stand on a later line than its keyword. Keywords are lower case:\n"
    "  using_samples     as the first word: time values are samples, not seconds\n"
    "  src NAME          opens an entry: the source file (with blanks: the rest as written)\n"
    "  xin TIME          copy start, a time of the source (default 0)\n"
    "  xout TIME         copy stop, a time of the source (default 0: its end)\n"
    "  trim TIME         added to the stop\n"
    "  ins TIME | app    where the entry lands; app or none: right after the entry before\n"
    "  lvl DB            level in dB, below +24 (default 0)\n"
    "  xf MS TYPE [overlap]\n"
    "                    crossfade over the splice: width in ms, curve 1 to 4 (1 equal power,\n"
    "                    2 linear, 3 slow then fast, 4 fast then slow); overlap runs the\n"
    "                    region that ends at the splice on under the fade\n"
    "  dest NAME         the destination file\n"
    "Per entry, too:\n"
    "  mix               adds the entry to what lies under it instead of replacing it\n"
    "  fadein MS TYPE    a fade over the region's start (curves as for xf)\n"
    "  fadeout MS TYPE   a fade over the region's end\n"
    "  xfout MS TYPE     a crossfade where the entry ends, back to what lay under it\n"
    "  label TEXT        the entry's marker text (the rest as written)\n"
    "Task-wide, anywhere in the task:\n"
    "  rate HZ, bits 16|24|32|float, channels N, dither off|on\n"
    "                    the destination's format; other sources are converted\n"
    "  loudness LUFS, truepeak DBTP\n"
    "                    normalise the programme to a loudness under a true-peak ceiling\n"
    "  description, originator, originator_reference TEXT, origination DATE TIME,\n"
    "  timeref TIME      a Broadcast WAV bext chunk\n"
    "  markers           a cue marker at every entry\n"
    "TIME in seconds (1.5), or as a clock time M:SS or H:MM:SS (1:30, 0:02.5, 1:02:03);\n"
    "with using_samples a whole number of samples.\n"
    "\nFormats: WAV (RIFF, RF64/BW64) of 16, 24 or 32-bit integer PCM or 32-bit float, 1 to\n"
    "32 channels; the destination takes entry 0's format (or the task's rate, bits and\n"
    "channels), RF64 past 4 GiB.\n"
    "\nExit status: 0 a completed run; 1 help, a problem with the task or the plan, a warning\n"
    "under --strict; 2 a WAV file that cannot be opened, read, written or understood, or a\n"
    "report that could not be written.\n"
    "\nThe manual page: man tavrin (in the source tree: man -l docs/tavrin.1).\n";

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

// --svg=FILE, and --svg with the file as the next argument; "-" as the file: standard output.
constexpr const char* kSvgEquals = "--svg=";
constexpr const char* kSvgOption = "--svg";
constexpr const char* kSvgToStdout = "-";

// True when the argument is taken as an option: it starts with '-' and is not "-" alone.
bool LooksLikeOption(const char* arg)
{
    return arg[0] == '-' && arg[1] != '\0';
}

// The picture's file name as given; an empty one ends the run.
const char* CheckedSvgPath(const char* path)
{
    if (path[0] == '\0') {
        errno = 0;  // no system call failed: the line names no system reason
        Fail(kExitPlan, "Option --svg needs a file name\n");
    }
    return path;
}

// The argument after a separate --svg, at argv[*at + 1], which *at then points to. An
// option there ("--svg --json") is the name forgotten, not a file to write: the run ends.
const char* SvgPathAfter(int argc, char** argv, int* at)
{
    if (*at + 1 >= argc) {
        return CheckedSvgPath("");
    }
    const char* path = argv[++*at];
    if (LooksLikeOption(path)) {
        errno = 0;  // no system call failed: the line names no system reason
        Fail(kExitPlan,
             "Option --svg needs a file name, not the option %s (a file of that "
             "name: --svg ./%s)\n",
             path, path);
    }
    return CheckedSvgPath(path);
}

// Prints the product's help text and ends the run with kExitDone.
[[noreturn]] void LongHelp()
{
    std::fputs(kHelpUsage, stdout);
    for (const OptionRow& row : kOptionRows) {
        std::printf("  %-16s  %s\n", row.names, row.effect);
    }
    std::fputs(kHelpTask, stdout);
    Fail(kExitDone, "%s", "");
}

// Takes one option into the table, or ends the run: help, version, or an unknown option.
void TakeOption(const char* arg, EditTable& table)
{
    if (Equal(arg, "-h")) {
        Help(kExitPlan);
    } else if (Equal(arg, "--help")) {
        LongHelp();
    } else if (Equal(arg, "--version")) {
        std::printf("%s\n", kVersion);
        Fail(kExitDone, "%s", "");
    } else if (Equal(arg, "-n") || Equal(arg, "--dry-run")) {
        table.dry_run = true;
    } else if (Equal(arg, "-q") || Equal(arg, "--quiet")) {
        table.quiet = true;
        SetQuiet(true);  // a refusal of a later option goes to standard error already
    } else if (Equal(arg, "--strict")) {
        SetStrict(true);
    } else if (Equal(arg, "--loudness")) {
        table.loudness_table = true;
    } else if (Equal(arg, "--json")) {
        table.outputs.json = true;
    } else if (Equal(arg, "--sync")) {
        table.sync = true;
    } else {
        errno = 0;  // no system call failed: the line names no system reason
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

// The standard output the run started with, kept for the plan (--json) or the picture
// (--svg -): a descriptor of its own, while the run's lines go to the null device (failure
// lines to standard error, as under --quiet).
int KeepStdout(const char* option)
{
    std::fflush(stdout);
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        SetQuiet(true);
        Fail(kExitPlan, "Cannot keep standard output for %s\n", option);
    }
    SendStdoutToNullDevice();
    return kept;
}

// "--svg -": the picture goes to the kept standard output, as a stream.
void KeepStdoutForPicture(EditTable& table)
{
    const int kept = KeepStdout("--svg -");
    table.outputs.svg_file = fdopen(kept, "wb");
    if (table.outputs.svg_file == nullptr) {
        close(kept);
        Fail(kExitPlan, "Cannot keep standard output for --svg -\n");
    }
}

// Standard output goes to one reader: the progress text, the plan (--json) or the picture
// (--svg -); --quiet gives it to none. "--svg -" with --json is refused: the two documents
// would run into one another.
void ChooseStdout(EditTable& table)
{
    ProgrammeOutputs& out = table.outputs;
    const bool picture_to_stdout = out.svg_path == kSvgToStdout;
    if (picture_to_stdout && out.json) {
        errno = 0;  // no system call failed: the line names no system reason
        Fail(kExitPlan, "Options --svg - and --json both write standard output (give --svg a "
                        "file name)\n");
    }
    if (table.quiet) {
        if (picture_to_stdout) {
            out.svg_path.clear();  // nothing on standard output, the picture neither
        }
        SendStdoutToNullDevice();
    } else if (out.json) {
        out.json_fd = KeepStdout("--json");
    } else if (picture_to_stdout) {
        KeepStdoutForPicture(table);
    }
}

}  // namespace

void ReadCommandLine(int argc, char** argv, EditTable& table)
{
    int path_at = argc;                  // the argument that is the task path; argc: none
    std::vector<int> ignored;            // arguments after the task path that are no option
    std::vector<const char*> svg_paths;  // every picture asked for: the last one is drawn
    bool options_end = false;
    SetStrict(false);  // the options give no warning: --strict, wherever it stands, covers all
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!options_end && Equal(arg, "--")) {
            options_end = true;
        } else if (!options_end && Equal(arg, kSvgOption)) {
            svg_paths.push_back(SvgPathAfter(argc, argv, &i));
        } else if (!options_end && std::strncmp(arg, kSvgEquals, std::strlen(kSvgEquals)) == 0) {
            svg_paths.push_back(CheckedSvgPath(arg + std::strlen(kSvgEquals)));
        } else if (!options_end && LooksLikeOption(arg)) {
            TakeOption(arg, table);
        } else if (path_at == argc) {
            if (!options_end && Equal(arg, "help")) {
                Help(kExitPlan);
            }
            path_at = i;
        } else {
            ignored.push_back(i);
        }
    }
    if (!svg_paths.empty()) {
        table.outputs.svg_path = svg_paths.back();
    }
    ChooseStdout(table);
    for (size_t k = 0; k + 1 < svg_paths.size(); k++) {
        Diagnose(Severity::kWarning, "--svg %s is replaced by --svg %s (a run draws one picture)",
                 Quote(svg_paths[k]).text, Quote(svg_paths.back()).text);
    }
    if (path_at == argc) {
        return;  // task_path stays "task.txt"
    }
    const char* path = argv[path_at];
    if (static_cast<int64_t>(std::strlen(path)) > kMaxTaskPathBytes) {
        errno = 0;  // no system call failed: the line names no system reason
        Fail(kExitPlan, "Task file path is longer than %lld bytes: %s\n",
             static_cast<long long>(kMaxTaskPathBytes), path);
    }
    table.task_path = path;
    for (int i : ignored) {
        Diagnose(Severity::kWarning, "%s after the task path is ignored (a run reads one task)",
                 Quote(argv[i]).text);
    }
}
