/*
 * Maps a scenario name to a captureless lambda that brings the process down in one particular way,
 * found by a linear strcmp search. Scenarios that need a task share a helper that starts the
 * kernel and then parks the calling thread; the others crash straight on the caller. An atomic
 * flag lets one task wait until another is stuck inside the log.
 */
#include "crash_scenarios.h"

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace crash_test {
namespace {

// Runs `body` as a kernel task called `name` and waits for ever: the body crashes.
[[noreturn]] void in_task(const char* name, KernelTaskFunction body, size_t stack = 16 * 1024) {
    kernel_start();
    // Static, so it outlives this frame, but a single object serves all calls: a process can use
    // this helper for one task.
    static KernelTaskStatic storage;
    kernel_task_create_static(&storage, name, 10, stack, body, nullptr);
    for(;;) {
        kernel_task_delay(1000);
    }
}

std::atomic<bool> logging_blocked{false};

void block_inside_handler(const uint8_t*, size_t, void*) {
    logging_blocked = true;
    // pause() returns after a handled signal, hence the loop.
    for(;;) {
        pause();
    }
}

// Deep enough recursion that a small stack runs into its guard page; volatile so the frames stay.
int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if(depth > 1000000) {
        return frame[0];
    }
    // Adding after the call rules out a tail call, so each level keeps its 512 bytes and an 8 KiB
    // stack is used up within 16 levels.
    return recurse(depth + 1) + frame[0];
}

// An address the compiler cannot see through.
volatile uintptr_t unmapped_address = 16;

struct Scenario {
    const char* name;
    void (*run)();
};

const Scenario kScenarios[] = {
    {"before_kernel", [] { vexo_check(std::getenv("HOME") == reinterpret_cast<char*>(1)); }},
    {"thread",
        [] { in_task("Worker", [](void*) { vexo_crash("Worker gave up"); }); }},
    {"interrupt",
        [] { kernel_isr_call(9, [](void*) { vexo_assert(kernel_in_isr() == false); }, nullptr); }},
    {"segmentation_fault",
        [] {
            in_task("Faulty", [](void*) {
                *reinterpret_cast<volatile int*>(unmapped_address) = 1;
            });
        }},
    {"abort", [] { in_task("Aborter", [](void*) { std::abort(); }); }},
    {"stack_overflow", [] { in_task("Deep", [](void*) { recurse(0); }, 8 * 1024); }},
    {"log_lock_held",
        [] {
            // Registered before Logger starts, so its line gets stuck in this callback.
            vexo_log_add_handler({block_inside_handler, nullptr});
            kernel_start();
            static KernelTaskStatic storage;
            kernel_task_create_static(&storage, "Logger", 10, 16 * 1024,
                [](void*) { vexo_log_print_format(VexoLogLevelError, "Logger", "stuck"); }, nullptr);
            in_task("Watcher", [](void*) {
                while(!logging_blocked) {
                    kernel_task_delay(1);
                }
                vexo_crash(nullptr);
            });
        }},
};

} // namespace

void run_scenario(const char* name) {
    vexo_log_init();
    for(const Scenario& scenario : kScenarios) {
        if(std::strcmp(scenario.name, name) == 0) {
            scenario.run();
        }
    }
}

} // namespace crash_test
