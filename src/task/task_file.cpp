// Task file reader: one read of the whole text, then one pass over its tokens, each token
// tested against the keywords in a fixed order (units: bytes for names and the text).

#include "task/task.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"  // Fail, kExitPlan, IsNamedPipe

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

// Fills `text` (kTaskBufferBytes) with the task file and its terminator. Ends the run when
// the file cannot be opened or read, or holds more than kMaxTaskBytes.
static void ReadTaskText(const char* task_path, char* text)
{
    FILE* file = IsNamedPipe(task_path) ? nullptr : std::fopen(task_path, "rb");
    if (file == nullptr) {
        Fail(kExitPlan, "Cannot find file %s that holds your instructions\n", task_path);
    }
    int64_t size_bytes = 0;
    int64_t read_bytes = 0;
    bool read_ok = ReadWhole(file, text, size_bytes, read_bytes);
    std::fclose(file);
    if (!read_ok) {
        Fail(kExitPlan, "Cannot find file %s that holds your instructions\n", task_path);
    }
    if (size_bytes > kMaxTaskBytes || read_bytes > kMaxTaskBytes) {
        Fail(kExitPlan, "Task file %s is longer than %lld bytes\n", task_path,
             static_cast<long long>(kMaxTaskBytes));
    }
    text[read_bytes] = '\0';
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
    int32_t line = 1;        // the line of text[at]
    int32_t token_line = 0;  // the line of the token NextToken returned last
};

// The next token, terminated in place; nullptr once the text is used up. Never moves past
// the text's terminator, so a call after the end reads nothing.
static char* NextToken(Cursor& c)
{
    while (IsSeparator(c.text[c.at])) {
        c.line += c.text[c.at] == '\n' ? 1 : 0;
        c.at++;
    }
    if (c.text[c.at] == '\0') {
        return nullptr;
    }
    char* token = c.text + c.at;
    c.token_line = c.line;
    while (c.text[c.at] != '\0' && !IsSeparator(c.text[c.at])) {
        c.at++;
    }
    if (c.text[c.at] != '\0') {
        c.line += c.text[c.at] == '\n' ? 1 : 0;
        c.text[c.at] = '\0';
        c.at++;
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

static double ToNumber(const char* token)
{
    return std::strtod(token, nullptr);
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

// A base-10 integer held as a 32-bit int; values beyond its range stop at its ends, where
// they are as invalid as any other type outside 0 to kMaxXfType.
static int32_t ToType(const char* token)
{
    long value = std::strtol(token, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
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

void ReadTaskFile(const char* task_path, TaskFile& task)
{
    char text[kTaskBufferBytes];
    ReadTaskText(task_path, text);

    Cursor cursor{.text = text};
    int32_t count = 0;
    bool has_dest = false;
    char* token = NextToken(cursor);
    if (Is(token, "using_samples")) {
        task.time_in_samples = true;
        std::printf("Reading time values as samples.\n");
    }
    // One pass per token; a keyword's last value token stays in hand for the later tests
    // of the same pass. A value missing at the end of the text leaves no token in hand.
    while (token != nullptr) {
        // The current entry; none before the first "src".
        TaskEntry* row = count > 0 ? &task.entries[count - 1] : nullptr;
        if (Is(token, "src")) {
            int32_t src_line = cursor.token_line;
            char* name = NextToken(cursor);
            if (count >= kMaxEntries) {
                Fail(kExitPlan, "More than %i source tracks in task file\n", kMaxEntries);
            }
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                // This line has no line break of its own: scripts read it as it stands.
                Fail(kExitPlan, "Source track %i appears to be too short or missing", count + 1);
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Source track %i name is longer than %lld bytes\n", count + 1,
                     static_cast<long long>(kMaxNameBytes));
            }
            task.entries[count] = TaskEntry{};
            std::memcpy(task.entries[count].source_path, name, static_cast<size_t>(bytes) + 1);
            task.entries[count].line = src_line;
            count++;
            row = &task.entries[count - 1];
            token = name;
        }
        if (Is(token, "xin")) {
            token = NextToken(cursor);
            if (token != nullptr && row != nullptr) {
                row->copy_start = ToNumber(token);
            }
        }
        if (Is(token, "xout")) {
            token = NextToken(cursor);
            if (token != nullptr && row != nullptr) {
                row->copy_stop = ToNumber(token);
            }
        }
        if (Is(token, "ins")) {
            token = NextToken(cursor);
            if (token != nullptr && row != nullptr) {
                if (std::strcmp(token, "app") == 0) {
                    row->append = true;
                } else {
                    row->insert_point = ToNumber(token);
                    row->append = false;
                }
            }
        }
        if (Is(token, "trim")) {
            token = NextToken(cursor);
            if (token != nullptr && row != nullptr) {
                row->trim_amount = ToNumber(token);
            }
        }
        if (Is(token, "lvl")) {
            token = NextToken(cursor);
            if (token != nullptr && row != nullptr) {
                float level = ToSingle(ToNumber(token));
                if (level < kLevelCeilingDb) {  // false for NaN too
                    row->level_db = static_cast<double>(level);
                }
            }
        }
        if (Is(token, "xf")) {
            char* width = NextToken(cursor);
            token = width != nullptr ? NextToken(cursor) : nullptr;
            if (token != nullptr) {
                int32_t type = ToType(token);
                if (type < 0 || type > kMaxXfType) {
                    std::printf("Crossfade-type (parameter 2) is invalid\n");
                    type = kXfTypeNone;
                }
                // "overlap" right after the type asks for an overlap crossfade; any other
                // token there is left for the next pass, as before the word existed. A type
                // token that is "dest" still starts the destination in this pass.
                bool overlap = !Is(token, "dest") && NextTokenIs(cursor, "overlap");
                if (overlap) {
                    token = NextToken(cursor);
                }
                if (row != nullptr) {
                    row->xf_width_ms = ToSingle(ToNumber(width));
                    row->xf_type = type;
                    row->xf_overlap = overlap;
                }
            }
        }
        if (Is(token, "dest")) {
            char* name = NextToken(cursor);
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Destination name is longer than %lld bytes\n",
                     static_cast<long long>(kMaxNameBytes));
            }
            std::memcpy(task.dest_path, name, static_cast<size_t>(bytes) + 1);
            has_dest = true;
        }
        token = NextToken(cursor);
    }
    if (!has_dest) {
        Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
    }
    task.entry_count = count;
}
