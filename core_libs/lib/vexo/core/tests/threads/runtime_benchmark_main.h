#pragma once

// A benchmark program's main for code that runs on runtime threads: the runtime starts before any
// benchmark, and the program leaves without running destructors under threads that still run.

#include "runtime_start.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace runtime_test {

// `before_exit`, when given, runs once the benchmarks are done (removing what they left on the
// host, say), with their threads still running.
[[noreturn]] inline void run_benchmarks_on_runtime(int argc, char** argv, void (*before_exit)() = nullptr) {
    start_runtime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if(before_exit != nullptr) before_exit();
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace runtime_test
