/*
 * Checks the offset, weekday, date and time functions of utz, mostly through tables of inputs and
 * expected results. Weekdays are compared with glibc for each day from 2000 to 2255, the years
 * that the checked initialisers accept. Inverse operations are run one after the other, so
 * negating twice, or adding and then subtracting an offset, must restore the start value. Rejected
 * input is tested for its return value and for leaving the output as it was.
 */
#include "utz.h"

#include "utz_test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using utz_test::describe;
using utz_test::utc;

// The minutes stay within 0 to 59 and the hours take the sign, rounded down. -1:30 is stored as -2
// hours plus 30 minutes, and 90 minutes become 1:30. Code that reads the hours alone would
// therefore take -1:30 for -2.
TEST(UtzOffset, InitCarriesMinutesAndKeepsThemPositive) {
    const struct {
        bool negative;
        uint8_t hours;
        uint8_t minutes;
        uint8_t want_minutes;
        int8_t want_hours;
    } cases[] = {
        {true, 1, 30, 30, -2},
        {false, 1, 30, 30, 1},
        {true, 1, 0, 0, -1},
        {false, 0, 90, 30, 1},
        {true, 0, 90, 30, -2},
        {true, 0, 0, 0, 0},
        {false, 5, 45, 45, 5},
        {true, 3, 30, 30, -4},
    };
    for(const auto& c : cases) {
        // int{} makes the uint8_t values print as numbers; a stream would show them as characters.
        SCOPED_TRACE(testing::Message() << (c.negative ? "-" : "+") << int{c.hours} << ":" << int{c.minutes});
        utz_offset_t offset = utz_offset_init(c.negative, c.hours, c.minutes);
        EXPECT_EQ(offset.minutes, c.want_minutes);
        EXPECT_EQ(offset.hours, c.want_hours);

        const utz_offset_t original = offset;
        // Negating must give the same stored form as building the offset with the other sign: {-2
        // h, 30 min} becomes {1 h, 30 min}. Comparing total minutes alone would miss a form that
        // is not normalised.
        const utz_offset_t opposite = utz_offset_init(!c.negative, c.hours, c.minutes);
        utz_offset_neg(&offset);
        EXPECT_EQ(utz_test::minutes(offset), -utz_test::minutes(original));
        EXPECT_EQ(offset.minutes, opposite.minutes);
        EXPECT_EQ(offset.hours, opposite.hours);
        utz_offset_neg(&offset);
        EXPECT_EQ(offset.minutes, original.minutes);
        EXPECT_EQ(offset.hours, original.hours);
    }
}

// -1:30 is held as -2 hours and 30 minutes, -1:00 as -1 hour and 0 minutes, so the hours decide
// and the larger minutes must not. +5:30 and +5:45 share their hours and fall to the minutes.
TEST(UtzOffset, CompareHoursThenMinutes) {
    const utz_offset_t minus_0130 = utz_offset_init(true, 1, 30);
    const utz_offset_t minus_0100 = utz_offset_init(true, 1, 0);
    const utz_offset_t plus_0530 = utz_offset_init(false, 5, 30);
    const utz_offset_t plus_0545 = utz_offset_init(false, 5, 45);
    EXPECT_LT(utz_offset_cmp(&minus_0130, &minus_0100), 0);
    EXPECT_LT(utz_offset_cmp(&plus_0530, &plus_0545), 0);
    EXPECT_GT(utz_offset_cmp(&plus_0530, &minus_0100), 0);
    EXPECT_EQ(utz_offset_cmp(&plus_0545, &plus_0545), 0);
}

TEST(UtzCalendar, DayOfWeekMatchesGlibcForEveryDayOfTheRuleYears) {
    // One midnight per day, 93502 days in all. The end is exclusive, being the first second of
    // 2256.
    for(time_t ts = 946684800; ts < 9025257600; ts += 86400) { // 2000-01-01 .. 2255-12-31
        std::tm tm{};
        gmtime_r(&ts, &tm);
        const auto year = static_cast<uint16_t>(tm.tm_year + 1900);
        const auto month = static_cast<uint8_t>(tm.tm_mon + 1);
        const auto day = static_cast<uint8_t>(tm.tm_mday);
        // glibc counts Sunday as 0, utz as 7; the other days have the same numbers.
        const uint8_t want = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
        uint8_t checked = 0;
        // ASSERT ends the test at the first wrong day, and the message names its date.
        ASSERT_TRUE(utz_dayofweek_checked(year, month, day, &checked)) << year << "-" << int{month} << "-" << int{day};
        ASSERT_EQ(checked, want) << year << "-" << int{month} << "-" << int{day};
        ASSERT_EQ(utz_dayofweek(year, month, day), want);
    }
    EXPECT_EQ(utz_dayofweek(2000, 3, 1), UTZ_WEDNESDAY);
}

