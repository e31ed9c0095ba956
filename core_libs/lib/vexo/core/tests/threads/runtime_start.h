#pragma once

// The runtime as start-up leaves it, for programs that bring it up without the firmware's own
// start-up (tests, benchmarks, helper programs): the log, the kernel started, and a thread
// standing in for "Init" that retires finished threads for ever.

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <kernel/kernel.h>

namespace runtime_test {

inline int32_t init_scrub_body(void*) {
    vexo_thread_scrub();
    return 0;
}

// Returns the stand-in for "Init". Call once per process, from its main thread.
inline VexoThread* start_runtime() {
    vexo_log_init();
    vexo_kernel_init();
    vexo_thread_scrub_init();
    VexoThread* init = vexo_thread_alloc_ex("Init", 4096, init_scrub_body, nullptr);
    vexo_thread_set_priority(init, VexoThreadPriorityHighest);
    vexo_thread_start(init);
    kernel_start();
    return init;
}

} // namespace runtime_test
