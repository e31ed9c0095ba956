#pragma once

// The applications of the loader's test tables and what they saw.

#include <atomic>
#include <mutex>
#include <string>

namespace loader_test {

struct ProbeRecord {
    std::mutex mutex;
    bool had_args = false;
    std::string args;
    // Results of loader_set_priority from the application's thread and from a thread it made.
    int own_priority_set = -1;
    int child_priority_set = -1;
    // Set while the application's loop takes signals: before that, a stop finds no handler.
    std::atomic<bool> takes_signals{false};
};

ProbeRecord& probe_record();
// Ends the application that takes no signals.
extern std::atomic<bool> g_deaf_may_end;

} // namespace loader_test
