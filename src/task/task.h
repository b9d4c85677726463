// Task file reader: the rows of a task file and the reader that fills them from the
// plain-text task file.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The task format's limits. Each number is written here alone: the rows and names are held
// in containers of any size, and the refusals print these constants, so changing one changes
// what is read and the refusal's text alike.
constexpr int32_t kMaxEntries = 1000000;  // "src" entries of one task file; one more ends the run
constexpr int64_t kMaxTaskBytes =
    67108863;  // the largest task file read (64 MiB - 1); one more ends the run
constexpr int64_t kMaxNameBytes = 4095;      // a longer "src" or "dest" name ends the run
constexpr int64_t kMaxTaskPathBytes = 4095;  // a longer task path on the command line ends the run
constexpr int64_t kMinNameBytes = 4;         // a shorter "src" or "dest" name ends the run
static_assert(kMinNameBytes <= kMaxNameBytes);

constexpr int32_t kMaxXfType = 4;  // crossfade curves 1 to 4; 0: none
constexpr int32_t kXfTypeNone = 0;
constexpr float kLevelCeilingDb = 24.0f;  // "lvl" values from here up are ignored
constexpr float kDefaultXfWidthMs = 100.0f;
// The stored crossfade width, used when an "xf" width in milliseconds is 0, negative or NaN.
constexpr int32_t kDefaultXfWidthSamples = 4410;

constexpr const char* kStdinPath = "-";        // the task path that reads standard input
constexpr const char* kStdinName = "<stdin>";  // how diagnostics name standard input
// Words with a meaning in one place only: the task's first word that sets the time unit,
// the "ins" value that appends, and the word after an "xf" type that asks for an overlap.
constexpr const char* kSamplesWord = "using_samples";
constexpr const char* kAppendWord = "app";
constexpr const char* kOverlapWord = "overlap";

// One "src" entry as the task file gives it. Time values are in the task's unit: seconds,
// or samples when the task begins with "using_samples".
struct TaskEntry {
    std::string source_path;
    double copy_start = 0.0;    // xin
    double copy_stop = 0.0;     // xout; 0.0: the source's end
    double trim_amount = 0.0;   // added to the stop
    double insert_point = 0.0;  // ins
    double level_db = 0.0;
    float xf_width_ms = kDefaultXfWidthMs;
    int32_t xf_type = kXfTypeNone;  // 1 to 4: the curve
    // The flags stand together, so that a row holds no padding between them (a task may
    // have a million rows).
    bool append = true;       // no "ins" (or "ins app"): lands right after the previous entry
    bool xf_overlap = false;  // "overlap" after the type: the outgoing region runs on
    bool mix = false;         // "mix" (shaping, below): added to what lies under it
    int32_t line = 0;         // the task-file line of its "src", for diagnostics
    int32_t xf_line = 0;      // and of its "xf" that counts; 0: none
    // Shaping (see shape.cpp in the driver): "mix" (above) adds the entry to what lies under
    // it; "fadein", "fadeout" and "xfout" each take a width in ms and a curve 1 to 4, type
    // kXfTypeNone when absent or refused.
    float fadein_ms = 0.0f;
    int32_t fadein_type = kXfTypeNone;
    float fadeout_ms = 0.0f;
    int32_t fadeout_type = kXfTypeNone;
    float xfout_ms = 0.0f;
    int32_t xfout_type = kXfTypeNone;
    int32_t fadein_line = 0;   // the task-file lines of the "fadein", "fadeout" and "xfout"
    int32_t fadeout_line = 0;  // that count; 0: none
    int32_t xfout_line = 0;

    bool operator==(const TaskEntry&) const = default;
};

constexpr double kDefaultTruePeakCeilingDbtp = -1.0;  // "truepeak" when not given
// The loudness meter's absolute gate (LUFS): a 400 ms block below it does not count, so a
// programme whose every block lies under it reads as silent. A "loudness" target below it is
// refused by the reader.
constexpr double kLoudnessGateLufs = -70.0;

// The task-wide delivery keywords: a loudness target and its true-peak ceiling, the broadcast
// (bext) fields and the markers. Each may stand anywhere in the task; given twice, the later
// counts. Text values are kept as written, blanks included.
struct Delivery {
    bool normalise = false;  // "loudness" given
    double target_lufs = 0.0;
    double ceiling_dbtp = kDefaultTruePeakCeilingDbtp;
    int32_t loudness_line = 0;  // the line of "loudness", for diagnostics
    bool broadcast = false;     // any of the bext fields given: the destination gets a bext chunk
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination;          // "yyyy-mm-dd hh:mm:ss"; "": the run's local time
    int32_t origination_line = 0;     // its line, for diagnostics; 0: not given
    double time_reference = 0.0;      // "timeref", in the task's time unit
    int32_t time_reference_line = 0;  // its line, for diagnostics; 0: not given
    bool markers = false;             // "markers", or any entry's "label"
    std::vector<std::string> labels;  // "label" of entry e (task-file order); "" or none: the
                                      // source's file name

