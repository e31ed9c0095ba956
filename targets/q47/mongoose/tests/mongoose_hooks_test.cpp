// The clock, random bytes and log outlet, each against what it stands on: the kernel's tick
// (started just before its wrap), a recording generator, and a log handler.

#include <mongoose_glue.h>

#include "../mongoose_glue_private.h"

#include <runtime_fixture.h>

#include <core/kernel.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tick starts 1.5 s before its 32-bit wrap.
constexpr uint32_t kTickStart = 0xFFFFFFFFu - 1500u;
// An initialiser at namespace scope runs before the test runner starts the tests, so the tick is
// already set when the first of them uses the kernel. The value exists to make the call happen.
const bool g_tick_set = [] {
    kernel_set_tick_start(kTickStart);
    return true;
}();

std::mutex g_mutex;
std::vector<uint32_t> g_random_calls;
std::string g_log;

void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// Empties the log as it reads it, so one call can discard old text and the next return just what
// was written in between.
std::string take_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string taken;
    taken.swap(g_log);
    return taken;
}

} // namespace

// The hardware generator, recording: the real one stops the system on a length of 0.
extern "C" void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_random_calls.push_back(len);
    // Each position gets its own value, so a shifted or short fill shows up in the comparison.
    for(uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
}

namespace {

TEST(MongooseHooksTest, MillisKeepsRisingAcrossTheTicksWrap) {
    ASSERT_TRUE(g_tick_set);
    runtime_test::init_thread();
    const uint64_t before = mg_millis();
    // The tick began at kTickStart, so a smaller value means that it has already passed zero and
    // the wrap can no longer be observed.
    ASSERT_GE(before, kTickStart) << "the tick wrapped before the test ran";
    // Having started near the top of the range, the tick can be in the lower half only after
    // wrapping.
    ASSERT_TRUE(runtime_test::wait_until([] { return vexo_get_tick() < 0x80000000u; }, 20000));
    const uint64_t after = mg_millis();
    EXPECT_GT(after, before);
    // Past the wrap the raw tick is small again; reaching 2^32 shows that the carry was added.
    EXPECT_GE(after, uint64_t{1} << 32);
    EXPECT_GE(mg_millis(), after);
}

TEST(MongooseHooksTest, MillisNeverGoesBackForATickReadAMomentEarlier) {
    struct Case {
        uint64_t last;
        uint32_t tick;
        uint64_t expected;
    };
    // From 0xFFFFFFF0 to tick 5 is 21 steps forward, so the result carries to 2^32 + 5. The next
    // case is the same distance backwards, a tick read just before the wrap but handled after it,
    // and must stay put. The first case is a large forward step from 0, which a plain signed
    // 32-bit difference would take for a step back.
    const Case cases[] = {
        {0, 0xF0000000u, 0xF0000000u},
        {100, 150, 150},
        {0xFFFFFFF0u, 5, (uint64_t{1} << 32) + 5},
        {(uint64_t{1} << 32) + 5, 0xFFFFFFF0u, (uint64_t{1} << 32) + 5},
        {(uint64_t{3} << 32) + 500, 499, (uint64_t{3} << 32) + 500},
        {(uint64_t{3} << 32) + 500, 501, (uint64_t{3} << 32) + 501},
    };
    for(const Case& c : cases) {
        std::atomic<uint64_t> last{c.last};
        EXPECT_EQ(mongoose_glue::extend_tick(last, c.tick), c.expected) << c.last << " " << c.tick;
        // The stored value has to move along with the result, because the next call measures from
        // it.
        EXPECT_EQ(last.load(), c.expected);
    }
}

TEST(MongooseHooksTest, RandomFillsFromTheGeneratorAndAsksNothingForZeroBytes) {
    uint8_t buffer[8] = {};
    EXPECT_TRUE(mg_random(buffer, 5));
    EXPECT_TRUE(mg_random(buffer + 5, 0));
    std::lock_guard<std::mutex> lock(g_mutex);
    // The list is never cleared, so it holds each request made in this process; another test that
    // draws random bytes earlier would add to it. The request for 0 bytes must leave no entry.
    EXPECT_EQ(g_random_calls, std::vector<uint32_t>{5});
    const uint8_t expected[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0);
}

TEST(MongooseHooksTest, LogPrefixAndLineAreWrittenPastTheSystemsLevel) {
    runtime_test::init_thread();
    vexo_log_add_handler({capture_log, nullptr});
    struct Case {
        int level;
        const char* colour_and_letter;
    };
    const Case cases[] = {
        {0, "\033[0m[ ]"},
        {MG_LL_ERROR, "\033[0;31m[E]"},
        {MG_LL_INFO, "\033[0;32m[I]"},
        {MG_LL_DEBUG, "\033[0;34m[D]"},
        {MG_LL_VERBOSE, "\033[0;35m[T]"},
    };
    // Info is the system's level in normal use, Debug with the boot record's debug flag.
    for(VexoLogLevel system_level : {VexoLogLevelInfo, VexoLogLevelDebug}) {
        vexo_log_set_level(system_level);
        for(const Case& c : cases) {
            SCOPED_TRACE(c.level);
            // Drops whatever was logged before this case, so the line read back is its own.
            take_log();
            runtime_test::run_in_thread([&] {
                // The file name is passed but must not show up in the expected line, which carries
                // just the function and line number.
                mg_log_prefix(c.level, "some/file.c", 123, "serve_dir");
                mg_log("%s %d", "sent", 42);
                return 0;
            });
            const std::string expected = std::string(c.colour_and_letter) + "[Mongoose] \033[0mserve_dir:123 sent 42\r\n";
            const std::string line = take_log();
            // The tick at the front varies from run to run, so it is checked for digits alone and
            // cut off before the exact comparison. `[^]*` also matches the line end, which a dot
            // would not.
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+ [^]*"))) << line;
            ASSERT_NE(line.find(' '), std::string::npos);
            EXPECT_EQ(line.substr(line.find(' ') + 1), expected);
        }
    }

    // Only the libraries' own level filters: errors pass a system set to errors only, debug lines
    // stay out of a system set to debug.
    mg_init_early();
    EXPECT_EQ(mg_log_level, MG_LL_INFO);
    struct Filter {
        VexoLogLevel system_level;
        int level;
        bool written;
    };
    const Filter filters[] = {
        {VexoLogLevelError, MG_LL_ERROR, true},
        {VexoLogLevelError, MG_LL_INFO, true},
        {VexoLogLevelDebug, MG_LL_DEBUG, false},
        {VexoLogLevelTrace, MG_LL_VERBOSE, false},
    };
    for(const Filter& f : filters) {
        SCOPED_TRACE(f.level);
        vexo_log_set_level(f.system_level);
        take_log();
        runtime_test::run_in_thread([&] {
            // The doubled parentheses are needed: the macro pastes its second argument, brackets
            // included, straight after `mg_log`.
            MG_LOG(f.level, ("level %d", f.level));
            return 0;
        });
        EXPECT_EQ(take_log().find("level ") != std::string::npos, f.written);
    }
    // The level and the handler belong to the whole process, so both are put back for later tests.
    vexo_log_set_level(VexoLogLevelInfo);
    vexo_log_remove_handler({capture_log, nullptr});
}

} // namespace
