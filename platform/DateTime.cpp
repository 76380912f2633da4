/*
 * Converts day-count times to calendar fields, text and system clock times and back. Arithmetic
 * goes through whole milliseconds: ToMilliseconds rounds a value, integer work is done on it, and
 * FromMilliseconds makes the day count again. TryEncodeDateTime and DecodeDateTime stand between a
 * value and its fields, and the formatters, parsers and zone conversions build on them. Zone rules
 * come from the C library's localtime_r, gmtime_r and mktime, so those results depend on the time
 * zone of the process.
 */
#include "platform/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace strovik::platform {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25'569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so the leap day falls at the end of a year and shifts no
    // later month; January and February belong to the year before.
    y -= m <= 2;
    // An era is 400 years, after which the calendar repeats. Division truncates toward zero, so a
    // negative year is first moved down by 399: year -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 January is month 10 of it, (1530 + 2) / 5 = 306 days after 1
    // March. For months after February the unsigned sum with -3 wraps round to the right small
    // number.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year; day 0 comes back as 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table; TryEncodeDateTime checks the month before it calls
// this.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

}  // namespace

// Rounds rather than cuts: a day fraction in a double is seldom exact, and a value a hair below a
// whole millisecond would lose it. Around day 45000 a double's steps are under a microsecond, so
// milliseconds survive.
int64_t ToMilliseconds(TDateTime value) {
    return std::llround(value * static_cast<double>(kMsPerDay));
}

TDateTime FromMilliseconds(int64_t ms) {
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

// Leaves result untouched when a field is out of range, and TryParseFixedDateTime passes this on.
// Second 60 is refused, which is why the readers of a tm cap it at 59.
bool TryEncodeDateTime(const TDateParts& p, TDateTime& result) {
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
        p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        return false;
    const int64_t days =
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) + kUnixEpochDays;
    const int64_t ms = ((p.Hour * 60LL + p.Minute) * 60LL + p.Second) * 1000LL + p.Millisecond;
    result = FromMilliseconds(days * kMsPerDay + ms);
    return true;
}

// Out-of-range fields give 0, the same value as 1899-12-30 00:00, so use TryEncodeDateTime where a
// bad date must be noticed.
TDateTime EncodeDateTime(const TDateParts& parts) {
    TDateTime result = 0;
    TryEncodeDateTime(parts, result);
    return result;
}

TDateParts DecodeDateTime(TDateTime value) {
    int64_t ms = ToMilliseconds(value);
    int64_t days = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    // Division truncates toward zero, so a time before the origin is moved to the day below: -0.25
    // has rest -21,600,000, which becomes 18:00 of 1899-12-29.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    TDateParts p;
    CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.Second = static_cast<int>(rest % 60);
    rest /= 60;
    p.Minute = static_cast<int>(rest % 60);
    p.Hour = static_cast<int>(rest / 60);
    return p;
}

TDateTime DateOf(TDateTime value) {
    TDateParts p = DecodeDateTime(value);
    p.Hour = p.Minute = p.Second = p.Millisecond = 0;
    return EncodeDateTime(p);
}

