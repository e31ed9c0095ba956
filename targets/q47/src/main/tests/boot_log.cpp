/*
 * Starts an image with its standard error on a pipe, gathers what it writes and cuts the text into
 * log entries. One deadline covers reading up to the marker and draining after SIGTERM; the wait
 * for the exit may run a little past it. The child is reaped on each path after a successful
 * spawn, so a test leaves no process behind. The parsing functions work on the collected text
 * alone and need no running child.
 */
#include "boot_log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace startup_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there, waiting at most until `deadline`; false at end of file or deadline.
bool read_some(int fd, std::string& output, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is cut to whole milliseconds, so 0.9 ms counts as expired.
    if(left.count() <= 0) {
        return false;
    }
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    // An interrupted wait reports success with nothing added; the caller's loop comes back and the
    // remaining time is worked out afresh.
    if(ready < 0 && errno == EINTR) {
        return true;
    }
    if(ready <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    // poll also wakes when the writing end closes; read then gives 0, which is the end of file.
    if(got <= 0) {
        return false;
    }
    output.append(buffer, static_cast<size_t>(got));
    return true;
}

} // namespace

Boot boot(const std::string& image, const std::vector<std::string>& environment, const std::string& marker,
    std::chrono::milliseconds timeout) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the image; only the copy made on standard error
    // survives, as dup2 clears the flag there.
    if(pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {"pipe failed", -1};
    }
    std::vector<std::string> variables;
    for(char** variable = environ; *variable != nullptr; variable++) {
        variables.emplace_back(*variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for(std::string& variable : variables) {
        // The pointers lead into the strings of `variables`, which must not grow or change from
        // here until the spawn.
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = image;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, image.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the writing end has to go, or the pipe would never reach end of file after the
    // child ends.
    close(pipe_fds[1]);
    if(spawned != 0) {
        close(pipe_fds[0]);
        return {"spawn failed", -1};
    }

    Boot result{{}, -1};
    const Clock::time_point deadline = Clock::now() + timeout;
    bool open = true;
    // The whole output is searched each time, so a marker split between two reads is still found.
    while(open && (marker.empty() || result.output.find(marker) == std::string::npos)) {
        open = read_some(pipe_fds[0], result.output, deadline);
    }
    // Still open means the marker was seen; after end of file or the deadline no SIGTERM is sent.
    if(open) {
        kill(pid, SIGTERM);
        while(read_some(pipe_fds[0], result.output, deadline)) {
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    if(waitpid(pid, &status, WNOHANG) == 0) {
        // Still there after the deadline, or it closed its output without ending.
        const Clock::time_point grace = Clock::now() + std::chrono::seconds(2);
        // Waits to the deadline, but at least 2 seconds: output closed 5 s into a 20 s timeout
        // leaves 15 s, an expired deadline leaves 2 s.
        while(waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < std::max(deadline, grace)) {
            usleep(10000);
        }
        // Signal 0 only probes: a child reaped in the loop above is gone, so the probe fails and
        // its status is used below.
        if(kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<LogEntry> log_entries(const std::string& output) {
    // Matches a number, a colour code, level, tag and colour reset: in "12 \x1b[32m[I][Korvane]
    // \x1b[0m" the groups are "I" and "Korvane".
    static const std::regex header("\\d+ \x1b\\[[0-9;]*m\\[([EWIDT ])\\]\\[([^\\]]*)\\] \x1b\\[0m");
    std::vector<LogEntry> entries;
    for(std::sregex_iterator it(output.begin(), output.end(), header), end; it != end; ++it) {
        const auto next = std::next(it);
        const size_t from = static_cast<size_t>(it->position() + it->length());
        // With a 30-character header at 0 and the next header at 50, the text is characters 30 to
        // 49, less its line end. Inner line breaks stay, and output before the first header
        // belongs to no entry.
        const size_t to = next == end ? output.size() : static_cast<size_t>(next->position());
        std::string text = output.substr(from, to - from);
        if(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
            text.resize(text.size() - 2);
        }
        entries.push_back({(*it)[1].str()[0], (*it)[2].str(), text});
    }
    return entries;
}

// The result follows the log's order, not that of `tags`, so tests can compare sequences across
// several tags.
std::vector<std::string> lines_tagged(const std::vector<LogEntry>& entries, const std::vector<std::string>& tags) {
    std::vector<std::string> lines;
    for(const LogEntry& entry : entries) {
        if(std::find(tags.begin(), tags.end(), entry.tag) != tags.end()) {
            lines.push_back(entry.tag + ": " + entry.text);
        }
    }
    return lines;
}

} // namespace startup_test
