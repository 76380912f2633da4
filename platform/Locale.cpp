/*
 * Prints and parses date-times and finds the decimal sign by the user's own conventions, through
 * one locale object built on first use and kept for the life of the process. Both directions take
 * their patterns from that object, so text printed here follows the pattern the parser tries
 * first.
 */
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <ctime>
#include <mutex>

namespace strovik::platform {

namespace {

// The user's locale as an object, so nothing global has to change for it.
locale_t UserLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::string LangInfo(nl_item item) {
    const char* s = nl_langinfo_l(item, UserLocale());
    return s ? std::string(s) : std::string();
}

// Blanks may follow the matched text, but anything else rejects it: "15.12.2026 14:05" against a
// date-only format leaves "14:05" over and fails instead of losing the time.
bool ParseWith(std::string_view text, const std::string& format, TDateTime& result) {
    const std::string input(text);
    std::tm t{};
    t.tm_mday = 1;
    const char* end = nullptr;
    {
        // strptime follows the global LC_TIME; use the user's for the call.
        locale_t previous = uselocale(UserLocale());
        end = strptime(input.c_str(), format.c_str(), &t);
        uselocale(previous);
    }
    if (!end) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    TDateParts p{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
    return TryEncodeDateTime(p, result);
}

}  // namespace

void InitProcessLocale() {
    setlocale(LC_ALL, "");
    // Must come after the LC_ALL call, which sets the numeric category too and would undo this.
    setlocale(LC_NUMERIC, "C");
}

std::string FormatLocaleDateTime(TDateTime value) {
    const std::string format = LangInfo(D_FMT) + " " + LangInfo(T_FMT);
    std::tm t = ToLocalTm(value);
    char buffer[128];
    size_t n = strftime_l(buffer, sizeof buffer, format.c_str(), &t, UserLocale());
    return std::string(buffer, n);
}

bool TryParseLocaleDateTime(std::string_view text, TDateTime& result) {
    return ParseWith(text, LangInfo(D_FMT) + " " + LangInfo(T_FMT), result) ||
           ParseWith(text, LangInfo(D_FMT), result);
}

char LocaleDecimalSeparator() {
    const std::string radix = LangInfo(RADIXCHAR);
    return radix.empty() ? '.' : radix[0];
}

}  // namespace strovik::platform
