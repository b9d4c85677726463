// Task file reader: one read of the whole text, then one pass over its tokens, each token
// tested against the keywords in a fixed order (units: bytes for names and the text).

#include "task/task.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/base.h"  // Fail, kExitPlan, IsNamedPipe, DiagnoseAt

// Seeks for the size, then reads the text from the start. Asks for the whole buffer, so
// that a file grown since the seek still shows as too long, and a directory shows itself
// by a read error whatever size its seek reports. Works on an open file; owns nothing.
static bool ReadWhole(FILE* file, char* text, int64_t& size_bytes, int64_t& read_bytes)
{
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return false;
    }
    long end_bytes = std::ftell(file);
    if (end_bytes < 0) {
        return false;
    }
    size_bytes = end_bytes;
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    size_t got = std::fread(text, 1, static_cast<size_t>(kTaskBufferBytes), file);
    read_bytes = static_cast<int64_t>(got);
    return std::ferror(file) == 0;
}

// Fills `text` (kTaskBufferBytes) with the task file and its terminator, and returns the
// bytes read. Standard input (kStdinPath) is read to its end, as a pipe has no size to seek
// for; it is not ours to close. Ends the run when the file cannot be opened or read, or holds
// more than kMaxTaskBytes.
static int64_t ReadTaskText(const char* task_path, char* text)
{
    int64_t size_bytes = 0;
    int64_t read_bytes = 0;
    if (std::strcmp(task_path, kStdinPath) == 0) {
        read_bytes =
            static_cast<int64_t>(std::fread(text, 1, static_cast<size_t>(kTaskBufferBytes), stdin));
        size_bytes = read_bytes;
        if (std::ferror(stdin) != 0) {
            Fail(kExitPlan, "Cannot read the task from standard input\n");
        }
    } else {
        FILE* file = IsNamedPipe(task_path) ? nullptr : std::fopen(task_path, "rb");
        if (file == nullptr) {
            Fail(kExitPlan, "Cannot find file %s that holds your instructions\n", task_path);
        }
        bool read_ok = ReadWhole(file, text, size_bytes, read_bytes);
        std::fclose(file);
        if (!read_ok) {
            Fail(kExitPlan, "Cannot find file %s that holds your instructions\n", task_path);
        }
    }
    if (size_bytes > kMaxTaskBytes || read_bytes > kMaxTaskBytes) {
        Fail(kExitPlan, "Task file %s is longer than %lld bytes\n", task_path,
             static_cast<long long>(kMaxTaskBytes));
    }
    text[read_bytes] = '\0';
    return read_bytes;
}

// Tab, line feed and carriage return part tokens; everything else, blanks included,
// belongs to one.
static bool IsSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

// Where the reader stands in the text, and the line it is on (from 1).
struct Cursor {
    char* text;
    int64_t at = 0;
    int32_t line = 1;                // the line of text[at]
    int32_t token_line = 0;          // the line of the token NextToken returned last
    bool line_start = true;          // no token yet on the line of text[at]
    bool token_starts_line = false;  // the token NextToken returned last is its line's first
};

static void Step(Cursor& c)
{
    if (c.text[c.at] == '\n') {
        c.line++;
        c.line_start = true;
    }
    c.at++;
}

// The next token, terminated in place; nullptr once the text is used up. Never moves past
// the text's terminator, so a call after the end reads nothing.
static char* NextToken(Cursor& c)
{
    while (IsSeparator(c.text[c.at])) {
        Step(c);
    }
    if (c.text[c.at] == '\0') {
        return nullptr;
    }
    char* token = c.text + c.at;
    c.token_line = c.line;
    c.token_starts_line = c.line_start;
    c.line_start = false;
    while (c.text[c.at] != '\0' && !IsSeparator(c.text[c.at])) {
        c.at++;
    }
    if (c.text[c.at] != '\0') {
        Step(c);
        c.text[c.at - 1] = '\0';
    }
    return token;
}

// True when the token after the cursor is `word`; reads without moving or terminating it.
static bool NextTokenIs(const Cursor& c, const char* word)
{
    int64_t at = c.at;
    while (IsSeparator(c.text[at])) {
        at++;
    }
    size_t length = std::strlen(word);
    return std::strncmp(c.text + at, word, length) == 0 &&
           (c.text[at + static_cast<int64_t>(length)] == '\0' ||
            IsSeparator(c.text[at + static_cast<int64_t>(length)]));
}

