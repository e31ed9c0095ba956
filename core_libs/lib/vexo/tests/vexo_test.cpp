// Runtime start: the order main relies on (threads made before vexo_run run once it is called,
// finished threads are retired by vexo_background) and the calls it refuses.

#include <vexo.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<bool> g_ran_before_run{false};
std::atomic<bool> g_kernel_started{false};
int g_record_data = 0;

int32_t background_body(void*) {
    vexo_background();
}

int32_t worker_body(void*) {
    return 42;
}

// Stands in for "Init": a thread that ends is retired only by vexo_background, so its join
// returns only if the scrub loop runs.
int32_t starter_body(void*) {
    g_ran_before_run = !g_kernel_started.load();
    VexoThread* background = vexo_thread_alloc_ex("Background", 4096, background_body, nullptr);
    vexo_thread_start(background);

    VexoThread* worker = vexo_thread_alloc_ex("Worker", 4096, worker_body, nullptr);
    vexo_thread_start(worker);
    vexo_thread_join(worker);
    const int32_t result = vexo_thread_get_return_code(worker);
    vexo_thread_free(worker);

    vexo_record_create("start_test", &g_record_data);
    kernel_stop();
    return result;
}

TEST(VexoTest, ThreadsStartedBeforeRunRunOnceTheKernelStarts) {
    vexo_init();
    EXPECT_EQ(vexo_log_get_level(), VexoLogLevelInfo);
    VexoThread* starter = vexo_thread_alloc_ex("Starter", 4096, starter_body, nullptr);
    vexo_thread_start(starter);
    g_kernel_started = true;
    vexo_run(); // returns once the starter stops the kernel

    EXPECT_FALSE(g_ran_before_run.load());
    EXPECT_TRUE(vexo_record_exists("start_test"));
}

void init_in_interrupt() {
    kernel_isr_call(3, [](void*) { vexo_init(); }, nullptr);
}

void init_after_start() {
    kernel_start();
    vexo_init();
}

void run_twice() {
    vexo_init();
    kernel_start();
    vexo_run();
}

TEST(VexoDeathTest, RefusedOutsideTheResetContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(init_in_interrupt(), testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    EXPECT_EXIT(init_after_start(), testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    EXPECT_EXIT(run_twice(), testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
