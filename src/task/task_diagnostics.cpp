// The task reader's diagnostics about single tokens: numbers read in part or not at all,
// and tokens that no keyword takes (units: bytes).

#include "task/task.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/base.h"  // DiagnoseAt

namespace
{

// Trailing blanks after a number belong to no other value: an editor leaves them unseen.
bool OnlyBlanks(const char* text)
{
    while (*text == ' ') {
        text++;
    }
    return *text == '\0';
}

// The warning for a value that is no number or only partly one; `read` points just past
// what the conversion took.
void WarnPartNumber(const ValueAt& value, const char* read)
{
    if (KeywordOf(value.token) >= 0 || OnlyBlanks(read)) {
        return;
    }
    const char* keyword = KeywordText(value.keyword);
    if (read == value.token) {
        DiagnoseAt(Severity::kWarning, value.line, "%s is not a number; \"%s\" reads it as 0",
                   Quote(value.token).text, keyword);
    } else {
        DiagnoseAt(Severity::kWarning, value.line, "%s is only partly a number; \"%s\" reads %s",
                   Quote(value.token).text, keyword, Quote(value.token, read - value.token).text);
    }
}

}  // namespace

QuotedToken Quote(const char* token, int64_t token_bytes)
{
    QuotedToken quoted{};
    size_t at = 0;
    quoted.text[at++] = '"';
    for (int64_t i = 0; i < token_bytes && token[i] != '\0'; i++) {
        if (i == kQuotedTokenBytes) {
            std::memcpy(quoted.text + at, "...", 3);
            at += 3;
            break;
        }
        auto byte = static_cast<unsigned char>(token[i]);
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(quoted.text + at, sizeof quoted.text - at, "\\x%02X", byte);
            at += 4;
        } else {
            quoted.text[at++] = token[i];
        }
    }
    quoted.text[at++] = '"';
    quoted.text[at] = '\0';
    return quoted;
}

QuotedToken Quote(const char* token)
{
    return Quote(token, INT64_MAX);
}

double ReadNumber(const ValueAt& value)
{
    int saved_errno = errno;  // a value out of range sets ERANGE: no system failure
    char* read = nullptr;
    double number = std::strtod(value.token, &read);
    errno = saved_errno;
    WarnPartNumber(value, read);
    return number;
}

// Values beyond a 32-bit int stop at its ends, where they are as invalid as any other type
// outside 0 to kMaxXfType.
int32_t ReadType(const ValueAt& value)
{
    int saved_errno = errno;
    char* read = nullptr;
    long type = std::strtol(value.token, &read, 10);
    errno = saved_errno;
    WarnPartNumber(value, read);
    if (type > INT32_MAX) {
        return INT32_MAX;
    }
    if (type < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(type);
}

void WarnIgnoredToken(const char* token, int32_t line, bool starts_line)
{
    const char* ignored = starts_line ? "the line is ignored" : "it is ignored";
    for (int32_t k = 0; k < kKeywordCount; k++) {
        const char* keyword = KeywordText(k);
        if (strcasecmp(token, keyword) == 0) {
            DiagnoseAt(Severity::kWarning, line,
                       "%s is not a keyword (they are lower case: \"%s\"); %s", Quote(token).text,
                       keyword, ignored);
            return;
        }
    }
    if (IsWord(token, kSamplesWord)) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" counts only as the first word of the task; %s",
                   kSamplesWord, ignored);
    } else if (IsWord(token, kAppendWord)) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" counts only as the value of \"%s\"; %s",
                   kAppendWord, KeywordText(kIns), ignored);
    } else {
        DiagnoseAt(Severity::kWarning, line, "%s is not a keyword; %s", Quote(token).text, ignored);
    }
}
