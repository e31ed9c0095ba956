#pragma once

// What every in-process test of the hardware layer needs first: the log (which also routes
// faults into the crash report) writing to standard error, and crashes that exit instead of
// waiting for a debugger.

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>

class HalTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("CI", "true", 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        vexo_log_init();
        vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    }
};

// The running system for tests whose drivers use threads and kernel objects: the kernel
// started, the record registry, and a stand-in for "Init" that retires finished threads.
inline void hal_test_start_kernel() {
    vexo_kernel_init();
    vexo_record_init();
    vexo_thread_scrub_init();
    VexoThread* init = vexo_thread_alloc_ex("Init", 4096, [](void*) -> int32_t {
        vexo_thread_scrub();
        return 0;
    }, nullptr);
    vexo_thread_set_priority(init, VexoThreadPriorityHighest);
    vexo_thread_start(init);
    kernel_start();
}
