// Time values: a number, or in seconds mode a clock time ([sign]M:SS or [sign]H:MM:SS, the
// seconds with an optional decimal fraction).

#include "task/task.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace
{

// Steps over a run of decimal digits at `at`; their count.
int DigitRun(const char* text, int& at)
{
    int from = at;
    while (std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        at++;
    }
    return at - from;
}

}  // namespace

bool ParseClockTime(const char* token, double* seconds)
{
    int at = 0;
    double sign = 1.0;
    if (token[at] == '+' || token[at] == '-') {
        sign = token[at] == '-' ? -1.0 : 1.0;
        at++;
    }
    int first_at = at;
    if (DigitRun(token, at) == 0) {
        return false;
    }
    // The first field has any number of digits; each field after a colon has 1 or 2 and is
    // below 60. The last one is the seconds.
    int field_at[3] = {first_at, 0, 0};
    int fields = 1;
    while (token[at] == ':') {
        if (fields == 3) {
            return false;
        }
        at++;
        field_at[fields] = at;
        int digits = DigitRun(token, at);
        if (digits < 1 || digits > 2 || std::strtol(token + field_at[fields], nullptr, 10) >= 60) {
            return false;
        }
        fields++;
    }
    if (fields == 1) {
        return false;  // a plain number
    }
    if (token[at] == '.') {
        at++;
        DigitRun(token, at);
    }
    while (token[at] == ' ') {
        at++;  // trailing blanks, as after a number
    }
    if (token[at] != '\0') {
        return false;
    }
    int saved_errno = errno;
    double total = 0.0;
    for (int f = 0; f + 1 < fields; f++) {
        total = (total + std::strtod(token + field_at[f], nullptr)) * 60.0;
    }
    total += std::strtod(token + field_at[fields - 1], nullptr);
    errno = saved_errno;
    *seconds = sign * total;
    return true;
}

double ReadTime(const ValueAt& value, bool in_samples)
{
    double seconds = 0.0;
    if (!in_samples && ParseClockTime(value.token, &seconds)) {
        return seconds;
    }
    return ReadNumber(value);
}