static bool Is(const char* token, const char* keyword)
{
    return token != nullptr && std::strcmp(token, keyword) == 0;
}

// Rounds to single precision as the hardware does, without converting a value that lies
// beyond float's range: from the midpoint between the largest float and 2^128 on, the
// result is infinity, and below it the largest float.
static float ToSingle(double value)
{
    constexpr double kOverflowFrom = 0x1.ffffffp127;
    if (value >= kOverflowFrom) {
        return HUGE_VALF;
    }
    if (value <= -kOverflowFrom) {
        return -HUGE_VALF;
    }
    if (value > static_cast<double>(FLT_MAX)) {
        return FLT_MAX;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);  // NaN stays NaN
}

// Length of a "src" or "dest" name, or -1 when it is too short or missing.
static int64_t NameBytes(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    int64_t bytes = static_cast<int64_t>(std::strlen(name));
    return bytes < kMinNameBytes ? -1 : bytes;
}

// What the reader knows besides the text: where it stands and what its diagnostics need.
struct Reader {
    Cursor cursor;
    TaskFile& task;
    int32_t count = 0;                     // entries opened so far
    int32_t quiet_line = 0;                // a line explained already: its tokens are not reported
    int32_t given_at[kKeywordCount] = {};  // where the current entry got each keyword; 0: not yet
};

// The next token as the value of `keyword` (found on `line`; `what` names the value in
// messages), with a warning when there is none, when it is a keyword itself, or when it
// stands on a later line.
static char* TakeValue(Reader& r, int32_t keyword, int32_t line, const char* what)
{
    const char* name = KeywordText(keyword);
    char* value = NextToken(r.cursor);
    if (value == nullptr) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" has no %s: the task ends", name, what);
        return nullptr;
    }
    int32_t value_line = r.cursor.token_line;
    int32_t swallowed = KeywordOf(value);
    if (swallowed >= 0) {
        // A keyword later in the test order still acts on the tokens after it; one earlier,
        // or any after "dest", is lost, and its own values with it.
        bool acts = swallowed > keyword && keyword != kDest;
        DiagnoseAt(Severity::kWarning, line,
                   "\"%s\" has no %s: it takes the keyword \"%s\" of line %" PRId32 " as its %s%s",
                   name, what, value, value_line, what, acts ? "" : ", and that line is lost");
        if (!acts) {
            r.quiet_line = value_line;
        }
    } else if (value_line != line && value_line != r.quiet_line) {
        DiagnoseAt(Severity::kWarning, line,
                   "\"%s\" has no %s on its line: it takes %s of line %" PRId32, name, what,
                   Quote(value).text, value_line);
    }
    return value;
}

// Notes that the current entry got `keyword` on `line`; warns when there is no entry yet, or
// when the entry had it already.
static void NoteGiven(Reader& r, int32_t keyword, int32_t line)
{
    const char* name = KeywordText(keyword);
    if (r.count == 0) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" comes before the first \"src\"; it is ignored",
                   name);
        return;
    }
    if (r.given_at[keyword] != 0) {
        DiagnoseAt(Severity::kWarning, line,
                   "\"%s\" is given again for the entry of line %" PRId32 " (first on line %" PRId32
                   "); the later value counts",
                   name, r.task.entries[r.count - 1].line, r.given_at[keyword]);
    }
    r.given_at[keyword] = line;
}

// A name with a blank at either end is seldom meant: the blank is part of the name.
static void CheckName(const char* name, int64_t bytes, int32_t line)
{
    if (name[0] == ' ' || name[bytes - 1] == ' ') {
        DiagnoseAt(Severity::kWarning, line, "the name %s %s with a blank, which is part of it",
                   Quote(name).text, name[0] == ' ' ? "begins" : "ends");
    }
}

// A level the reader leaves out: not below +24 dB in single precision, or not a number.
static void WarnLevel(const char* value, float level, double kept_db, int32_t line)
{
    if (KeywordOf(value) >= 0) {
        return;  // taken as a value by mistake: warned of already
    }
    DiagnoseAt(Severity::kWarning, line, "level %s %s and is ignored; the level stays %.3f dB",
               Quote(value).text, level == level ? "is not below +24 dB" : "is not a number",
               kept_db);
}

