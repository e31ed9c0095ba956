#pragma once

// What every in-process test of the hardware layer needs first: the log (which also routes
// faults into the crash report) writing to standard error, and crashes that exit instead of
// waiting for a debugger.

#include <core/log.h>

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
