// The framework's failure texts and counters, the suite hooks, and the runner's summary.

#include "../minunit.h"
#include "../unit_tests.h"
#include "runner_fixture.h"

#include <core/kernel.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using unit_tests_test::run_capturing;

// Set only by the statement after the failing check in fails_check, so it stays false as long as
// mu_check returns from the test.
bool g_after_failure = false;

// Each failing test sits on one line with its line number, so the texts can be compared whole.
// clang-format off
MU_TEST(fails_check) { mu_check(1 == 2); g_after_failure = true; } constexpr int kCheckLine = __LINE__;
MU_TEST(fails_assert) { mu_assert(false, "custom message"); } constexpr int kAssertLine = __LINE__;
MU_TEST(fails_int) { mu_assert_int_eq(3, 4); } constexpr int kIntLine = __LINE__;
// 1536 lies just one above the upper bound, which is itself still allowed.
MU_TEST(fails_between) { mu_assert_int_between(1465, 1535, 1536); } constexpr int kBetweenLine = __LINE__;
// A negative value also shows that the message prints it signed, as -1 and not as a huge number.
MU_TEST(fails_below) { mu_assert_int_between(1465, 1535, -1); } constexpr int kBelowLine = __LINE__;
// Both values are exact in binary, so their printed form has no rounding digits.
MU_TEST(fails_double) { mu_assert_double_eq(0.5, 0.25); } constexpr int kDoubleLine = __LINE__;
// The null result has to reach the message as a placeholder and must not be read as a string.
MU_TEST(fails_string) { mu_assert_string_eq("abc", nullptr); } constexpr int kStringLine = __LINE__;
MU_TEST(fails_fail) { mu_fail("gave up"); } constexpr int kFailLine = __LINE__;
// clang-format on

std::string where(const char* test, int line) {
    // The fixed start of a failure message: test name, then file and line on an indented second
    // line. The __FILE__ here matches the one in the messages because the failing tests are in the
    // same source file.
    return std::string(test) + " failed:\r\n\t" + __FILE__ + ":" + std::to_string(line) + ": ";
}

TEST(MinunitTest, FailureTextsAndTheirOutput) {
    const struct {
        const char* name;
        MinunitFunction test;
        std::string message;
    } cases[] = {
        {"fails_check", fails_check, where("fails_check", kCheckLine) + "1 == 2"},
        {"fails_assert", fails_assert, where("fails_assert", kAssertLine) + "custom message"},
        {"fails_int", fails_int, where("fails_int", kIntLine) + "3 expected but was 4"},
        {"fails_between", fails_between,
            where("fails_between", kBetweenLine) + "1536 was not between (inclusive) 1465 and 1535"},
        {"fails_below", fails_below, where("fails_below", kBelowLine) + "-1 was not between (inclusive) 1465 and 1535"},
        {"fails_double", fails_double, where("fails_double", kDoubleLine) + "0.5 expected but was 0.25"},
        {"fails_string", fails_string,
            where("fails_string", kStringLine) + "'abc' expected but was '<null pointer>'"},
        {"fails_fail", fails_fail, where("fails_fail", kFailLine) + "gave up"},
    };
    // The counters are reset for each case, so each is expected to end at exactly one run, one
    // assertion and one failure. That includes fails_fail, which compares nothing yet still counts
    // as an assertion.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = run_capturing([&] {
            minunit_reset();
            minunit_run_test(c.name, c.test);
        });
        // The whole output is compared: the name with "()", then the message between the escape
        // codes for red and for normal colour.
        EXPECT_EQ(output, std::string(c.name) + "()\r\n\033[0;31m" + c.message + "\r\n\033[0m");
        EXPECT_EQ(minunit_run, 1);
        EXPECT_EQ(minunit_assert, 1);
        EXPECT_EQ(minunit_fail, 1);
        EXPECT_FALSE(minunit_status);
    }
    EXPECT_FALSE(g_after_failure) << "a failing check must leave its test";
}

// Splits at "\r\n" and keeps whatever follows the last one, so the result has at least one
// element: "a\r\nb" gives "a" and "b", and "a\r\n" gives "a" and an empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for(size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Inputs for fails_mem, which takes no arguments: the test below fills the arrays and sets how
// many bytes are compared.
std::array<uint8_t, 200> g_expected_bytes;
std::array<uint8_t, 200> g_result_bytes;
size_t g_compared = 0;

MU_TEST(fails_mem) {
    mu_assert_mem_eq(g_expected_bytes.data(), g_result_bytes.data(), g_compared);
}

