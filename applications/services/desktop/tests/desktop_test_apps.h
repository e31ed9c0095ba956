#pragma once

// The applications of the desktop's test tables and what they did, in order: "start <appid>
// <args or ->", "signal1 <appid>", "stop <appid>".

#include <atomic>
#include <string>
#include <vector>

namespace desktop_test {

std::vector<std::string> events();
void clear_events();
// Ends the application that takes no signals.
extern std::atomic<bool> g_deaf_may_end;
// While set, "slow" does not end after its signal.
extern std::atomic<bool> g_hold_slow_end;
// While set, a starting application takes no signals yet, as one still opening its records.
extern std::atomic<bool> g_hold_signal_handler;

} // namespace desktop_test
