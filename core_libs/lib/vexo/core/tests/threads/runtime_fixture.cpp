#include "runtime_fixture.h"
#include "runtime_start.h"

#include <core/kernel.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace runtime_test {
namespace {

constexpr int kTestIrq = 7;

// Null until the environment's SetUp has run, so test bodies may use it but static initialisers
// may not.
VexoThread* g_init = nullptr;

int32_t run_function(void* context) {
    return (*static_cast<const std::function<int32_t()>*>(context))();
}

void isr_trampoline(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
}

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Death tests re-run this binary for each statement: with kernel threads running,
        // forking without an exec is not safe.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        g_init = start_runtime();
    }
};

// The initialiser runs before main, so the environment is known before RUN_ALL_TESTS. GoogleTest
// takes ownership of the object, hence no delete.
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment());
    return true;
}();

} // namespace

VexoThread* init_thread() {
    return g_init;
}

int32_t run_in_thread(const std::function<int32_t()>& body, const char* name) {
    VexoThread* thread =
        vexo_thread_alloc_ex(name, 16384, run_function, const_cast<std::function<int32_t()>*>(&body));
    vexo_thread_start(thread);
    // The order matters: the return code may be read only once the thread has stopped, and it must
    // be read before the record is freed.
    vexo_thread_join(thread);
    const int32_t result = vexo_thread_get_return_code(thread);
    vexo_thread_free(thread);
    return result;
}

void run_in_isr(const std::function<void()>& body) {
    kernel_isr_call(kTestIrq, isr_trampoline, const_cast<std::function<void()>*>(&body));
}

bool is_blocked(VexoThread* thread) {
    return kernel_task_get_state(static_cast<KernelTask*>(vexo_thread_get_id(thread))) ==
           KernelTaskStateBlocked;
}

bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        // The condition is tested before the deadline, so even a timeout of 0 checks it once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace runtime_test