TEST(MinunitTest, MemoryFailureListsTheBytesWhileTheMessageHasRoom) {
    for(size_t i = 0; i < g_expected_bytes.size(); i++) {
        g_expected_bytes[i] = static_cast<uint8_t>(i);
        // Each byte equals its index in both arrays, except that the result has AB at index 5. The
        // expected rows can thus be read straight off the index.
        g_result_bytes[i] = static_cast<uint8_t>(i == 5 ? 0xAB : i);
    }

    g_compared = 13;
    run_capturing([] { minunit_run_test("fails_mem", fails_mem); });
    std::vector<std::string> lines = lines_of(minunit_last_message);
    ASSERT_GE(lines.size(), 3u);
    // Only the end of the line is compared, as it starts with the file and line of the check.
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::strlen("mem not equal")), "mem not equal");
    EXPECT_EQ(lines[2], "\tEXP  RES");
    // Three heading lines, then one row per byte, so byte i is at lines[3 + i]. The row for byte 5
    // has "!=" and the last one, byte 12, reads 0C.
    ASSERT_EQ(lines.size(), 3u + 13u);
    EXPECT_EQ(lines[3], "\t00 .. 00");
    EXPECT_EQ(lines[3 + 5], "\t05 != AB");
    EXPECT_EQ(lines.back(), "\t0C .. 0C");

    // 200 bytes do not fit: the list stops once the message is longer than 1004 characters.
    g_compared = g_result_bytes.size();
    run_capturing([] { minunit_run_test("fails_mem", fails_mem); });
    const size_t length = std::strlen(minunit_last_message);
    lines = lines_of(minunit_last_message);
    EXPECT_LT(lines.size() - 3, g_compared);
    EXPECT_GT(length, 1004u);
    // A row with its line break takes 11 characters. Taking the last one off must bring the
    // message back to 1004 or less, so the final length lies between 1005 and 1015: the list
    // stopped at the first row that crossed the limit. The next check leaves room for the
    // terminating zero.
    EXPECT_LE(length - std::strlen("\r\n\tXX .. XX"), 1004u);
    EXPECT_LT(length, MINUNIT_MESSAGE_SIZE);
}

// One character per event, in order: S for setup, D for teardown, 1 and 2 for the passing tests.
std::string g_trace;

void setup() {
    g_trace += "S";
}

void teardown() {
    g_trace += "D";
}

MU_TEST(passes_one) {
    g_trace += "1";
    mu_check(true);
}

MU_TEST(passes_two) {
    g_trace += "2";
    mu_check(true);
}

MU_TEST_SUITE(hooked_suite) {
    MU_SUITE_CONFIGURE(setup, teardown);
    MU_RUN_TEST(passes_one);
    MU_RUN_TEST(passes_two);
}

TEST(MinunitTest, SuiteHooksRunAroundEachTestUntilTheSuiteEnds) {
    g_trace.clear();
    const std::string output = run_capturing([] {
        minunit_reset();
        MU_RUN_SUITE(hooked_suite);
        // Run after the suite has ended, so it must add a bare "1" to the trace, with no S or D
        // around it.
        minunit_run_test("passes_one", passes_one);
    });
    EXPECT_EQ(g_trace, "S1DS2D1");
    // The suite's two tests and the single one after it; the counters are reset only once, so they
    // add up.
    EXPECT_EQ(minunit_run, 3);
    EXPECT_EQ(minunit_assert, 3);
    EXPECT_EQ(minunit_fail, 0);
    EXPECT_NE(output.find("passes_one()\r\n"), std::string::npos);
    EXPECT_NE(output.find("passes_two()\r\n"), std::string::npos);
}

MU_TEST(spins) {
    const uint32_t start = vexo_get_tick();
    // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 it gives 32. Each passing check in the loop gives the spinner a chance to
    // turn.
    while(vexo_get_tick() - start < 100) {
        mu_check(true);
        vexo_delay_ms(1);
    }
}

TEST(MinunitTest, SpinnerTurnsAtMostEveryTwentyTicks) {
    uint32_t elapsed = 0;
    const std::string output = run_capturing([&] {
        const uint32_t start = vexo_get_tick();
        minunit_run_test("spins", spins);
        // Measured around the whole run, so on a slow host the allowed number of frames grows
        // along with the time taken.
        elapsed = vexo_get_tick() - start;
    });
    std::string frames;
    // Each frame ends with the escape code that moves the cursor three columns back, and the
    // spinner's character is two places before that code. The step of 4 is the length of the code
    // itself.
    for(size_t at = 0; (at = output.find("\033[3D", at)) != std::string::npos; at += 4) {
        ASSERT_GE(at, 2u);
        frames += output[at - 2];
    }
    ASSERT_GE(frames.size(), 1u);
    // One frame may come at once and one more per full 20 ticks: 100 ticks allow at most 6.
    EXPECT_LE(frames.size(), elapsed / 20 + 1);
    // The frames follow each other in the order \ | / - wherever the previous run left off.
    const std::string cycle = "\\|/-\\|/-\\|/-";
    // Five frames cover a full turn and the step back to its start. The cycle is written out three
    // times, 12 characters, so five frames fit from any of the four starting points; without the
    // cut, a long run would outgrow the string and not be found.
    EXPECT_NE(cycle.find(frames.substr(0, std::min<size_t>(frames.size(), 5))), std::string::npos) << frames;
}

