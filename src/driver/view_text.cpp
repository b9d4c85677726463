// Text for the programme's pictures and documents: well-formed UTF-8, clock labels and the
// time axis's tick spacing.

#include "driver/programme_view.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Bytes of the well-formed UTF-8 sequence at text[at], or 0 when none begins there
// (overlong forms, surrogates and code points past U+10FFFF are not well formed).
static size_t SequenceBytes(std::string_view text, size_t at)
{
    const auto b0 = static_cast<uint8_t>(text[at]);
    if (b0 < 0x80) {
        return 1;
    }
    size_t count = 0;
    uint8_t low = 0x80;  // the second byte's range
    uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        count = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        count = 3;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        count = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < count) {
        return 0;
    }
    for (size_t i = 1; i < count; i++) {
        const auto b = static_cast<uint8_t>(text[at + i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return count;
}

std::string ValidUtf8(std::string_view text, bool* replaced)
{
    std::string out;
    out.reserve(text.size());
    bool any = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t count = SequenceBytes(text, at);
        if (count == 0) {
            out += kReplacement;
            any = true;
            at++;
            continue;
        }
        out.append(text.substr(at, count));
        at += count;
    }
    if (replaced != nullptr) {
        *replaced = any;
    }
    return out;
}

std::string ClockLabel(double seconds, bool with_hours, int32_t decimals)
{
    decimals = decimals < 0 ? 0 : (decimals > 3 ? 3 : decimals);
    int64_t unit = 1;  // units of a second shown
    for (int32_t i = 0; i < decimals; i++) {
        unit *= 10;
    }
    // Ten thousand years is past any programme; the bound keeps the conversion defined.
    const double limit = 3.2e11;
    double value = seconds == seconds ? std::fabs(seconds) : 0.0;
    value = value > limit ? limit : value;
    const auto units = static_cast<int64_t>(std::llround(value * static_cast<double>(unit)));
    const int64_t whole = units / unit;
    const int64_t part = units % unit;
    const char* sign = seconds < 0 && units != 0 ? "-" : "";
    char text[64];
    if (with_hours) {
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign,
                      static_cast<long long>(whole / 3600), static_cast<long long>(whole / 60 % 60),
                      static_cast<long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%s%lld:%02lld", sign, static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    }
    std::string out = text;
    if (decimals > 0) {
        std::snprintf(text, sizeof text, ".%0*lld", decimals, static_cast<long long>(part));
        out += text;
    }
    return out;
}

double TickSeconds(double span_seconds, double width_px, double min_gap_px)
{
    static constexpr double kSteps[] = {
        0.001, 0.002, 0.005, 0.01,  0.02,  0.05,  0.1,   0.2,    0.5,    1,
        2,     5,     10,    15,    30,    60,    120,   300,    600,    900,
        1800,  3600,  7200,  10800, 21600, 43200, 86400, 172800, 432000, 864000,
    };
    if (!(span_seconds > 0.0) || !(width_px > 0.0)) {
        return 1.0;
    }
    for (double step : kSteps) {
        if (step / span_seconds * width_px >= min_gap_px) {
            return step;
        }
    }
    // Longer still: whole multiples of the largest step.
    const double last = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
    const double per_tick = span_seconds * min_gap_px / width_px;
    return std::ceil(per_tick / last) * last;
}