TDateTime IncMinute(TDateTime value, int64_t minutes) {
    return FromMilliseconds(ToMilliseconds(value) + minutes * 60'000);
}

TDateTime IncSecond(TDateTime value, int64_t seconds) {
    return FromMilliseconds(ToMilliseconds(value) + seconds * 1000);
}

int DayOfWeek(TDateTime value) {
    int64_t days = ToMilliseconds(value) / kMsPerDay;
    if (ToMilliseconds(value) < 0 && ToMilliseconds(value) % kMsPerDay != 0) --days;
    // 1899-12-30 was a Saturday (7).
    int64_t dow = (days + 6) % 7;
    if (dow < 0) dow += 7;
    return static_cast<int>(dow) + 1;
}

// Cuts to whole minutes: 119,999 ms apart gives 1. Both are local readings, so a clock change
// between them counts as elapsed time.
int64_t MinutesBetween(TDateTime a, TDateTime b) {
    return std::llabs(ToMilliseconds(a) - ToMilliseconds(b)) / 60'000;
}

int64_t SecondsBetween(TDateTime a, TDateTime b) {
    return std::llabs(ToMilliseconds(a) - ToMilliseconds(b)) / 1000;
}

// milliseconds must be 0 to 999; outside that range EncodeDateTime returns 0.
TDateTime UnixToLocal(std::time_t utcSeconds, int milliseconds) {
    std::tm local{};
    localtime_r(&utcSeconds, &local);
    TDateParts p{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec,
                 milliseconds};
    return EncodeDateTime(p);
}

std::tm ToLocalTm(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    std::tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    local.tm_wday = DayOfWeek(value) - 1;
    // -1 asks mktime to work out from the zone's rules whether summer time applies.
    local.tm_isdst = -1;
    return local;
}

std::time_t LocalToUnix(TDateTime value) {
    std::tm local = ToLocalTm(value);
    return std::mktime(&local);
}

namespace {

// A reading of the clock on the wall as seconds from one fixed origin, so
// that two readings of the same moment differ by the zone's offset.
int64_t WallSeconds(const std::tm& t) {
    const TDateParts p{
        t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, 0};
    return ToMilliseconds(EncodeDateTime(p)) / 1000;
}

// Seconds east of UTC in effect at that moment: the local reading less the
// UTC one (Windows has no tm_gmtoff).
int64_t UtcOffsetAt(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    std::tm utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    // At 12:00 UTC in a zone three hours ahead this is 15:00 less 12:00, or 10800.
    return WallSeconds(local) - WallSeconds(utc);
}

}  // namespace

int64_t LocalToUnixMilliseconds(TDateTime value) {
    const int64_t wallMs = ToMilliseconds(value) - kUnixEpochDays * kMsPerDay;
    // Rounds down so that fraction stays 0 to 999: -1 ms is second -1 and fraction 999.
    const int64_t wallSeconds = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
    const int64_t fraction = wallMs - wallSeconds * 1000;
    // No zone changes its offset twice within two days: the offsets of the
    // day before and the day after are the only readings the time can have.
    const int64_t before = wallSeconds - UtcOffsetAt(wallSeconds - 86'400);
    const int64_t after = wallSeconds - UtcOffsetAt(wallSeconds + 86'400);
    // A candidate is real when the offset in force at that moment leads back to the same wall
    // time.
    const auto fits = [&](int64_t utc) { return utc + UtcOffsetAt(utc) == wallSeconds; };
    int64_t utc = before;  // a skipped time keeps the offset before the change
    // With clocks going back from 04:00 to 03:00 and the offset from +3 to +2 hours, 03:30 fits as
    // both 00:30 and 01:30 UTC, and the smaller is the first pass. In a spring gap neither fits.
    if (fits(before) && fits(after))
        utc = std::min(before, after);
    else if (fits(after))
        utc = after;
    return utc * 1000 + fraction;
}

TDateTime UnixMillisecondsToLocal(int64_t ms) {
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return UnixToLocal(static_cast<std::time_t>(seconds), static_cast<int>(ms - seconds * 1000));
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    return UnixToLocal(seconds, static_cast<int>(ms % 1000));
}

// Works through the pattern in runs of one character. There is no quoting, so the letters y, m, M,
// d, h, H, n, s and z cannot be used as plain text.
std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    std::string out;
    char buf[16];
    // Set by an hour run and kept over separators, so an m run after it means minutes; every other
    // field clears it.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        auto put = [&](int v, int width) {
            std::snprintf(buf, sizeof buf, "%0*d", width, v);
            out += buf;
        };
        switch (c) {
            case 'y':
                if (run >= 3)
                    put(p.Year, 4);
                else
                    put(p.Year % 100, 2);
                lastWasHour = false;
                break;
            case 'm':
                if (lastWasHour)
                    put(p.Minute, run >= 2 ? 2 : 1);
                else
                    put(p.Month, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'M':
                put(p.Month, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'd':
                put(p.Day, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'h':
            case 'H':
                put(p.Hour, run >= 2 ? 2 : 1);
                lastWasHour = true;
                break;
            case 'n':
                put(p.Minute, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 's':
                put(p.Second, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'z':
                put(p.Millisecond, run >= 3 ? 3 : 1);
                lastWasHour = false;
                break;
            default:
                out.append(run, c);
                // A separator between hour and minute keeps "hh:mm" a minute.
                break;
        }
        i += run;
    }
    return out;
}

// Accepts plain digits only, with no sign or blank. On failure value may hold part of the number.
static bool ReadDigits(std::string_view text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string FormatFixedDateTime(TDateTime value) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

bool TryParseFixedDateTime(std::string_view text, TDateTime& result) {
    // yyyy-mm-dd hh:nn:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    TDateParts p;
    if (!ReadDigits(text, 0, 4, p.Year) || !ReadDigits(text, 5, 2, p.Month) ||
        !ReadDigits(text, 8, 2, p.Day) || !ReadDigits(text, 11, 2, p.Hour) ||
        !ReadDigits(text, 14, 2, p.Minute) || !ReadDigits(text, 17, 2, p.Second))
        return false;
    return TryEncodeDateTime(p, result);
}

bool TryParseRfc3339ToLocal(std::string_view text, TDateTime& result) {
    // yyyy-mm-ddThh:nn:ss[.fff][Z|+hh:mm|-hh:mm]
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return false;
    TDateParts p;
    if (!ReadDigits(text, 0, 4, p.Year) || !ReadDigits(text, 5, 2, p.Month) ||
        !ReadDigits(text, 8, 2, p.Day) || !ReadDigits(text, 11, 2, p.Hour) ||
        !ReadDigits(text, 14, 2, p.Minute) || !ReadDigits(text, 17, 2, p.Second))
        return false;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int ms = 0, digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Three digits are kept and the others read past: .9359 gives 935, and .9 is padded
            // below to 900.
            if (digits < 3) ms = ms * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        for (int i = digits; i < 3; ++i) ms *= 10;
        p.Millisecond = ms;
    }
    int offsetMinutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh = 0, om = 0;
        if (!ReadDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !ReadDigits(text, pos + 4, 2, om))
            return false;
        offsetMinutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        // A text without Z or an offset is refused, since its moment would be unknown.
        return false;
    }
    if (pos != text.size()) return false;
    TDateTime utcAsDays = 0;
    if (!TryEncodeDateTime(p, utcAsDays)) return false;
    // The fields were encoded without regard to zone; the offset takes them to UTC, so 12:00 at
    // +03:00 becomes 09:00.
    const int64_t utcMs = ToMilliseconds(utcAsDays) - kUnixEpochDays * kMsPerDay - offsetMinutes * 60'000LL;
    const int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    result = UnixToLocal(static_cast<std::time_t>(seconds), static_cast<int>(utcMs - seconds * 1000));
    return true;
}

// mktime works in whole seconds, so the milliseconds are taken from the decoded value. In the hour
// a clock passes twice the choice is mktime's and need not be the first pass that
// LocalToUnixMilliseconds takes.
std::string FormatRfc3339Utc(TDateTime localValue) {
    const TDateParts local = DecodeDateTime(localValue);
    const std::time_t seconds = LocalToUnix(localValue);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, local.Millisecond);
    return buf;
}

// Only the difference between two readings means anything: the steady clock has its own origin and
// does not move when the wall clock is set.
int64_t MonotonicMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace strovik::platform
