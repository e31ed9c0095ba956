/*
 * Boots the runtime once for the whole test program, then lets a test run code on a runtime thread
 * and collect what it prints. The caller and the thread share one Capture on the caller's stack,
 * which stays valid because run_capturing joins the thread before it returns.
 */
#include "runner_fixture.h"

#include <vexo.h>

#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

namespace unit_tests_test {
namespace {

constexpr size_t kStackSize = 16384;

int32_t init_body(void*) {
    vexo_background();
}

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        vexo_init();
        VexoThread* init = vexo_thread_alloc_ex("Init", 4096, init_body, nullptr);
        vexo_thread_start(init);
        kernel_start();
    }
};

// Runs during static initialisation, so the environment is registered before the tests start;
// gtest owns and deletes it.
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment());
    return true;
}();

struct Capture {
    const std::function<void()>* body;
    std::string output;
};

void append(const char* data, size_t size, void* context) {
    static_cast<Capture*>(context)->output.append(data, size);
}

int32_t capture_body(void* context) {
    auto* capture = static_cast<Capture*>(context);
    vexo_thread_set_stdout_callback(append, capture);
    (*capture->body)();
    // Sends output still held by the thread to append, since the caller copies the string after
    // the join.
    vexo_thread_stdout_flush();
    return 0;
}

} // namespace

std::string run_capturing(const std::function<void()>& body) {
    Capture capture{&body, {}};
    VexoThread* thread = vexo_thread_alloc_ex("unit_tests", kStackSize, capture_body, &capture);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    return capture.output;
}

} // namespace unit_tests_test