    bool operator==(const Delivery&) const = default;
};

// The format the task asks every source to be converted to: "rate HZ", "bits 16|24|32|float",
// "channels N" and "dither off|on", task-wide, anywhere in the task. 0: not given.
constexpr int32_t kMinTaskRate = 8000;    // Hz
constexpr int32_t kMaxTaskRate = 384000;  // Hz
constexpr int32_t kMaxTaskChannels = 32;
constexpr int32_t kFloatBits = -32;  // "bits float": 32-bit float
constexpr const char* kFloatWord = "float";
constexpr const char* kOffWord = "off";
constexpr const char* kOnWord = "on";
struct TaskFormat {
    int32_t rate = 0;      // Hz
    int32_t bits = 0;      // 16, 24, 32 or kFloatBits
    int32_t channels = 0;  // 1 to kMaxTaskChannels
    bool dither = true;    // "dither off": rounding without dither

    bool operator==(const TaskFormat&) const = default;
};

// What a task file holds.
struct TaskFile {
    std::vector<TaskEntry> entries;  // in task-file order
    Delivery delivery;
    std::string dest_path;
    int32_t dest_line = 0;  // the task-file line of the "dest" that counts
    bool time_in_samples = false;
    TaskFormat format;
};

// Reads the task file at `task_path` (kStdinPath: standard input) into `task`, which holds
// its defaults. Tokens are separated by tab, line feed and carriage return; a token that
// begins with a keyword and blanks is that keyword and its values (a name: the rest as
// written; other values: the rest split at runs of blanks). A value may stand on a later line
// than its keyword; a keyword taken as a value is an error, and the run ends (kExitPlan) once
// the whole text is read. A UTF-8
// byte-order mark at the start is skipped. Ends the run (kExitPlan) when the file cannot be
// read, is too long, names a source or destination that is too short, too long or missing,
// or has more than kMaxEntries entries. Names the task file for diagnostics, and warns on
// standard error, with the line, of every token it cannot make sense of, value it reads only
// in part and value or keyword that is lost (see task_diagnostics.cpp).
void ReadTaskFile(const char* task_path, TaskFile& task);

// The reader's keywords, in the order in which each token is tested against them: the rows
// of the reader's keyword table (task_file.cpp), which alone holds their texts.
enum Keyword {
    kSrc,
    kXin,
    kXout,
    kIns,
    kTrim,
    kLvl,
    kXf,
    kDest,
    kLoudness,
    kTruePeak,
    kDescription,
    kOriginator,
    kOriginatorReference,
    kOrigination,
    kTimeReference,
    kMarkers,
    kLabel,
    kMix,
    kFadein,
    kFadeout,
    kXfout,
    kRate,
    kBits,
    kChannels,
    kDither,
    kKeywordCount
};
// The keyword a token is, or -1.
int32_t KeywordOf(const char* token);
// The keyword's text; "" for a number that is no keyword.
const char* KeywordText(int32_t keyword);

// A token as a diagnostic quotes it: in double quotes, bytes below 0x20 and 0x7F as \xNN, cut
// with "..." after kQuotedTokenBytes bytes of the token.
constexpr int kQuotedTokenBytes = 48;
struct QuotedToken {
    char text[kQuotedTokenBytes * 4 + 8];
};
QuotedToken Quote(const char* token, int64_t token_bytes);
QuotedToken Quote(const char* token);

// The reader's checks of one value, each with the keyword that took it and the line of that
// keyword; each warns on standard error and returns what the reader stores.
struct ValueAt {
    const char* token;
    int32_t keyword;
    int32_t line;
};
// strtod's number, with a warning when the token is no number or only partly one (a keyword
// taken as a value has been warned of already and is converted without a word).
double ReadNumber(const ValueAt& value);
// A time value ("xin", "xout", "trim", "ins"): in seconds mode a clock time (ParseClockTime)
// when the token is one, else ReadNumber's number with its warnings.
double ReadTime(const ValueAt& value, bool in_samples);
// A clock time in seconds: [sign]M:SS or [sign]H:MM:SS, the seconds with an optional decimal
// fraction, each field after the first 1 or 2 digits and below 60, trailing blanks allowed
// ("1:30" 90, "0:02.5" 2.5, "1:02:03" 3723). False for anything else.
bool ParseClockTime(const char* token, double* seconds);
// strtol's base-10 integer held in 32 bits, warned of alike: the "xf" type.
int32_t ReadType(const ValueAt& value);
// True when `token` is `word`, or `word` followed by blanks only: the blank-written form of a
// word of the task format ("using_samples", "app", "overlap", "float", ...).
bool IsWord(const char* token, const char* word);
// A token that no keyword took: says why it is ignored (a blank where a tab belongs, upper
// case, a word out of place). `starts_line`: the first token of its line.
void WarnIgnoredToken(const char* token, int32_t line, bool starts_line);
