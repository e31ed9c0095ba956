#pragma once

/*
 * The on-device unit-test runner: the firmware's suites in their fixed order, and the run that
 * prints their progress, failures and a summary to the calling thread's standard output.
 *
 * The "unit_tests" command runs every suite through unit_tests_run; it is the only caller on the
 * device. A run takes seconds, uses threads and heap of its own and must not overlap another run
 * (the framework's counters are one per system). Thread context only.
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A suite: runs its tests and returns the framework's failure count. */
typedef struct {
    const char* name;
    int (*run)(void);
} UnitTestSuite;

/** Every suite of this build, in run order. */
extern const UnitTestSuite unit_test_callbacks[];
extern const size_t unit_test_callbacks_count;

/** The suite named `name`, or NULL. */
const UnitTestSuite* unit_tests_find(const char* name);

/** Zeroes the framework's counters, runs `count` suites from `suites` in order, stopping after
 * the first one with a failing test, and prints "Consumed", "Leaked" (heap missing after the run,
 * only when some is) and "Status". Returns the number of failed tests. Blocks for the run plus
 * 200 ms. */
int unit_tests_run(const UnitTestSuite* suites, size_t count);

#ifdef __cplusplus
}
#endif
