#pragma once

// Runs a firmware image as a child process and reads its boot log from standard error.

#include <chrono>
#include <string>
#include <vector>

namespace startup_test {

struct Boot {
    std::string output; // everything the image wrote to standard error
    int exit_status;    // of a normal exit; -1 when it ended otherwise or had to be killed
};

// Starts `image` with `environment` added to ours, waits until `marker` shows in its output
// (without a marker: until it ends by itself), then sends SIGTERM and collects the rest. Gives
// up after `timeout`, killing the image.
Boot boot(const std::string& image, const std::vector<std::string>& environment, const std::string& marker,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct LogEntry {
    char level;      // 'E', 'W', 'I', 'D' or 'T'
    std::string tag;
    std::string text; // without the line end
};

// The log entries in `output`, in order. An entry's text runs to the next entry's header.
std::vector<LogEntry> log_entries(const std::string& output);

// "tag: text" of each entry whose tag is one of `tags`.
std::vector<std::string> lines_tagged(const std::vector<LogEntry>& entries, const std::vector<std::string>& tags);

} // namespace startup_test