// The start of the text: a UTF-8 byte-order mark is stepped over, and a NUL byte, which ends
// the text, is reported with the bytes it hides.
static void CheckText(Cursor& c, int64_t read_bytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text);
    if (read_bytes >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        c.at = 3;
        DiagnoseAt(Severity::kWarning, 1, "a UTF-8 byte-order mark starts the text; it is skipped");
    }
    auto text_bytes = static_cast<int64_t>(std::strlen(c.text));
    if (text_bytes < read_bytes) {
        int32_t line = 1;
        for (int64_t i = 0; i < text_bytes; i++) {
            line += c.text[i] == '\n' ? 1 : 0;
        }
        bool utf16 = read_bytes >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                         (bytes[0] == 0xFE && bytes[1] == 0xFF));
        DiagnoseAt(Severity::kWarning, line,
                   "a NUL byte ends the text here; the %lld bytes from it on are ignored%s",
                   static_cast<long long>(read_bytes - text_bytes),
                   utf16 ? " (the file is UTF-16 text: save it as UTF-8)" : "");
    }
}

// A keyword whose one value is a time: its value token taken (nullptr when missing), the
// keyword noted as given, and the number stored in `field` of the current entry, if any.
// `at` is the line of the token in hand, before and after.
static char* TakeTime(Reader& r, int32_t keyword, int32_t& at, TaskEntry* row,
                      double TaskEntry::*field)
{
    int32_t key_line = at;
    char* token = TakeValue(r, keyword, key_line, "value");
    at = r.cursor.token_line;
    if (token != nullptr) {
        NoteGiven(r, keyword, key_line);
        if (row != nullptr) {
            row->*field = ReadNumber({.token = token, .keyword = keyword, .line = key_line});
        }
    }
    return token;
}

