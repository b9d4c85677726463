// Task file reader: one read of the whole text, then one pass over its tokens, each token
// tested against the keywords in a fixed order (units: bytes for names and the text).

#include "task/task.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"  // Fail, kExitPlan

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
static void READ_TASK_TEXT(const char* task_path, char* text)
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

// The next token from `at` on, terminated in place; nullptr once the text is used up.
// Never moves past the text's terminator, so a call after the end reads nothing.
static char* NextToken(char* text, int64_t& at)
{
    while (IsSeparator(text[at])) {
        at++;
    }
    if (text[at] == '\0') {
        return nullptr;
    }
    char* token = text + at;
    while (text[at] != '\0' && !IsSeparator(text[at])) {
        at++;
    }
    if (text[at] != '\0') {
        text[at] = '\0';
        at++;
    }
    return token;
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

void ReadTaskFile(int32_t& entry_count, char (*source_path)[kPathBytes], char* dest_path,
                  double* copy_start, double* copy_stop, double* insert_point,
                  double* trim_amount, int32_t* append_flag, const char* task_path,
                  int32_t& time_in_samples, int32_t* xf_type, float* xf_width_ms,
                  double* level_db)
{
    char text[kTaskBufferBytes];
    READ_TASK_TEXT(task_path, text);

    int64_t at = 0;
    int32_t count = 0;
    bool has_dest = false;
    char* token = NextToken(text, at);
    if (Is(token, "using_samples")) {
        time_in_samples = 1;
        std::printf("Reading time values as samples.\n");
    }
    // One pass per token; a keyword's last value token stays in hand for the later tests
    // of the same pass. A value missing at the end of the text leaves no token in hand.
    while (token != nullptr) {
        int32_t row = count - 1;  // the current entry; -1 before the first "src"
        if (Is(token, "src")) {
            char* name = NextToken(text, at);
            if (count >= kMaxEntries) {
                Fail(kExitPlan, "More than %i source tracks in task file\n", kMaxEntries);
            }
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                Fail(kExitPlan, "Source track %i appears to be too short or missing", count + 1);
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Source track %i name is longer than %lld bytes\n", count + 1,
                     static_cast<long long>(kMaxNameBytes));
            }
            std::memcpy(source_path[count], name, static_cast<size_t>(bytes) + 1);
            count++;
            row = count - 1;
            token = name;
        }
        if (Is(token, "xin")) {
            token = NextToken(text, at);
            if (token != nullptr && row >= 0) {
                copy_start[row] = ToNumber(token);
            }
        }
        if (Is(token, "xout")) {
            token = NextToken(text, at);
            if (token != nullptr && row >= 0) {
                copy_stop[row] = ToNumber(token);
            }
        }
        if (Is(token, "ins")) {
            token = NextToken(text, at);
            if (token != nullptr && row >= 0) {
                if (std::strcmp(token, "app") == 0) {
                    append_flag[row] = 1;
                } else {
                    insert_point[row] = ToNumber(token);
                    append_flag[row] = 0;
                }
            }
        }
        if (Is(token, "trim")) {
            token = NextToken(text, at);
            if (token != nullptr && row >= 0) {
                trim_amount[row] = ToNumber(token);
            }
        }
        if (Is(token, "lvl")) {
            token = NextToken(text, at);
            if (token != nullptr && row >= 0) {
                float level = ToSingle(ToNumber(token));
                if (level < kLevelCeilingDb) {  // false for NaN too
                    level_db[row] = static_cast<double>(level);
                }
            }
        }
        if (Is(token, "xf")) {
            char* width = NextToken(text, at);
            token = width != nullptr ? NextToken(text, at) : nullptr;
            if (token != nullptr) {
                int32_t type = ToType(token);
                if (type < 0 || type > kMaxXfType) {
                    std::printf("Crossfade-type (parameter 2) is invalid\n");
                    type = 0;
                }
                if (row >= 0) {
                    xf_width_ms[row] = ToSingle(ToNumber(width));
                    xf_type[row] = type;
                }
            }
        }
        if (Is(token, "dest")) {
            char* name = NextToken(text, at);
            int64_t bytes = NameBytes(name);
            if (bytes < 0) {
                Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
            }
            if (bytes > kMaxNameBytes) {
                Fail(kExitPlan, "Destination name is longer than %lld bytes\n",
                     static_cast<long long>(kMaxNameBytes));
            }
            std::memcpy(dest_path, name, static_cast<size_t>(bytes) + 1);
            has_dest = true;
        }
        token = NextToken(text, at);
    }
    if (!has_dest) {
        Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
    }
    entry_count = count;
}
