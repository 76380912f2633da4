#pragma once

// Local date-times as a day count with fraction since 1899-12-30 (the OLE
// date), the form every store and window of the system uses. Zero means never.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace strovik {

using TDateTime = double;

struct TDateParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

namespace platform {

TDateTime Now();
TDateTime EncodeDateTime(const TDateParts& parts);
bool TryEncodeDateTime(const TDateParts& parts, TDateTime& result);
TDateParts DecodeDateTime(TDateTime value);
TDateTime DateOf(TDateTime value);
TDateTime IncMinute(TDateTime value, int64_t minutes);
TDateTime IncSecond(TDateTime value, int64_t seconds);

// 1 = Sunday, 2 = Monday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// Whole minutes / seconds between two times, never negative.
int64_t MinutesBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
// Milliseconds since the epoch of the day count (exact for stored values).
int64_t ToMilliseconds(TDateTime value);
TDateTime FromMilliseconds(int64_t ms);

// Conversions between the local day count and the system clock.
TDateTime UnixToLocal(std::time_t utcSeconds, int milliseconds = 0);
// The value's fields as the C library's local broken-down time (DST left to mktime).
std::tm ToLocalTm(TDateTime value);
std::time_t LocalToUnix(TDateTime value);
// Milliseconds since 1970-01-01 UTC of a local time, by the zone's rules: for
// counting elapsed time across clock changes. A time the clock passes twice
// (autumn) is read as its first pass, in summer time; a time the clock skips
// (spring) as if the change had not yet happened.
int64_t LocalToUnixMilliseconds(TDateTime value);
TDateTime UnixMillisecondsToLocal(int64_t ms);

// Formats with the patterns the system uses: yyyy, yy, mm/m (month; minute
// right after an hour), MM/M (month), dd/d, hh/h, nn/n, ss/s, zzz; any other
// character is copied. E.g. "yyyy-mm-dd hh:nn:ss", "dd.MM.yyyy hh:nn", "yyyymmdd_hhnnss".
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// "yyyy-mm-dd hh:nn:ss" exactly (the form of every file of the system).
std::string FormatFixedDateTime(TDateTime value);
bool TryParseFixedDateTime(std::string_view text, TDateTime& result);

// RFC 3339 time as Drive sends it ("2025-04-14T12:01:20.935Z", offsets
// accepted), converted to local time.
bool TryParseRfc3339ToLocal(std::string_view text, TDateTime& result);
// A local time as RFC 3339 UTC with milliseconds ("...Z").
std::string FormatRfc3339Utc(TDateTime localValue);

// A monotonic clock in milliseconds, for time-outs and pauses.
int64_t MonotonicMilliseconds();

}  // namespace platform
}  // namespace strovik
