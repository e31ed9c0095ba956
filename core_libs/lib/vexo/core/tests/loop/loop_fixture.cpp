/*
 * Holds the shared setup and checks of the loop tests: the record registry is created before any
 * test runs, scenarios get a loop of their own, and a misuse is judged by how a child process
 * exits.
 */
#include "loop_fixture.h"

#include <core/check.h>
#include <core/record.h>

#include <gtest/gtest.h>

namespace loop_test {
namespace {

class RecordEnvironment : public ::testing::Environment {
public:
    void SetUp() override { vexo_record_init(); }
};

// Runs during static initialization, ahead of the tests. GoogleTest takes ownership of the
// environment, so nothing deletes it here.
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new RecordEnvironment());
    return true;
}();

} // namespace

std::string with_loop(const std::function<std::string(VexoEventLoop*)>& scenario) {
    std::string result;
    runtime_test::run_in_thread(
        [&] {
            // Allocation, scenario and free stay on one thread, since a loop refuses calls from a
            // thread other than its owner.
            VexoEventLoop* loop = vexo_event_loop_alloc();
            result = scenario(loop);
            vexo_event_loop_free(loop);
            return 0;
        },
        "LoopOwner");
    return result;
}

void PrintTo(const Misuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

std::string misuse_name(const ::testing::TestParamInfo<Misuse>& info) {
    return info.param.name;
}

void expect_crash(const Misuse& misuse) {
    // The statement runs in a fresh run of this binary: the kernel's threads would not survive a
    // fork alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(misuse.statement(), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                misuse.message);
}

} // namespace loop_test
