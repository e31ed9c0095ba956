#pragma once

/*
 * The on-device tests' assertion framework.
 *
 * A test is a function without arguments or result; each check counts one evaluated check and,
 * when it fails, records a failure text and leaves the test at once (the macros `return`). The
 * suite runs its tests with MU_RUN_TEST, which announces each by name, counts it and prints its
 * failure in red. A suite may set a setup and a teardown that run around each of its tests.
 *
 * Output goes to the calling thread's standard output (a command's connection). The state is one
 * per system and not locked: one thread runs tests at a time.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Size of the failure text with its NUL. */
#define MINUNIT_MESSAGE_SIZE 1024u

/** Tests run, checks evaluated, tests failed, since the counters were last zeroed. */
extern int minunit_run;
extern int minunit_assert;
extern int minunit_fail;
/** Set by a failing check; the current test has failed. */
extern bool minunit_status;
/** The last failure text. */
extern char minunit_last_message[MINUNIT_MESSAGE_SIZE];

typedef void (*MinunitFunction)(void);

/** Zeroes the four counters above. */
void minunit_reset(void);

/** Runs `test` as one test named `name` (see above). */
void minunit_run_test(const char* name, MinunitFunction test);
/** Sets the setup and teardown of the running suite (either may be NULL). */
void minunit_suite_configure(MinunitFunction setup, MinunitFunction teardown);
/** Clears them when the suite ends. */
void minunit_suite_end(void);

/** Turns the spinner one step, at most once every 20 ticks. */
void minunit_print_progress(void);
/** Prints `text` in red and a line end. */
void minunit_print_fail(const char* text);
/** Prints the formatted text in yellow and a line end. */
void minunit_printf_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* The checks behind the macros: each counts itself and returns whether it held; a failing one
 * writes the failure text (`test` is the test's name) and sets minunit_status. */
bool minunit_check(bool holds, const char* test, const char* file, int line, const char* message);
bool minunit_check_int_eq(int expected, int result, const char* test, const char* file, int line);
bool minunit_check_int_between(int lower, int upper, int result, const char* test, const char* file, int line);
bool minunit_check_double_eq(double expected, double result, const char* test, const char* file, int line);
/** NULL equals only NULL and shows as "<null pointer>". */
bool minunit_check_string_eq(const char* expected, const char* result, const char* test, const char* file, int line);
bool minunit_check_mem_eq(
    const void* expected, const void* result, size_t size, const char* test, const char* file, int line);

#define MU_TEST(name) static void name(void)
#define MU_TEST_SUITE(name) static void name(void)
#define MU_SUITE_CONFIGURE(setup, teardown) minunit_suite_configure(setup, teardown)
#define MU_RUN_TEST(test) minunit_run_test(#test, test)
#define MU_RUN_SUITE(suite) \
    do {                    \
        suite();            \
        minunit_suite_end(); \
    } while(0)
/** A suite function's result: the tests failed so far. */
#define MU_EXIT_CODE minunit_fail

#define MINUNIT_LEAVE_UNLESS(check) \
    do {                            \
        if(!(check)) return;        \
    } while(0)

/** Fails with the condition's text. */
#define mu_check(condition) \
    MINUNIT_LEAVE_UNLESS(minunit_check(!!(condition), __func__, __FILE__, __LINE__, #condition))
/** Fails with `message`. */
#define mu_assert(condition, message) \
    MINUNIT_LEAVE_UNLESS(minunit_check(!!(condition), __func__, __FILE__, __LINE__, message))
#define mu_fail(message) MINUNIT_LEAVE_UNLESS(minunit_check(false, __func__, __FILE__, __LINE__, message))
#define mu_assert_int_eq(expected, result) \
    MINUNIT_LEAVE_UNLESS(minunit_check_int_eq((int)(expected), (int)(result), __func__, __FILE__, __LINE__))
/** `result` in lower..upper, both included. */
#define mu_assert_int_between(lower, upper, result) \
    MINUNIT_LEAVE_UNLESS(                           \
        minunit_check_int_between((int)(lower), (int)(upper), (int)(result), __func__, __FILE__, __LINE__))
#define mu_assert_double_eq(expected, result) \
    MINUNIT_LEAVE_UNLESS(                     \
        minunit_check_double_eq((double)(expected), (double)(result), __func__, __FILE__, __LINE__))
#define mu_assert_string_eq(expected, result) \
    MINUNIT_LEAVE_UNLESS(minunit_check_string_eq((expected), (result), __func__, __FILE__, __LINE__))
#define mu_assert_mem_eq(expected, result, size) \
    MINUNIT_LEAVE_UNLESS(minunit_check_mem_eq((expected), (result), (size), __func__, __FILE__, __LINE__))

#ifdef __cplusplus
}
#endif
