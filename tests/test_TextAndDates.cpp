/*
 * Checks the date and text helpers against fixed inputs, without files or shared state. The date
 * tests build a value from its parts or parse it from text, then format it or compare it with a
 * second one. The text tests cover comparison without regard to case, strict number parsing and
 * the escaping of control characters. Many inputs sit at a limit, such as a leap day, hour 24 or a
 * byte sequence cut short.
 */
#include "platform/DateTime.h"
#include "platform/TextUtils.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

TEST(DateTime, FormatsThePatternsOfTheSystem) {
    // Month, day, hour, minute and second all differ, so a pattern that mixes up two fields gives
    // a wrong text.
    const TDateTime value = platform::EncodeDateTime({2026, 3, 7, 4, 5, 9, 0});
    const struct {
        const char* Pattern;
        const char* Expected;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss", "2026-03-07 04:05:09"},
        {"dd.MM.yyyy hh:nn", "07.03.2026 04:05"},
        {"dd.MM hh:nn", "07.03 04:05"},
        {"yyyymmdd_hhnnss", "20260307_040509"},
        {"hh:nn", "04:05"},
        {"hh:mm", "04:05"},  // m right after an hour is a minute
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FormatDateTime(c.Pattern, value), c.Expected) << c.Pattern;
}

TEST(DateTime, FixedFormRoundTripsAndRejectsOtherForms) {
    TDateTime value = 0;
    ASSERT_TRUE(platform::TryParseFixedDateTime("2024-02-29 23:59:58", value));
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", value), "2024-02-29 23:59:58");
    // The rejected forms are an empty text, a day February lacks, a T as separator, a one-digit
    // month, hour 24 and a leading blank.
    for (const char* bad : {"", "2024-02-30 00:00:00", "2024-02-29T23:59:58", "2024-2-29 23:59:58",
                            "2024-02-29 24:00:00", " 2024-02-29 23:59:58"})
        EXPECT_FALSE(platform::TryParseFixedDateTime(bad, value)) << bad;
}

TEST(DateTime, DayOfWeekCountsSundayAsOne) {
    EXPECT_EQ(platform::DayOfWeek(platform::EncodeDateTime({2026, 12, 13, 10, 0, 0, 0})), 1);  // Sunday
    EXPECT_EQ(platform::DayOfWeek(platform::EncodeDateTime({2026, 12, 19, 0, 0, 0, 0})), 7);   // Saturday
    EXPECT_EQ(platform::DayOfWeek(0), 7);                                                      // 1899-12-30
}

TEST(DateTime, MinutesBetweenIsWholeAndUnsigned) {
    const TDateTime a = platform::EncodeDateTime({2026, 1, 1, 10, 0, 0, 0});
    // 119 seconds are one minute and 59 seconds, and the rest is dropped. The next line passes the
    // later time first and still expects a positive day of 1440 minutes.
    EXPECT_EQ(platform::MinutesBetween(a, platform::IncSecond(a, 119)), 1);
    EXPECT_EQ(platform::MinutesBetween(platform::IncMinute(a, 1440), a), 1440);
}

TEST(DateTime, Rfc3339UtcBecomesLocalTime) {
    TDateTime local = 0;
    ASSERT_TRUE(platform::TryParseRfc3339ToLocal("2025-04-14T12:01:20.935Z", local));
    // Formatting back to UTC keeps the expectation independent of the time zone of the machine.
    EXPECT_EQ(platform::FormatRfc3339Utc(local), "2025-04-14T12:01:20.935Z");
    TDateTime withOffset = 0;
    // 14:01:20.935 at two hours ahead of UTC is 12:01:20.935Z, the same instant as above.
    ASSERT_TRUE(platform::TryParseRfc3339ToLocal("2025-04-14T14:01:20.935+02:00", withOffset));
    EXPECT_EQ(platform::ToMilliseconds(withOffset), platform::ToMilliseconds(local));
    EXPECT_FALSE(platform::TryParseRfc3339ToLocal("2025-04-14 12:01:20", local));
}

TEST(TextUtils, CaseInsensitiveHelpersIgnoreTheLocale) {
    EXPECT_TRUE(SameText("FIREBIRD", "firebird"));
    EXPECT_TRUE(SameText("I", "i"));  // would fail under a Turkish C-library tolower
    EXPECT_TRUE(WildcardMatch("*.FDB", "a.fdb"));
    EXPECT_TRUE(WildcardMatch("back?p_*", "BACKUP_x.bak"));
    EXPECT_FALSE(WildcardMatch("*.fdb", "a.fdb.old"));
    EXPECT_EQ(Trim("\t  a b \r\n"), "a b");
    EXPECT_EQ(ParseInt32("+42").value_or(0), 42);
    // Number parsing does not trim, so callers with padded text must call Trim first. The last
    // value has eleven digits and exceeds the 32-bit range.
    EXPECT_FALSE(ParseInt32(" 42").has_value());
    EXPECT_FALSE(ParseInt32("4x").has_value());
    EXPECT_FALSE(ParseInt32("99999999999").has_value());
}

TEST(TextUtils, EscapeControlCharsShowsWhatATerminalOrLineCouldActOn) {
    const struct {
        // A std::string, because the row with an embedded zero byte needs its explicit length of
        // 3.
        std::string Input;
        std::string Expected;
    } cases[] = {
        {"", ""},
        {"Günlük yedek çıktı: İşçi ğ ş ö ü ı", "Günlük yedek çıktı: İşçi ğ ş ö ü ı"},
        {"C:\\Yedek\\a.bak  ~ € 😀", "C:\\Yedek\\a.bak  ~ € 😀"},
        {"Grp\nERROR fake", "Grp\\nERROR fake"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"report.txt\r\x1b[2K\x1b[32mAll backups verified OK",
         "report.txt\\r\\x1B[2K\\x1B[32mAll backups verified OK"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
        {"\xc2\x85 \xc2\x9b[31m \xc2\x80\xc2\x9f", "\\u0085 \\u009B[31m \\u0080\\u009F"},
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // the first printable characters past C1
        {"\x9b[31m", "\\x9B[31m"},                 // a lone C1 byte, not UTF-8
        {"a\xff\xfe", "a\\xFF\\xFE"},
        {"\xc3(", "\\xC3("},                                      // lead byte without its continuation
        {"\xc3", "\\xC3"},                                        // cut off at the end
        {"\xc0\xaf \xe0\x80\xaf", "\\xC0\\xAF \\xE0\\x80\\xAF"},  // overlong forms
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                      // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},             // above U+10FFFF
        {"\xf0\x9f\x98", "\\xF0\\x9F\\x98"},                      // a four-byte sequence cut short
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControlChars(c.Input), c.Expected) << c.Expected;
}

}  // namespace
}  // namespace strovik
