/*
 * Turns dates into text and back by the Windows user's regional settings, and sets the C runtime's
 * locale for the process. Reading fetches the user's date and time pictures through LocaleInfo and
 * walks each beside the text, one shared position running through both, until the collected
 * TDateParts goes to TryEncodeDateTime. Writing takes the opposite way: the value becomes a
 * SYSTEMTIME, which Windows formats.
 */
#include "platform/Locale.h"

#include "platform/win/WideText.h"

#include <windows.h>

#include <cctype>
#include <clocale>

namespace strovik::platform {

namespace {

// The length Windows returns counts the closing null, so 1 means an empty value and 0 a failure;
// both give an empty string.
std::string LocaleInfo(LCTYPE item) {
    wchar_t buffer[128] = {};
    const int length = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer, 128);
    return length > 1 ? win::Narrow(std::wstring_view(buffer, static_cast<size_t>(length - 1)))
                      : std::string();
}

// Leaves at on the first character not taken, so digits without separators can still be split:
// with maxDigits 2, "0512" gives 5 and leaves "12". Both at and value change even when too few
// digits make it fail.
bool ReadNumber(std::string_view text, size_t& at, size_t minDigits, size_t maxDigits, int& value) {
    size_t digits = 0;
    value = 0;
    // isdigit is undefined for negative values, which the bytes of UTF-8 letters are where char is
    // signed.
    while (at < text.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
        ++digits;
    }
    return digits >= minDigits;
}

// Reads text by a Windows date or time picture ("dd.MM.yyyy", "HH:mm:ss",
// "M/d/yyyy", "h:mm:ss tt"); names of months and days are not read.
bool ParseWithPicture(std::string_view text, std::string_view picture, size_t& at, TDateParts& parts) {
    bool afternoon = false, hasDesignator = false;
    for (size_t p = 0; p < picture.size();) {
        const char c = picture[p];
        size_t run = 1;
        while (p + run < picture.size() && picture[p + run] == c) ++run;
        if (c == '\'') {
            // A quoted literal.
            const size_t end = picture.find('\'', p + 1);
            const std::string_view literal =
                picture.substr(p + 1, end == std::string_view::npos ? end : end - p - 1);
            // A failed match returns before at moves, so at stays within the text, as substr
            // requires. An unclosed quote takes the rest of the picture as its literal.
            if (text.substr(at, literal.size()) != literal) return false;
            at += literal.size();
            p = end == std::string_view::npos ? picture.size() : end + 1;
            continue;
        }
        bool ok = true;
        switch (c) {
            case 'd':
                // The run length is the minimum of digits: "d" takes "5" or "05", "dd" insists on
                // two.
                ok = run <= 2 && ReadNumber(text, at, run, 2, parts.Day);
                break;
            case 'M':
                ok = run <= 2 && ReadNumber(text, at, run, 2, parts.Month);
                break;
            case 'y':
                ok = ReadNumber(text, at, run <= 2 ? 2 : 4, run <= 2 ? 2 : 4, parts.Year);
                // Short years land in 2000 to 2099: "24" becomes 2024.
                if (run <= 2) parts.Year += 2000;
                break;
            case 'H':
            case 'h':
                ok = ReadNumber(text, at, run, 2, parts.Hour);
                break;
            case 'm':
                ok = ReadNumber(text, at, run, 2, parts.Minute);
                break;
            case 's':
                ok = ReadNumber(text, at, run, 2, parts.Second);
                break;
            case 't': {
                hasDesignator = true;
                const std::string am = LocaleInfo(LOCALE_S1159), pm = LocaleInfo(LOCALE_S2359);
                // An empty designator would match anywhere, so it is passed over.
                if (!pm.empty() && text.substr(at, pm.size()) == pm) {
                    afternoon = true;
                    at += pm.size();
                } else if (!am.empty() && text.substr(at, am.size()) == am) {
                    at += am.size();
                } else {
                    ok = false;
                }
                break;
            }
            default:
                for (size_t i = 0; i < run && ok; ++i) ok = at < text.size() && text[at++] == c;
        }
        if (!ok) return false;
        p += run;
    }
    // Applied after the loop because the designator may stand before the hour. 12 AM gives 12 % 12
    // + 0 = 0, 12 PM gives 12 and 3 PM gives 15.
    if (hasDesignator) parts.Hour = parts.Hour % 12 + (afternoon ? 12 : 0);
    return true;
}

bool ParseWith(std::string_view text, bool withTime, TDateTime& result) {
    TDateParts parts{0, 0, 0, 0, 0, 0, 0};
    size_t at = 0;
    if (!ParseWithPicture(text, LocaleInfo(LOCALE_SSHORTDATE), at, parts)) return false;
    if (withTime) {
        if (at >= text.size() || text[at] != ' ') return false;
        ++at;
        if (!ParseWithPicture(text, LocaleInfo(LOCALE_STIMEFORMAT), at, parts)) return false;
    }
    while (at < text.size() && text[at] == ' ') ++at;
    // Trailing blanks are accepted, but any other leftover fails the parse.
    return at == text.size() && TryEncodeDateTime(parts, result);
}

SYSTEMTIME SystemTimeOf(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(p.Year);
    t.wMonth = static_cast<WORD>(p.Month);
    t.wDay = static_cast<WORD>(p.Day);
    // SYSTEMTIME counts the weekdays from 0 for Sunday.
    t.wDayOfWeek = static_cast<WORD>(DayOfWeek(value) - 1);
    t.wHour = static_cast<WORD>(p.Hour);
    t.wMinute = static_cast<WORD>(p.Minute);
    t.wSecond = static_cast<WORD>(p.Second);
    return t;
}

}  // namespace

void InitProcessLocale() {
    setlocale(LC_ALL, "");
    // Must follow the LC_ALL call, which would overwrite it; it keeps the dot as decimal point in
    // printf and strtod.
    setlocale(LC_NUMERIC, "C");
    // The texts are UTF-8; a console shows them so only in its UTF-8 page.
    ::SetConsoleOutputCP(CP_UTF8);
}

std::string FormatLocaleDateTime(TDateTime value) {
    const SYSTEMTIME time = SystemTimeOf(value);
    wchar_t date[128] = {}, clock[128] = {};
    const int dateLength =
        ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 128, nullptr);
    const int clockLength = ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, clock, 128);
    // If either half fails the result is empty, not half a date.
    if (dateLength <= 1 || clockLength <= 1) return {};
    return win::Narrow(std::wstring_view(date, static_cast<size_t>(dateLength - 1))) + " " +
           win::Narrow(std::wstring_view(clock, static_cast<size_t>(clockLength - 1)));
}

// With the picture "dd.MM.yyyy", "05.03.2024" fails the first attempt, as no blank and time
// follow, and passes the second.
bool TryParseLocaleDateTime(std::string_view text, TDateTime& result) {
    return ParseWith(text, true, result) || ParseWith(text, false, result);
}

char LocaleDecimalSeparator() {
    const std::string separator = LocaleInfo(LOCALE_SDECIMAL);
    // A separator that takes several UTF-8 bytes does not fit a char and falls back to the dot.
    return separator.size() == 1 ? separator[0] : '.';
}

}  // namespace strovik::platform
