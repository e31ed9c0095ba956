// Each scenario crashes a child process of this binary; its standard error must read as the
// golden text, with what differs from run to run (register values, backtrace frames, stack and
// heap figures) masked. VEXO_CRASH_GOLDEN_UPDATE=1 rewrites the golden files instead.

#include "korvane_paths.h"
#include "crash_scenarios.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kScenarioVariable = "VEXO_CRASH_SCENARIO";

// Runs only inside the child processes that the tests below start.
TEST(CrashScenario, DISABLED_Run) {
    const char* name = std::getenv(kScenarioVariable);
    ASSERT_NE(name, nullptr);
    crash_test::run_scenario(name);
    FAIL() << "no scenario " << name;
}

struct Outcome {
    int status = -1;
    std::string error_output;
    // What each write of the child to its standard error carried, one entry per write.
    std::vector<std::string> writes;
};

Outcome crash_child(const std::string& scenario) {
    // A packet socket keeps the child's writes apart, so the test sees how the report was cut.
    int pipe_fds[2];
    if(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pipe_fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);

    std::vector<std::string> environment{std::string(kScenarioVariable) + "=" + scenario, "CI=true"};
    for(char** entry = environ; *entry != nullptr; entry++) {
        if(std::strncmp(*entry, "CI=", 3) != 0) {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    for(std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=CrashScenario.DISABLED_Run";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};

    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    Outcome outcome;
    if(spawned != 0) {
        close(pipe_fds[0]);
        return outcome;
    }
    // Generous: a loaded machine, sanitizer builds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<char> buffer(65536);
    for(;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if(poll(&fd, 1, 100) > 0) {
            const ssize_t length = read(pipe_fds[0], buffer.data(), buffer.size());
            if(length <= 0) {
                break;
            }
            outcome.error_output.append(buffer.data(), static_cast<size_t>(length));
            outcome.writes.emplace_back(buffer.data(), static_cast<size_t>(length));
        }
        if(std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
    }
    close(pipe_fds[0]);
    waitpid(child, &outcome.status, 0);
    return outcome;
}

// Replaces the run of `digits` that follows `marker` in `line` with `mask`.
void mask_after(std::string& line, const std::string& marker, const char* digits, const char* mask) {
    const size_t at = line.find(marker);
    if(at == std::string::npos) {
        return;
    }
    const size_t begin = at + marker.size();
    const size_t end = line.find_first_not_of(digits, begin);
    if(end != begin) {
        line.replace(begin, (end == std::string::npos ? line.size() : end) - begin, mask);
    }
}

// Makes control bytes visible and masks what changes between runs: register values, backtrace
// frames, stack and heap figures.
std::string normalised(const std::string& text) {
    std::string visible;
    for(const char c : text) {
        if(c == '\r') {
            visible += "\\r";
        } else if(c == '\033') {
            visible += "\\e";
        } else {
            visible += c;
        }
    }
    std::istringstream lines(visible);
    std::string result;
    std::string line;
    bool in_frames = false;
    while(std::getline(lines, line)) {
        if(line.rfind("\t  #", 0) == 0) {
            if(!in_frames) {
                result += "\t  <frames>\n";
            }
            in_frames = true;
            continue;
        }
        in_frames = false;
        if(line.rfind("\t", 0) == 0) {
            mask_after(line, " : ", "0123456789abcdef", "<hex>");
            for(const char* figure : {"stack watermark: ", "heap total: ", "heap free: ", "heap watermark: "}) {
                mask_after(line, figure, "0123456789", "<n>");
            }
        }
        result += line;
        if(!lines.eof()) {
            result += "\n";
        }
    }
    return result;
}

std::string golden_path(const std::string& scenario) {
    return std::string(CRASH_GOLDEN_DIR) + "/" + scenario + ".txt";
}

class CrashReport : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashReport, ReadsAsTheGoldenText) {
    const std::string scenario = GetParam();
    const Outcome outcome = crash_child(scenario);
    ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.error_output;
    EXPECT_EQ(WEXITSTATUS(outcome.status), VEXO_CRASH_EXIT_STATUS);
    const std::string report = normalised(outcome.error_output);

    const char* update = std::getenv("VEXO_CRASH_GOLDEN_UPDATE");
    if(update != nullptr && std::string(update) == "1") {
        std::ofstream(golden_path(scenario), std::ios::binary) << report;
        GTEST_SKIP() << "golden text rewritten";
    }
    std::ifstream file(golden_path(scenario), std::ios::binary);
    ASSERT_TRUE(file.is_open()) << golden_path(scenario);
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(report, golden.str());
}

// Lines that another process writes to the same terminal meanwhile cannot land inside it.
TEST_P(CrashReport, IsWrittenInOnePiece) {
    const Outcome outcome = crash_child(GetParam());
    size_t reports = 0;
    for(const std::string& write : outcome.writes) {
        if(write.find("[CRASH]") == std::string::npos) {
            continue;
        }
        reports++;
        EXPECT_NE(write.find("System halted. Connect debugger for more info"), std::string::npos) << write;
    }
    EXPECT_EQ(reports, 1u) << outcome.error_output;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashReport,
    ::testing::Values("before_kernel", "thread", "interrupt", "segmentation_fault", "abort",
        "stack_overflow", "log_lock_held"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
