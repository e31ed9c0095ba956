/*
 * Exercises the launcher against real processes, mostly bash scripts standing in for a firmware.
 * The tests start a child, watch it through its wire or by reaping in a loop, and compare the
 * recorded exit text, which shows which signal or status ended it. Waits are bounded at 10
 * seconds, so a child that misbehaves fails a test instead of hanging it.
 */
#include "board_launcher.h"

#include "board_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Waits (up to 10 s) for the firmware to end.
bool reaped(BoardLauncher* launcher) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (board_launcher_reap(launcher)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reads until end of file, which comes once the child's end of the wire is closed everywhere. The
// 10 seconds apply to each wait for data, not to the whole read.
std::string read_all(int fd) {
    std::string got;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(BoardLauncher, TheFirmwareGetsItsWireAndTheBoardFolder) {
    // bash takes the word after the script as $0, so "sh" fills that place and "arg1" becomes $1.
    // The script writes to the descriptor number found in its environment, which proves both the
    // variable and the inherited wire.
    const char* const arguments[] = {
        "-c", "printf '%s|%s' \"$1\" \"$" BOARD_WIRE_DIR_ENV "\" >&$" BOARD_WIRE_FD_ENV "; exit 3", "sh", "arg1",
        nullptr};
    BoardLauncher* launcher = board_launcher_alloc("/bin/bash", arguments, "/some/board");
    const int wire = board_launcher_start(launcher);
    ASSERT_GE(wire, 0);
    EXPECT_TRUE(board_launcher_running(launcher));
    EXPECT_GT(board_launcher_pid(launcher), 0);
    // Holds even if the script has already finished: the launcher counts it as running until it is
    // reaped, and nothing has reaped it yet.
    EXPECT_EQ(board_launcher_start(launcher), -1) << "one firmware at a time";
    EXPECT_EQ(read_all(wire), "arg1|/some/board") << "the wire ends when the firmware does";
    ASSERT_TRUE(reaped(launcher));
    EXPECT_STREQ(board_launcher_last_exit(launcher), "exited with status 3");
    EXPECT_FALSE(board_launcher_running(launcher));
    EXPECT_EQ(board_launcher_starts(launcher), 1u);
    close(wire);
    board_launcher_free(launcher);
}

TEST(BoardLauncher, KillEndsTheFirmwareAtOnceAndItStartsAgain) {
    // exec replaces bash with sleep under the same process id, so signals sent to the launcher's
    // child reach the sleep itself and leave no grandchild behind.
    const char* const arguments[] = {"-c", "exec sleep 30", nullptr};
    BoardLauncher* launcher = board_launcher_alloc("/bin/bash", arguments, "/b");
    EXPECT_EQ(board_launcher_last_exit(launcher), nullptr);
    int wire = board_launcher_start(launcher);
    const pid_t first = board_launcher_pid(launcher);
    board_launcher_kill(launcher, "reset");
    EXPECT_STREQ(board_launcher_last_exit(launcher), "ended by signal 9 (SIGKILL)");
    close(wire);
    wire = board_launcher_start(launcher);
    ASSERT_GE(wire, 0);
    EXPECT_NE(board_launcher_pid(launcher), first);
    EXPECT_EQ(board_launcher_starts(launcher), 2u);
    board_launcher_stop(launcher, 5000);
    // SIGTERM here shows that the polite request was enough; had the 5 seconds run out, the text
    // would name SIGKILL.
    EXPECT_STREQ(board_launcher_last_exit(launcher), "ended by signal 15 (SIGTERM)");
    close(wire);
    board_launcher_free(launcher);
}

// A crash halt under a terminal stops the firmware's process: it lives on but runs nothing,
// which the board must tell apart from a firmware that runs.
TEST(BoardLauncher, AStoppedFirmwareIsHaltedUntilItContinuesOrIsKilled) {
    const char* const arguments[] = {"-c", "kill -STOP $$; exec sleep 30", nullptr};
    BoardLauncher* launcher = board_launcher_alloc("/bin/bash", arguments, "/b");
    const int wire = board_launcher_start(launcher);
    ASSERT_GE(wire, 0);
    const auto noticed = [&](bool halted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The result is ignored because reap returns true for an ended firmware, not for a
            // halt or a continuation.
            board_launcher_reap(launcher);
            if ((board_launcher_halted(launcher) != nullptr) == halted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(noticed(true));
    EXPECT_STREQ(board_launcher_halted(launcher), "signal 19 (SIGSTOP)");
    EXPECT_TRUE(board_launcher_running(launcher)) << "the process is still there";

    kill(board_launcher_pid(launcher), SIGCONT);
    EXPECT_TRUE(noticed(false));
    kill(board_launcher_pid(launcher), SIGSTOP);
    ASSERT_TRUE(noticed(true));
    // SIGKILL ends a stopped process without a SIGCONT first, so the wait inside the kill returns.
    board_launcher_kill(launcher, "reset");
    EXPECT_EQ(board_launcher_halted(launcher), nullptr);
    EXPECT_STREQ(board_launcher_last_exit(launcher), "ended by signal 9 (SIGKILL)");
    close(wire);
    board_launcher_free(launcher);
}

TEST(BoardLauncher, AFirmwareThatCannotRunEndsWithStatus127) {
    BoardLauncher* launcher = board_launcher_alloc("/nonexistent/korvane", nullptr, "/b");
    const int wire = board_launcher_start(launcher);
    // The fork succeeds and yields a wire; the failed execve shows up later, as the child's exit
    // status.
    ASSERT_GE(wire, 0);
    ASSERT_TRUE(reaped(launcher));
    EXPECT_STREQ(board_launcher_last_exit(launcher), "exited with status 127");
    close(wire);
    board_launcher_free(launcher);
}

} // namespace
