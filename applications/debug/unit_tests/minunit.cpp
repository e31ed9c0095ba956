/*
 * Runs tests one at a time, counts their checks and prints the text of a failure. A check ends in
 * passed() or failed(): the first turns the spinner, the second formats the shared message and
 * raises minunit_status, which minunit_run_test reads once the test has returned. Because a test
 * has no result of its own, that flag is the sole link between a failed check and the failure
 * count. Setup and teardown are kept in one global slot, so a suite sets them before its tests and
 * they must be cleared before the next suite.
 */
#include "minunit.h"

#include <core/kernel.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int minunit_run = 0;
int minunit_assert = 0;
int minunit_fail = 0;
bool minunit_status = false;
char minunit_last_message[MINUNIT_MESSAGE_SIZE];

namespace {

// An absolute tolerance, not scaled to the size of the compared values.
constexpr double kEpsilon = 1e-12;
// Enough digits to show a difference of kEpsilon.
constexpr int kSignificantFigures = 13;
constexpr uint32_t kSpinnerPeriodTicks = 20;
// A byte line is 10 characters; the list stops before it could overflow the message.
constexpr size_t kMemListLimit = 1004;
constexpr char kSpinner[] = {'\\', '|', '/', '-'};

struct Suite {
    MinunitFunction setup = nullptr;
    MinunitFunction teardown = nullptr;
};

struct Spinner {
    uint32_t last_tick = 0;
    uint32_t counter = 0;
};

// One slot for the whole system: configuring a suite replaces the hooks of the one before.
Suite g_suite;
Spinner g_spinner;

bool passed() {
    minunit_assert++;
    minunit_print_progress();
    return true;
}

// The attribute lets the compiler check the arguments against the format. The result is false in
// every case, so a check can return it directly and its macro leaves the test.
__attribute__((format(printf, 1, 2))) bool failed(const char* format, ...) {
    minunit_assert++;
    va_list args;
    va_start(args, format);
    // Cuts a text that is too long and still ends it with a NUL.
    std::vsnprintf(minunit_last_message, sizeof(minunit_last_message), format, args);
    va_end(args);
    minunit_status = true;
    return false;
}

} // namespace

// Leaves the hooks, the spinner and the last message as they are.
void minunit_reset(void) {
    minunit_run = 0;
    minunit_assert = 0;
    minunit_fail = 0;
    minunit_status = false;
}

void minunit_run_test(const char* name, MinunitFunction test) {
    if(g_suite.setup != nullptr) {
        g_suite.setup();
    }
    minunit_status = false;
    std::printf("%s()\r\n", name);
    test();
    minunit_run++;
    // A test stops at its first failed check, so it adds at most one to the failures and has one
    // message to print.
    if(minunit_status) {
        minunit_fail++;
        minunit_print_fail(minunit_last_message);
        minunit_status = false;
    }
    std::fflush(stdout);
    if(g_suite.teardown != nullptr) {
        g_suite.teardown();
    }
}

void minunit_suite_configure(MinunitFunction setup, MinunitFunction teardown) {
    g_suite = {setup, teardown};
}

void minunit_suite_end(void) {
    // Without this, a suite that configures no hooks would run those of the suite before it.
    g_suite = {};
}

void minunit_print_progress(void) {
    const uint32_t now = vexo_get_tick();
    // The unsigned difference stays right when the tick counter wraps: from 4294967290 to 14 it
    // gives 20, and the spinner turns.
    if(now - g_spinner.last_tick < kSpinnerPeriodTicks) {
        return;
    }
    g_spinner.last_tick = now;
    // Prints three characters, then moves the cursor three to the left, so that the next output
    // overwrites them.
    std::printf("[%c]\033[3D", kSpinner[g_spinner.counter++ % sizeof(kSpinner)]);
    std::fflush(stdout);
}

void minunit_print_fail(const char* text) {
    // The colour is reset after the line end, so later output is not red.
    std::printf("\033[0;31m%s\r\n\033[0m", text);
}

void minunit_printf_warning(const char* format, ...) {
    char text[MINUNIT_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::printf("\033[0;33m%s\r\n\033[0m", text);
}

bool minunit_check(bool holds, const char* test, const char* file, int line, const char* message) {
    if(holds) {
        return passed();
    }
    return failed("%s failed:\r\n\t%s:%d: %s", test, file, line, message);
}

bool minunit_check_int_eq(int expected, int result, const char* test, const char* file, int line) {
    if(expected == result) {
        return passed();
    }
    return failed("%s failed:\r\n\t%s:%d: %d expected but was %d", test, file, line, expected, result);
}

bool minunit_check_int_between(int lower, int upper, int result, const char* test, const char* file, int line) {
    if(result >= lower && result <= upper) {
        return passed();
    }
    return failed("%s failed:\r\n\t%s:%d: %d was not between (inclusive) %d and %d", test, file, line, result, lower,
        upper);
}

bool minunit_check_double_eq(double expected, double result, const char* test, const char* file, int line) {
    // A NaN on either side fails, since a comparison with NaN is false.
    if(std::fabs(expected - result) <= kEpsilon) {
        return passed();
    }
    return failed("%s failed:\r\n\t%s:%d: %.*g expected but was %.*g", test, file, line, kSignificantFigures,
        expected, kSignificantFigures, result);
}

bool minunit_check_string_eq(const char* expected, const char* result, const char* test, const char* file, int line) {
    // strcmp must not be given a null pointer, so with a null on either side the pointers
    // themselves are compared.
    const bool equal = (expected == nullptr || result == nullptr) ? expected == result
                                                                   : std::strcmp(expected, result) == 0;
    if(equal) {
        return passed();
    }
    return failed("%s failed:\r\n\t%s:%d: '%s' expected but was '%s'", test, file, line,
        expected != nullptr ? expected : "<null pointer>", result != nullptr ? result : "<null pointer>");
}

bool minunit_check_mem_eq(
    const void* expected, const void* result, size_t size, const char* test, const char* file, int line) {
    if(std::memcmp(expected, result, size) == 0) {
        return passed();
    }
    // The result is dropped here because the byte list is still to be appended to the message that
    // failed() has just written.
    failed("%s failed:\r\n\t%s:%d: mem not equal\r\n\tEXP  RES", test, file, line);
    const auto* e = static_cast<const uint8_t*>(expected);
    const auto* r = static_cast<const uint8_t*>(result);
    for(size_t i = 0; i < size; i++) {
        const size_t length = std::strlen(minunit_last_message);
        // The length is measured anew for each byte: after a heading of 80 characters, lines start
        // at 80, 90 and so on up to 1000, which makes 93 bytes shown.
        if(length > kMemListLimit) {
            break;
        }
        std::snprintf(minunit_last_message + length, sizeof(minunit_last_message) - length, "\r\n\t%02X %s %02X", e[i],
            e[i] == r[i] ? ".." : "!=", r[i]);
    }
    return false;
}
