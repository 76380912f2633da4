#include "platform/DateTime.h"
#include "platform/TextUtils.h"

#include <gtest/gtest.h>

namespace strovik {
namespace {

TEST(DateTime, FormatsThePatternsOfTheSystem) {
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
    EXPECT_EQ(platform::MinutesBetween(a, platform::IncSecond(a, 119)), 1);
    EXPECT_EQ(platform::MinutesBetween(platform::IncMinute(a, 1440), a), 1440);
}

TEST(DateTime, Rfc3339UtcBecomesLocalTime) {
    TDateTime local = 0;
    ASSERT_TRUE(platform::TryParseRfc3339ToLocal("2025-04-14T12:01:20.935Z", local));
    EXPECT_EQ(platform::FormatRfc3339Utc(local), "2025-04-14T12:01:20.935Z");
    TDateTime withOffset = 0;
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
    EXPECT_FALSE(ParseInt32(" 42").has_value());
    EXPECT_FALSE(ParseInt32("4x").has_value());
    EXPECT_FALSE(ParseInt32("99999999999").has_value());
}

}  // namespace
}  // namespace strovik
