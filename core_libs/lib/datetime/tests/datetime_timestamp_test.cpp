/*
 * Checks the conversions between timestamps and DateTime in both directions, against glibc's
 * gmtime_r and timegm for random instants and against fixed tables for the edges. DateTime values
 * are compared as the text of describe(), so one comparison covers every field, weekday included,
 * and a failure prints both sides. The tables also pin down clamping at the ends of the year
 * range, fields that carry over, and the split into seconds and milliseconds. The last tests cover
 * month and year lengths and the crash on a null pointer.
 */
#include "datetime.h"

#include "datetime_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace {

using datetime_test::at;
using datetime_test::describe;

// tm counts years from 1900, months from 0 and Sunday as 0, while DateTime holds the plain year,
// months from 1 and Sunday as 7. For timestamp 0, tm_year 70, tm_mon 0 and tm_wday 4 become 1970,
// 1 and 4.
DateTime from_tm(const std::tm& tm) {
    DateTime dt{};
    dt.date.year = static_cast<uint16_t>(tm.tm_year + 1900);
    dt.date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    dt.date.dayofmonth = static_cast<uint8_t>(tm.tm_mday);
    dt.date.dayofweek = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
    dt.time.hour = static_cast<uint8_t>(tm.tm_hour);
    dt.time.minute = static_cast<uint8_t>(tm.tm_min);
    dt.time.second = static_cast<uint8_t>(tm.tm_sec);
    return dt;
}

// The range drawn from has about nine billion seconds, so one run samples roughly one second in
// 9000; the fixed table covers the edges that chance would miss.
constexpr int kRoundTrips = 1'000'000;

TEST(DatetimeTimestamp, RandomTimestampsMatchGlibcBothWays) {
    const time_t first = 0;
    const time_t last = 9025257599; // 2255-12-31 23:59:59
    // A new seed for each run widens the coverage over time. The trace prints it on failure, and
    // putting that number in its place repeats the same sequence.
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<time_t> pick(first, last);

    for(int i = 0; i < kRoundTrips; i++) {
        const time_t ts = pick(random);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&ts, &tm), nullptr);
        const DateTime expected = from_tm(tm);
        const DateTime dt = datetime_timestamp_to_datetime(ts);
        const time_t back = datetime_datetime_to_timestamp(&dt);
        // timegm may rewrite the fields of tm, so it runs after from_tm has copied them into
        // expected.
        const time_t glibc_back = timegm(&tm);
        // FAIL leaves the test at the first mismatch, so a broken conversion gives one message
        // instead of up to a million.
        if(describe(dt) != describe(expected) || back != ts || glibc_back != ts) {
            FAIL() << "timestamp " << ts << ": ours " << describe(dt) << ", glibc " << describe(expected)
                   << ", back " << back << ", glibc back " << glibc_back;
        }
    }
}

// One instant in both forms. Since the test converts both ways, dt must be normalised and carry
// the right weekday.
struct Known {
    int64_t ts;
    DateTime dt;
};

// The first and last possible years, 0 and 65535, bound the table. 2147483647 and 2147483648
// straddle the signed 32-bit limit. The two dates in 1900 lie 5097600 seconds, or 59 days, apart,
// which shows that 1900 has no 29 February. Dates before 1582 follow the Gregorian rules carried
// backwards.
const Known kKnown[] = {
    {0, at(1970, 1, 1, UTZ_THURSDAY)},
    {951868800, at(2000, 3, 1, UTZ_WEDNESDAY)},
    {2147483647, at(2038, 1, 19, UTZ_TUESDAY, 3, 14, 7)},
    {2147483648, at(2038, 1, 19, UTZ_TUESDAY, 3, 14, 8)},
    {9025257599, at(2255, 12, 31, UTZ_MONDAY, 23, 59, 59)},
    // Before 1970: whole days are floored, so the time of day stays positive.
    {-1, at(1969, 12, 31, UTZ_WEDNESDAY, 23, 59, 59)},
    {-86400, at(1969, 12, 31, UTZ_WEDNESDAY)},
    {-86401, at(1969, 12, 30, UTZ_TUESDAY, 23, 59, 59)},
    {-31536000, at(1969, 1, 1, UTZ_WEDNESDAY)},
    {-310478400, at(1960, 2, 29, UTZ_MONDAY, 12)},
    {-2208988800, at(1900, 1, 1, UTZ_MONDAY)},
    {-2203891200, at(1900, 3, 1, UTZ_THURSDAY)},
    {-11644473600, at(1601, 1, 1, UTZ_MONDAY)},
    {-11670912001, at(1600, 2, 29, UTZ_TUESDAY, 23, 59, 59)},
    {-12219292800, at(1582, 10, 15, UTZ_FRIDAY)},
    {-62135596800, at(1, 1, 1, UTZ_MONDAY)},
    {-62167219200, at(0, 1, 1, UTZ_SATURDAY)},
    {2005949145599, at(65535, 12, 31, UTZ_TUESDAY, 23, 59, 59)},
};

TEST(DatetimeTimestamp, KnownInstantsBothWays) {
    for(const Known& k : kKnown) {
        SCOPED_TRACE("timestamp " + std::to_string(k.ts));
        EXPECT_EQ(describe(datetime_timestamp_to_datetime(k.ts)), describe(k.dt));
        EXPECT_EQ(datetime_datetime_to_timestamp(&k.dt), k.ts);
    }
}