// The dates straddle each limit: the years 2000 and 2255, months 1 and 12, and the last day of a
// month. 29 February is valid in 2000 and 2028 but not in 2026, nor in 2100, which is divisible by
// 100 and not by 400.
TEST(UtzCalendar, CheckedInitialisersRejectWhatIsNotADate) {
    const struct {
        uint16_t year;
        uint8_t month;
        uint8_t day;
        bool valid;
    } dates[] = {
        {2000, 1, 1, true},     {2255, 12, 31, true},  {1999, 12, 31, false}, {2256, 1, 1, false},
        {2026, 0, 1, false},    {2026, 13, 1, false},  {2026, 1, 0, false},   {2026, 1, 32, false},
        {2026, 2, 29, false},   {2028, 2, 29, true},   {2000, 2, 29, true},   {2100, 2, 29, false},
        {2026, 4, 31, false},   {2026, 4, 30, true},
    };
    for(const auto& d : dates) {
        SCOPED_TRACE(testing::Message() << d.year << "-" << int{d.month} << "-" << int{d.day});
        // Start values that no accepted date can produce, so the checks below can tell a written
        // output from an untouched one.
        utz_date_t date{1, 1, 1, 1};
        uint8_t dayofweek = 0;
        EXPECT_EQ(utz_date_init_checked(d.year, d.month, d.day, &date), d.valid);
        EXPECT_EQ(utz_dayofweek_checked(d.year, d.month, d.day, &dayofweek), d.valid);
        if(d.valid) {
            EXPECT_EQ(date.year, d.year);
            EXPECT_EQ(date.dayofweek, dayofweek);
        } else {
            EXPECT_EQ(date.year, 1);
            EXPECT_EQ(dayofweek, 0);
        }
    }

    utz_time_t time{7, 7, 7};
    EXPECT_TRUE(utz_time_init_checked(23, 59, 59, &time));
    EXPECT_EQ(time.hour, 23);
    // Each of these is one past the limit of a single field, and a second of 60 is refused too.
    // The hour stays 23 from the accepted call before.
    for(const auto& bad : {utz_time_t{24, 0, 0}, utz_time_t{0, 60, 0}, utz_time_t{0, 0, 60}}) {
        EXPECT_FALSE(utz_time_init_checked(bad.hour, bad.minute, bad.second, &time));
        EXPECT_EQ(time.hour, 23);
    }
}

// Counts forward from the first day to the second, within 0 to 6. The same day gives 0 and not 7;
// Friday to Tuesday passes Saturday, Sunday and Monday and gives 4.
TEST(UtzCalendar, DaysToTheNextWeekday) {
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_MONDAY, UTZ_MONDAY), 0);
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_SUNDAY, UTZ_MONDAY), 1);
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_MONDAY, UTZ_SUNDAY), 6);
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_FRIDAY, UTZ_TUESDAY), 4);
}

// The cases cross the end of a day, month and year, with and without a leap day. For 1 March 00:15
// and -0:30, stored as -1 hour and 30 minutes, the minutes give 00:45 and the hour then leads back
// to 23:45 on 28 February. The seconds are unchanged, and a result in 1999 is allowed although the
// checked initialisers refuse that year.
TEST(UtzCalendar, MovingByAnOffsetCarriesIntoTheDate) {
    const struct {
        utz_datetime_t from;
        utz_offset_t offset;
        utz_datetime_t to;
    } cases[] = {
        {utc(2026, 12, 31, 23, 30, 15), utz_offset_init(false, 1, 0), utc(2027, 1, 1, 0, 30, 15)},
        {utc(2028, 2, 28, 23, 0), utz_offset_init(false, 1, 30), utc(2028, 2, 29, 0, 30)},
        {utc(2026, 2, 28, 23, 0), utz_offset_init(false, 1, 30), utc(2026, 3, 1, 0, 30)},
        {utc(2026, 3, 1, 0, 15), utz_offset_init(true, 0, 30), utc(2026, 2, 28, 23, 45)},
        {utc(2000, 1, 1, 0, 0, 59), utz_offset_init(true, 1, 0), utc(1999, 12, 31, 23, 0, 59)},
        {utc(2026, 1, 30, 15, 47), utz_offset_init(true, 1, 30), utc(2026, 1, 30, 14, 17)},
        {utc(2026, 6, 15, 12, 0), utz_offset_init(false, 14, 0), utc(2026, 6, 16, 2, 0)},
        {utc(2026, 6, 15, 5, 0), utz_offset_init(true, 11, 0), utc(2026, 6, 14, 18, 0)},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(describe(c.from));
        utz_datetime_t dt = c.from;
        utz_udatetime_add(&dt, &c.offset);
        EXPECT_EQ(describe(dt), describe(c.to));
        // dt still holds the moved value, so subtracting the same offset must return to the start,
        // date included.
        utz_udatetime_sub(&dt, &c.offset);
        EXPECT_EQ(describe(dt), describe(c.from));
    }
}

TEST(UtzCalendar, CompareFieldByField) {
    const utz_datetime_t base = utc(2026, 5, 10, 12, 30, 30);
    // Each entry is later than base in one field, from the year down to the second. 2027-01-01 has
    // a smaller month and day than base, so the order holds only if the year is compared first.
    const utz_datetime_t later[] = {
        utc(2027, 1, 1), utc(2026, 6, 1), utc(2026, 5, 11), utc(2026, 5, 10, 13), utc(2026, 5, 10, 12, 31),
        utc(2026, 5, 10, 12, 30, 31),
    };
    EXPECT_EQ(utz_udatetime_cmp(&base, &base), 0);
    for(const utz_datetime_t& other : later) {
        SCOPED_TRACE(describe(other));
        // Only the sign of the result counts, and swapping the arguments must reverse it.
        EXPECT_LT(utz_udatetime_cmp(&base, &other), 0);
        EXPECT_GT(utz_udatetime_cmp(&other, &base), 0);
    }
}

} // namespace
