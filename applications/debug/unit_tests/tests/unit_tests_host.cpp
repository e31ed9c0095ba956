// Runs one of the firmware's suites on the host, as the "unit_tests" command runs them all on the
// device: `unit_tests_host <suite>`. Prints the runner's output on standard output and exits with
// 0 when the suite passed, 1 when a test failed and 2 for an unknown suite.

#include "../unit_tests.h"
#include "host_card.h"

#include <vexo.h>
#include <vexo_hal_bus.h>
#include <vexo_hal_cortex.h>
#include <vexo_hal_rtc.h>

#include <core/log.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr size_t kRunnerStackSize = 4096;

std::atomic<int> g_exit_status{1};

void write_stdout(const char* data, size_t size, void*) {
    while(size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if(written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

int32_t runner_body(void* context) {
    vexo_thread_set_stdout_callback(write_stdout, nullptr);
    const int failed = unit_tests_run(static_cast<const UnitTestSuite*>(context), 1);
    g_exit_status = failed == 0 ? 0 : 1;
    kernel_stop();
    return 0;
}

// Stands in for the firmware's "Init": brings up the clock the suites read and the storage
// service, starts the run, then retires the threads that end.
int32_t init_body(void* context) {
    vexo_hal_rtc_init();
    host_card_start_storage();
    VexoThread* runner = vexo_thread_alloc_ex("unit_tests", kRunnerStackSize, runner_body, context);
    vexo_thread_start(runner);
    vexo_background();
}

} // namespace

int main(int argc, char** argv) {
    const UnitTestSuite* suite = argc == 2 ? unit_tests_find(argv[1]) : nullptr;
    if(suite == nullptr) {
        std::fprintf(stderr, "usage: %s <suite>; suites:", argv[0]);
        for(size_t i = 0; i < unit_test_callbacks_count; i++) {
            std::fprintf(stderr, " %s", unit_test_callbacks[i].name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }

    vexo_init();
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    // Only the part of the hardware layer the suites use; without a board folder its backup
    // domain lasts as long as the process.
    vexo_hal_cortex_init_early();
    vexo_hal_bus_init_early();
    vexo_hal_rtc_init_early();
    host_card_prepare();
    VexoThread* init = vexo_thread_alloc_ex("Init", 4096, init_body, const_cast<UnitTestSuite*>(suite));
    vexo_thread_set_priority(init, VexoThreadPriorityInit);
    vexo_thread_start(init);
    vexo_run();
    host_card_cleanup();
    // Threads are still running: leave without running destructors under them.
    _exit(g_exit_status);
}