// The year is a uint16_t, so only years 0 to 65535 can be held. One second past either end must
// already give the end itself, and so must the int64_t extremes.
TEST(DatetimeTimestamp, OutOfRangeTimestampsGiveTheNearestDateTime) {
    const DateTime first = at(0, 1, 1, UTZ_SATURDAY);
    const DateTime last = at(65535, 12, 31, UTZ_TUESDAY, 23, 59, 59);
    EXPECT_EQ(describe(datetime_timestamp_to_datetime(-62167219201)), describe(first));
    EXPECT_EQ(describe(datetime_timestamp_to_datetime(INT64_MIN)), describe(first));
    EXPECT_EQ(describe(datetime_timestamp_to_datetime(2005949145600)), describe(last));
    EXPECT_EQ(describe(datetime_timestamp_to_datetime(INT64_MAX)), describe(last));
    // INT64_MIN ends in 808, and flooring to whole seconds leaves 1000 - 808 = 192. The
    // milliseconds keep this remainder even though the seconds lie far before year 0.
    EXPECT_EQ(datetime_timestamp_ms_to_datetime(INT64_MIN).millis, 192);
}

// A day 32, month 13, month 0 or day 0 moves into the neighbouring month or year. 24:60:60 on 1
// January adds a day, an hour and a minute, giving 2 January 01:01:00. The weekday is 0 in these
// cases, so the result must not depend on it.
TEST(DatetimeTimestamp, FieldsBeyondTheirRangeCarryLikeTimegm) {
    const struct {
        DateTime dt;
        int64_t ts;
    } cases[] = {
        {at(2026, 1, 32, 0), 1769904000}, // 2026-02-01
        {at(2026, 13, 1, 0), 1798761600}, // 2027-01-01
        {at(2026, 0, 1, 0), 1764547200}, // 2025-12-01
        {at(2026, 3, 0, 0), 1772236800}, // 2026-02-28
        {at(2026, 1, 1, 0, 24, 60, 60), 1767315660}, // 2026-01-02 01:01:00
    };
    for(const auto& c : cases) {
        std::tm tm{};
        tm.tm_year = c.dt.date.year - 1900;
        tm.tm_mon = c.dt.date.month - 1;
        tm.tm_mday = c.dt.date.dayofmonth;
        tm.tm_hour = c.dt.time.hour;
        tm.tm_min = c.dt.time.minute;
        tm.tm_sec = c.dt.time.second;
        // glibc confirms the expected number first, so a mistake in the table shows apart from a
        // mistake in the conversion.
        EXPECT_EQ(timegm(&tm), c.ts);
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.dt), c.ts) << describe(c.dt);
    }
}

// Seconds are floored, so millis stays within 0 to 999. -1001 is -2 * 1000 + 999, hence second 58
// with 999 ms, while -1000 divides evenly and gives second 59 with 0 ms.
TEST(DatetimeTimestamp, MillisecondsKeepAPositiveRemainder) {
    const struct {
        int64_t ts_ms;
        DateTime dt;
        uint16_t millis;
    } cases[] = {
        {0, at(1970, 1, 1, UTZ_THURSDAY), 0},
        {1769788070123, at(2026, 1, 30, UTZ_FRIDAY, 15, 47, 50), 123},
        {-1, at(1969, 12, 31, UTZ_WEDNESDAY, 23, 59, 59), 999},
        {-1000, at(1969, 12, 31, UTZ_WEDNESDAY, 23, 59, 59), 0},
        {-1001, at(1969, 12, 31, UTZ_WEDNESDAY, 23, 59, 58), 999},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE("milliseconds " + std::to_string(c.ts_ms));
        const DateTimeMs dtms = datetime_timestamp_ms_to_datetime(c.ts_ms);
        EXPECT_EQ(describe(dtms.dt), describe(c.dt));
        EXPECT_EQ(dtms.millis, c.millis);
        EXPECT_EQ(datetime_datetime_to_timestamp_ms(&dtms), c.ts_ms);
    }
}

// 2000 is a leap year because 400 divides it; 1900 and 2100 are not, being divisible by 100 only.
TEST(DatetimeCalendar, YearAndMonthLengths) {
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2028));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_FALSE(datetime_is_leap_year(2026));
    EXPECT_EQ(datetime_get_days_per_year(2028), 366);
    EXPECT_EQ(datetime_get_days_per_year(2100), 365);

    const uint8_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for(uint8_t month = 1; month <= 12; month++) {
        EXPECT_EQ(datetime_get_days_per_month(false, month), common[month - 1]);
        EXPECT_EQ(datetime_get_days_per_month(true, month), month == 2 ? 29 : common[month - 1]);
    }
    // A month outside 1 to 12 has length 0.
    EXPECT_EQ(datetime_get_days_per_month(false, 0), 0);
    EXPECT_EQ(datetime_get_days_per_month(true, 13), 0);
}

// The call runs in a child process, whose error output must contain "NULL"; the test process
// itself goes on.
TEST(DatetimeDeathTest, NullDateTimeStopsTheSystem) {
    EXPECT_DEATH(datetime_datetime_to_timestamp(nullptr), "NULL");
}

} // namespace
