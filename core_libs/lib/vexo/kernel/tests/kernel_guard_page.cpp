// A task that runs off the end of its stack into the guard region ends the process with a
// report naming the task; other faults still reach the handler that was there before.

#include "kernel_test_support.h"

#include <sys/mman.h>

#include <csignal>

namespace {

// Far deeper than any task stack allows; volatile so the compiler cannot see the end.
volatile int g_depth_limit = 1 << 30;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depth_limit) return frame[0];
    // Not a tail call, so every level keeps its frame.
    return recurse(depth + 1) + frame[0];
}

void run_task_and_wait(const char* name, KernelTaskFunction body) {
    static KernelTaskStatic storage;
    KernelTask* task = kernel_task_create_static(&storage, name, 16, 1024, body, nullptr);
    kernel_task_wait_reaped(task);
}

TEST(KernelStackGuard, OverflowEndsTheProcessWithAReportNamingTheTask) {
    EXPECT_EXIT(run_task_and_wait("deep-recursion", [](void*) { recurse(0); }),
                ::testing::ExitedWithCode(134), "Stack overflow in task deep-recursion");
}

TEST(KernelStackGuard, InstalledHookGetsTheTask) {
    EXPECT_EXIT(
        {
            KernelHooks hooks{};
            hooks.stack_overflow_hook = [](KernelTask* task, const char* name) {
                const bool same = task != nullptr && kernel_task_get_name(task) == name;
                std::fprintf(stderr, "hook saw %s %s\n", name, same ? "with its task" : "without it");
                std::_Exit(7);
            };
            kernel_set_hooks(&hooks);
            run_task_and_wait("hooked-overflow", [](void*) { recurse(0); });
        },
        ::testing::ExitedWithCode(7), "hook saw hooked-overflow with its task");
}

TEST(KernelStackGuard, OtherFaultsGoToThePreviousHandler) {
    // A fault outside every guard region, here on a page that is mapped but inaccessible.
    EXPECT_EXIT(run_task_and_wait("null-write",
                                  [](void*) {
                                      void* page = mmap(nullptr, 4096, PROT_NONE,
                                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                                      *static_cast<volatile int*>(page) = 1;
                                  }),
                ::testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
