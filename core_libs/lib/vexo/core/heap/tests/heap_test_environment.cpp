// Death tests re-execute the binary rather than fork it: the kernel's interrupt dispatcher and
// the tests' own threads may already run. Set once the flags exist, not at static
// initialisation, when they may not be constructed yet.

#include <gtest/gtest.h>

namespace {

class ThreadsafeDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

} // namespace
