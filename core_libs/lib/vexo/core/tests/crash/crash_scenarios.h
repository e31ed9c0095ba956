#pragma once

// The situations a crash report is checked in. Each one crashes the process it runs in.

namespace crash_test {

// Runs the scenario called `name`; returns only for an unknown name.
void run_scenario(const char* name);

} // namespace crash_test
