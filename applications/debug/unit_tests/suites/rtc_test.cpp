// The real-time clock keeps what it is given, milliseconds included, and runs at the rate of
// the kernel's tick. It writes the clock: the device's time is wrong until the next time sync.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <core/kernel.h>
#include <vexo_hal_rtc.h>

namespace {

// How far apart the set and read-back milliseconds may lie: sub-second steps, the read's own
// duration and a scheduler that lets other threads run in between.
constexpr int kMillisTolerance = 35;
constexpr uint32_t kWaitMs = 1500;

bool are_millis_equal(int expected, int actual) {
    const int difference = expected - actual;
    return difference >= -kMillisTolerance && difference <= kMillisTolerance;
}

DateTimeMs test_instant(uint16_t millis) {
    return {{{2025, 1, 15, 3}, {12, 30, 45}}, millis};
}

// Sets the test instant and reads it straight back; fails unless the milliseconds agree.
void check_millis_kept(uint16_t millis) {
    const DateTimeMs test = test_instant(millis);
    vexo_hal_rtc_set_datetime(&test);
    const DateTimeMs result = vexo_hal_rtc_get_datetime();
    mu_check(are_millis_equal(test.millis, result.millis));
}

} // namespace

MU_TEST(rtc_test_set_get_datetime) {
    vexo_delay_ms(kWaitMs);
    const DateTimeMs test = test_instant(500);
    vexo_hal_rtc_set_datetime(&test);
    const DateTimeMs result = vexo_hal_rtc_get_datetime();
    mu_assert_int_eq(test.dt.date.year, result.dt.date.year);
    mu_assert_int_eq(test.dt.date.month, result.dt.date.month);
    mu_assert_int_eq(test.dt.date.dayofmonth, result.dt.date.dayofmonth);
    mu_assert_int_eq(test.dt.time.hour, result.dt.time.hour);
    mu_assert_int_eq(test.dt.time.minute, result.dt.time.minute);
    mu_assert_int_eq(test.dt.time.second, result.dt.time.second);
    mu_assert_int_eq(test.dt.date.dayofweek, result.dt.date.dayofweek);
    mu_check(are_millis_equal(test.millis, result.millis));
}

MU_TEST(rtc_test_time_progression) {
    const DateTimeMs test = test_instant(0);
    vexo_hal_rtc_set_datetime(&test);
    const uint32_t tick_before = vexo_get_tick();
    const uint64_t start = vexo_hal_rtc_get_timestamp_ms();
    vexo_delay_ms(kWaitMs);
    const uint64_t end = vexo_hal_rtc_get_timestamp_ms();
    // The clock is held against the kernel's ticks that really passed: on the device that is
    // the wait itself, while a loaded host may let the wait run long.
    const int waited = static_cast<int>(vexo_get_tick() - tick_before);
    mu_assert_int_between(waited - kMillisTolerance, waited + kMillisTolerance, static_cast<int>(end - start));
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
    MU_RUN_TEST(rtc_test_set_get_datetime);
    MU_RUN_TEST(rtc_test_time_progression);
    MU_RUN_TEST(rtc_test_millis_low);
    MU_RUN_TEST(rtc_test_millis_middle);
    MU_RUN_TEST(rtc_test_millis_high);
}

int run_minunit_rtc_test(void) {
    MU_RUN_SUITE(rtc_suite);
    return MU_EXIT_CODE;
}