// Suites for the runner: one passes, one fails, one must never run, one keeps heap.
bool g_third_ran = false;
// Allocated in keeping_suite and owned by the test that runs it, which frees it after reading the
// runner's report.
VexoString* g_kept = nullptr;

MU_TEST(fails_in_suite) {
    mu_check(false);
}

// The result is the framework's failure counter, not a count of its own, so it is 0 only if
// nothing failed since the counter was last reset.
int passing_suite() {
    minunit_run_test("passes_one", passes_one);
    return minunit_fail;
}

int failing_suite() {
    minunit_run_test("fails_in_suite", fails_in_suite);
    return minunit_fail;
}

int never_suite() {
    g_third_ran = true;
    return minunit_fail;
}

// Fails no check; its only effect is an allocation that is still held when the runner takes stock.
int keeping_suite() {
    g_kept = vexo_string_alloc_printf("%s", "kept past the end of the run");
    return minunit_fail;
}

TEST(MinunitTest, RunnerStopsAfterTheFirstFailingSuite) {
    const UnitTestSuite suites[] = {
        {"passing", passing_suite}, {"failing", failing_suite}, {"never", never_suite}};
    // Starts at -1, so the expected 1 can only come from the runner's return value.
    int failed = -1;
    const std::string output = run_capturing([&] { failed = unit_tests_run(suites, 3); });
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(g_third_ran);
    EXPECT_NE(output.find("Consumed: "), std::string::npos);
    EXPECT_EQ(output.find("Leaked"), std::string::npos);
    const std::string status = "Status: \033[91mFAILED\033[0m\r\n";
    ASSERT_GE(output.size(), status.size());
    // The status must be the very last thing printed, hence the comparison with the end of the
    // output.
    EXPECT_EQ(output.substr(output.size() - status.size()), status);
}

TEST(MinunitTest, RunnerReportsPassedAndKeptHeap) {
    const UnitTestSuite passing[] = {{"passing", passing_suite}};
    std::string output = run_capturing([&] { unit_tests_run(passing, 1); });
    const std::string status = "Status: \033[92mPASSED\033[0m\r\n";
    ASSERT_GE(output.size(), status.size());
    EXPECT_EQ(output.substr(output.size() - status.size()), status);
    EXPECT_EQ(output.find("Leaked"), std::string::npos);

    const UnitTestSuite keeping[] = {{"keeping", keeping_suite}};
    output = run_capturing([&] { unit_tests_run(keeping, 1); });
    EXPECT_NE(output.find("Leaked: "), std::string::npos) << output;
    // Kept heap is reported but does not turn the run into a failure.
    EXPECT_NE(output.find("Status: \033[92mPASSED"), std::string::npos);
    // Must come after the run, or there would be no leak to report. The checks above are EXPECTs,
    // which do not leave the test, so this line is reached even when one fails.
    vexo_string_free(g_kept);
}

// The run stops at the first failing suite, so the order decides what a failure hides: the
// device's fixed order, of which a build may carry only some suites.
TEST(MinunitTest, SuitesFollowTheDeviceOrder) {
    const std::vector<std::string> order = {
        "test_test", "rle_test", "pipe_test", "json_helper_test", "setting_provider_test",
        "state_test", "tar_test", "device_name_test", "storage_test", "rtc_test",
        "datetime_test", "misc_test", "rate_limiter_test", "crypto_test"};
    // Starting below 0 lets the first suite be at index 0.
    std::ptrdiff_t previous = -1;
    for(size_t i = 0; i < unit_test_callbacks_count; i++) {
        const std::string name = unit_test_callbacks[i].name;
        const auto at = std::find(order.begin(), order.end(), name);
        ASSERT_NE(at, order.end()) << name << " has no place in the order";
        // Gaps are fine: test_test, tar_test, crypto_test gives 0, 6, 13. A pipe_test after
        // tar_test gives 2 after 6 and fails, and since the index must strictly grow, so does a
        // suite listed twice.
        EXPECT_GT(at - order.begin(), previous) << name << " runs out of order";
        previous = at - order.begin();
    }
}

} // namespace