void ReadTaskFile(const char* task_path, TaskFile& task)
{
    SetDiagnosticFile(std::strcmp(task_path, kStdinPath) == 0 ? kStdinName : task_path);
    SetDiagnosticLine(0);
    char text[kTaskBufferBytes];
    int64_t read_bytes = ReadTaskText(task_path, text);
    errno = 0;  // the file is read: a refusal from here on has no system reason

    Reader r{.cursor = {.text = text}, .task = task};
    CheckText(r.cursor, read_bytes);
    bool has_dest = false;
    char* token = NextToken(r.cursor);
    bool unit_pass = Is(token, "using_samples");  // the first pass, on "using_samples"
    if (unit_pass) {
        task.time_in_samples = true;
        std::printf("Reading time values as samples.\n");
        errno = 0;  // a first write to standard output may leave one
    }
    // One pass per token; a keyword's last value token stays in hand for the later tests
    // of the same pass. A value missing at the end of the text leaves no token in hand.
    while (token != nullptr) {
        const int32_t start_line = r.cursor.token_line;
        const bool starts_line = r.cursor.token_starts_line;
        int32_t at = start_line;  // the line of the token in hand
        bool taken = false;       // a keyword took the pass's first token
        // The current entry; none before the first "src".
        TaskEntry* row = r.count > 0 ? &task.entries[r.count - 1] : nullptr;
        if (Is(token, "src")) {
            taken = true;
            int32_t src_line = at;
            char* name = TakeValue(r, kSrc, src_line, "name");
            SetDiagnosticLine(src_line);  // where a refusal below points
            if (r.count >= kMaxEntries) {
                Fail(kExitPlan, "More than %i source tracks in task file\n", kMaxEntries);
            }
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                // This line has no line break of its own: scripts read it as it stands.
                Fail(kExitPlan, "Source track %i appears to be too short or missing", r.count + 1);
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Source track %i name is longer than %lld bytes\n", r.count + 1,
                     static_cast<long long>(kMaxNameBytes));
            }
            CheckName(name, bytes, src_line);
            task.entries[r.count] = TaskEntry{};
            std::memcpy(task.entries[r.count].source_path, name, static_cast<size_t>(bytes) + 1);
            task.entries[r.count].line = src_line;
            r.count++;
            std::fill(std::begin(r.given_at), std::end(r.given_at), 0);
            row = &task.entries[r.count - 1];
            token = name;
            at = r.cursor.token_line;
        }
        if (Is(token, "xin")) {
            taken = true;
            token = TakeTime(r, kXin, at, row, &TaskEntry::copy_start);
        }
        if (Is(token, "xout")) {
            taken = true;
            token = TakeTime(r, kXout, at, row, &TaskEntry::copy_stop);
        }
        if (Is(token, "ins")) {
            taken = true;
            int32_t key_line = at;
            token = TakeValue(r, kIns, key_line, "value");
            at = r.cursor.token_line;
            if (token != nullptr) {
                NoteGiven(r, kIns, key_line);
                if (row != nullptr) {
                    if (std::strcmp(token, "app") == 0) {
                        row->append = true;
                    } else {
                        row->insert_point =
                            ReadNumber({.token = token, .keyword = kIns, .line = key_line});
                        row->append = false;
                    }
                }
            }
        }
        if (Is(token, "trim")) {
            taken = true;
            token = TakeTime(r, kTrim, at, row, &TaskEntry::trim_amount);
        }
        if (Is(token, "lvl")) {
            taken = true;
            int32_t key_line = at;
            token = TakeValue(r, kLvl, key_line, "value");
            at = r.cursor.token_line;
            if (token != nullptr) {
                NoteGiven(r, kLvl, key_line);
                if (row != nullptr) {
                    float level =
                        ToSingle(ReadNumber({.token = token, .keyword = kLvl, .line = key_line}));
                    if (level < kLevelCeilingDb) {  // false for NaN too
                        row->level_db = static_cast<double>(level);
                    } else {
                        WarnLevel(token, level, row->level_db, key_line);
                    }
                }
            }
        }
        if (Is(token, "xf")) {
            taken = true;
            int32_t key_line = at;
            char* width = TakeValue(r, kXf, key_line, "width");
            token = width != nullptr ? TakeValue(r, kXf, key_line, "type") : nullptr;
            at = r.cursor.token_line;
            if (token != nullptr) {
                float width_ms = 0.0f;
                if (row != nullptr) {
                    width_ms =
                        ToSingle(ReadNumber({.token = width, .keyword = kXf, .line = key_line}));
                }
                int32_t type = ReadType({.token = token, .keyword = kXf, .line = key_line});
                if (type < 0 || type > kMaxXfType) {
                    std::printf("Crossfade-type (parameter 2) is invalid\n");
                    DiagnoseAt(Severity::kWarning, key_line,
                               "crossfade type %s is not 0 to %" PRId32 "; no crossfade is made",
                               Quote(token).text, kMaxXfType);
                    type = kXfTypeNone;
                }
                // "overlap" right after the type asks for an overlap crossfade; any other
                // token there is left for the next pass, as before the word existed. A type
                // token that is "dest" still starts the destination in this pass.
                bool overlap = !Is(token, "dest") && NextTokenIs(r.cursor, "overlap");
                if (overlap) {
                    token = NextToken(r.cursor);
                    at = r.cursor.token_line;
                }
                NoteGiven(r, kXf, key_line);
                if (row != nullptr) {
                    row->xf_width_ms = width_ms;
                    row->xf_type = type;
                    row->xf_overlap = overlap;
                    row->xf_line = key_line;
                    if (type != kXfTypeNone && !(width_ms > 0.0f) && KeywordOf(width) < 0) {
                        DiagnoseAt(Severity::kWarning, key_line,
                                   "crossfade width %s ms is not above 0; the crossfade is "
                                   "%" PRId32 " samples wide, whatever the sample rate",
                                   Quote(width).text, kDefaultXfWidthSamples);
                    }
                }
            }
        }
        if (Is(token, "dest")) {
            taken = true;
            int32_t key_line = at;
            char* name = TakeValue(r, kDest, key_line, "name");
            SetDiagnosticLine(key_line);
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Destination name is longer than %lld bytes\n",
                     static_cast<long long>(kMaxNameBytes));
            }
            if (has_dest) {
                DiagnoseAt(Severity::kWarning, key_line,
                           "a second \"dest\" replaces %s of line %" PRId32,
                           Quote(task.dest_path).text, task.dest_line);
            }
            CheckName(name, bytes, key_line);
            std::memcpy(task.dest_path, name, static_cast<size_t>(bytes) + 1);
            task.dest_line = key_line;
            has_dest = true;
        }
        if (!taken && !unit_pass && start_line != r.quiet_line) {
            WarnIgnoredToken(token, start_line, starts_line);
            r.quiet_line = start_line;
        }
        unit_pass = false;
        token = NextToken(r.cursor);
    }
    SetDiagnosticLine(0);
    if (!has_dest) {
        Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
    }
    if (r.count == 0) {
        DiagnoseAt(Severity::kWarning, 0,
                   "the task has no \"src\" entry; the destination gets no "
                   "audio");
    }
    task.entry_count = r.count;
}
