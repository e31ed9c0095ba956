// Timestamp texts: what the parser accepts, the UTC it makes of them, and the formatted form.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <datetime.h>

namespace {

// One input text; `utc` is compared just for accepted texts, so refused rows leave it empty.
struct ParseCase {
    const char* text;
    bool accepted;
    DateTime utc;
};

// Puts the day of the week, which belongs to the date, between the day and the hour, in the order
// the nested braces need.
constexpr DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t dayofweek, uint8_t hour, uint8_t minute,
    uint8_t second) {
    return {{year, month, day, dayofweek}, {hour, minute, second}};
}

// The offset is taken off the written time: 15:47:50+03:00 gives 12:47:50, and 15:47:50-01:30
// gives 17:17:50. Refused are a text without a zone, an offset with seconds, and texts that mix
// the forms with and without separators.
const ParseCase kParseCases[] = {
    {"2026-01-30T15:47:50Z", true, utc(2026, 1, 30, UTZ_FRIDAY, 15, 47, 50)},
    {"20260201T114230Z", true, utc(2026, 2, 1, UTZ_SUNDAY, 11, 42, 30)},
    {"2026-01-30T15:47:50+03:00", true, utc(2026, 1, 30, UTZ_FRIDAY, 12, 47, 50)},
    {"2026-01-30T15:47:50-01:30", true, utc(2026, 1, 30, UTZ_FRIDAY, 17, 17, 50)},
    {"2026-01-30T15:47:50", false, {}},
    {"2026-01-30T15:47:50-01:30:31", false, {}},
    {"2026-0130T15:47:50-01:30", false, {}},
    {"20260130T1547:50-01:30", false, {}},
};

} // namespace

MU_TEST(datetime_test_parse_timestamp) {
    for(const ParseCase& c : kParseCases) {
        DateTime dt = {};
        // The text itself is the failure message, so the log shows which row failed; the rows
        // after it are not run.
        mu_assert(datetime_parse_timestamp(c.text, &dt) == c.accepted, c.text);
        if(!c.accepted) {
            continue;
        }
        mu_assert_int_eq(c.utc.date.year, dt.date.year);
        mu_assert_int_eq(c.utc.date.month, dt.date.month);
        mu_assert_int_eq(c.utc.date.dayofmonth, dt.date.dayofmonth);
        mu_assert_int_eq(c.utc.date.dayofweek, dt.date.dayofweek);
        mu_assert_int_eq(c.utc.time.hour, dt.time.hour);
        mu_assert_int_eq(c.utc.time.minute, dt.time.minute);
        mu_assert_int_eq(c.utc.time.second, dt.time.second);
    }
}

MU_TEST(datetime_test_format_timestamp) {
    // The expected text keeps the local 14:56:12 unshifted and shows `true, 1, 30` as -01:30.
    const LocalTime local = {utc(2026, 1, 26, UTZ_MONDAY, 14, 56, 12), utz_offset_init(true, 1, 30)};
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&local, text);
    mu_assert_string_eq("2026-01-26T14:56:12-01:30", text);
}

MU_TEST_SUITE(datetime_suite) {
    MU_RUN_TEST(datetime_test_parse_timestamp);
    MU_RUN_TEST(datetime_test_format_timestamp);
}

int run_minunit_datetime_test(void) {
    MU_RUN_SUITE(datetime_suite);
    return MU_EXIT_CODE;
}
