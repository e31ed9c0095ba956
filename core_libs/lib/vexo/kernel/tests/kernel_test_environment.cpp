// Starts the kernel once before the tests of a binary run. Death tests re-execute the binary
// rather than fork it, because the kernel's threads are already running.

#include <kernel/kernel.h>

#include <gtest/gtest.h>

namespace {

class StartedKernel : public ::testing::Environment {
public:
    void SetUp() override {
        // Set here rather than at static initialisation, which may precede the flag's own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        kernel_start();
    }
};

const bool registered = (::testing::AddGlobalTestEnvironment(new StartedKernel), true);

} // namespace
