// The real-time clock keeps what it is given, milliseconds included, and runs at the rate of
// the kernel's tick. The suite writes the clock and puts back, at its end, the time it found
// plus the run's length: the time service may be a long way from its next synchronisation.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <core/kernel.h>
#include <datetime.h>
#include <vexo_hal_rtc.h>

namespace {

// How far the clock may lie from the kernel's ticks: its sub-second steps and the reads' own
// duration. Whatever else passes between two readings (a loaded host letting other threads run)
// the ticks taken around each reading measure, and the checks allow for it.
constexpr int kMillisTolerance = 35;
constexpr uint32_t kWaitMs = 1500;

DateTimeMs test_instant(uint16_t millis) {
    return {{{2025, 1, 15, 3}, {12, 30, 45}}, millis};
}

// Sets `test` and reads it straight back into `result`; fails unless the clock then lies within
// the tolerance of what was set plus the ticks the two calls took.
void check_kept(const DateTimeMs& test, DateTimeMs* result) {
    const uint32_t before = vexo_get_tick();
    vexo_hal_rtc_set_datetime(&test);
    *result = vexo_hal_rtc_get_datetime();
    const int took = static_cast<int>(vexo_get_tick() - before);
    const int ahead =
        static_cast<int>(datetime_datetime_to_timestamp_ms(result) - datetime_datetime_to_timestamp_ms(&test));
    mu_assert_int_between(-kMillisTolerance, took + kMillisTolerance, ahead);
}

void check_millis_kept(uint16_t millis) {
    DateTimeMs result;
    check_kept(test_instant(millis), &result);
}

// The clock as the suite found it, and the tick it was read at.
struct FoundClock {
    int64_t timestamp_ms;
    uint32_t tick;
};

FoundClock clock_found() {
    const uint32_t tick = vexo_get_tick();
    const DateTimeMs now = vexo_hal_rtc_get_datetime();
    return {datetime_datetime_to_timestamp_ms(&now), tick};
}

void clock_put_back(const FoundClock& found) {
    const uint64_t elapsed_ms =
        static_cast<uint64_t>(vexo_get_tick() - found.tick) * 1000u / vexo_kernel_get_tick_frequency();
    const DateTimeMs now = datetime_timestamp_ms_to_datetime(found.timestamp_ms + static_cast<int64_t>(elapsed_ms));
    if (vexo_hal_rtc_can_hold(&now)) {
        vexo_hal_rtc_set_datetime(&now);
    }
}

} // namespace

MU_TEST(rtc_test_set_get_datetime) {
    vexo_delay_ms(kWaitMs);
    const DateTimeMs test = test_instant(500);
    DateTimeMs result;
    check_kept(test, &result);
    mu_assert_int_eq(test.dt.date.year, result.dt.date.year);
    mu_assert_int_eq(test.dt.date.month, result.dt.date.month);
    mu_assert_int_eq(test.dt.date.dayofmonth, result.dt.date.dayofmonth);
    mu_assert_int_eq(test.dt.time.hour, result.dt.time.hour);
    mu_assert_int_eq(test.dt.time.minute, result.dt.time.minute);
    mu_assert_int_eq(test.dt.time.second, result.dt.time.second);
    mu_assert_int_eq(test.dt.date.dayofweek, result.dt.date.dayofweek);
}

MU_TEST(rtc_test_time_progression) {
    const DateTimeMs test = test_instant(0);
    vexo_hal_rtc_set_datetime(&test);
    // Each reading lies between the ticks taken around it, so the clock's interval must lie
    // between the inner and the outer tick intervals.
    const uint32_t before_start = vexo_get_tick();
    const uint64_t start = vexo_hal_rtc_get_timestamp_ms();
    const uint32_t after_start = vexo_get_tick();
    vexo_delay_ms(kWaitMs);
    const uint32_t before_end = vexo_get_tick();
    const uint64_t end = vexo_hal_rtc_get_timestamp_ms();
    const uint32_t after_end = vexo_get_tick();
    mu_assert_int_between(static_cast<int>(before_end - after_start) - kMillisTolerance,
                          static_cast<int>(after_end - before_start) + kMillisTolerance, static_cast<int>(end - start));
}

MU_TEST(rtc_test_millis_low) {
    check_millis_kept(100);
}

MU_TEST(rtc_test_millis_middle) {
    check_millis_kept(500);
}

MU_TEST(rtc_test_millis_high) {
    check_millis_kept(900);
}

MU_TEST_SUITE(rtc_suite) {
    const FoundClock found = clock_found();
    MU_RUN_TEST(rtc_test_set_get_datetime);
    MU_RUN_TEST(rtc_test_time_progression);
    MU_RUN_TEST(rtc_test_millis_low);
    MU_RUN_TEST(rtc_test_millis_middle);
    MU_RUN_TEST(rtc_test_millis_high);
    clock_put_back(found);
}

int run_minunit_rtc_test(void) {
    MU_RUN_SUITE(rtc_suite);
    return MU_EXIT_CODE;
}
