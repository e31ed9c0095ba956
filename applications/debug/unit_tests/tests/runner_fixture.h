#pragma once

// The running system the framework and runner tests need: the runtime initialised, the kernel
// started once per process, and a stand-in for "Init" that retires finished threads.

#include <functional>
#include <string>

namespace unit_tests_test {

// Runs `body` in a new thread and returns everything it wrote to its standard output.
std::string run_capturing(const std::function<void()>& body);

} // namespace unit_tests_test
