/*
 * Keeps the fixed table of suites and runs a contiguous part of it, judging the outcome by
 * minunit's shared failure count. A caller passes the whole table, or one entry from
 * unit_tests_find with a count of 1. Time and free heap are sampled around the suites and the
 * differences printed.
 */
#include "unit_tests.h"

#include "minunit.h"
#include "unit_tests_suites.h"

#include <core/kernel.h>
#include <core/memmgr.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Lets threads the suites ended be retired and their memory returned before the heap is read.
constexpr uint32_t kSettleMs = 200;

} // namespace

const UnitTestSuite unit_test_callbacks[] = {
    {"test_test", run_minunit_test_test},
    {"rle_test", run_minunit_rle_test},
    {"pipe_test", run_minunit_pipe_test},
    {"json_helper_test", run_minunit_json_helper_test},
    {"setting_provider_test", run_minunit_setting_provider_test},
    {"state_test", run_minunit_state_test},
    {"tar_test", run_minunit_tar_test},
    {"device_name_test", run_minunit_device_name_test},
    {"storage_test", run_minunit_storage_test},
    {"rtc_test", run_minunit_rtc_test},
    {"datetime_test", run_minunit_datetime_test},
    {"misc_test", run_minunit_misc_test},
    {"rate_limiter_test", run_minunit_rate_limiter_test},
    {"crypto_test", run_minunit_crypto_test},
};
const size_t unit_test_callbacks_count = std::size(unit_test_callbacks);

const UnitTestSuite* unit_tests_find(const char* name) {
    for(const UnitTestSuite& suite : unit_test_callbacks) {
        if(std::strcmp(suite.name, name) == 0) {
            return &suite;
        }
    }
    return nullptr;
}

int unit_tests_run(const UnitTestSuite* suites, size_t count) {
    minunit_reset();
    const size_t heap_before = memmgr_get_free_heap();
    const uint32_t start = vexo_get_tick();

    // The count is checked before each suite: a failure in the third of the 14 keeps the other 11
    // from starting.
    for(size_t i = 0; i < count && minunit_fail == 0; i++) {
        suites[i].run();
    }

    // Read before the settling delay, so those 200 ms stay out of the printed time.
    const uint32_t end = vexo_get_tick();
    vexo_delay_ms(kSettleMs);
    const size_t heap_after = memmgr_get_free_heap();

    std::printf("Consumed: %lu ms\r\n", static_cast<unsigned long>(end - start));
    // Both values are unsigned: without this test, a heap that grew would print as a huge leak.
    if(heap_before > heap_after) {
        std::printf("Leaked: %lu\r\n", static_cast<unsigned long>(heap_before - heap_after));
    }
    std::printf("Status: ");
    std::printf(minunit_fail != 0 ? "\033[91mFAILED" : "\033[92mPASSED");
    std::printf("\033[0m\r\n");
    std::fflush(stdout);
    return minunit_fail;
}
