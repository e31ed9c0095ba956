/*
 * Runs one firmware process at a time as a child of the board and remembers how it ended. A start
 * prepares environment and arguments, forks, and hands the caller the board's end of a fresh
 * socketpair. The process id kept in the launcher decides what each call may do: it is nonzero
 * from a start until the child has been waited for by a kill, a stop or a reap, and a new start is
 * refused until then. All three record the end the same way.
 */
#include "board_launcher.h"

#include "board_log.h"
#include "board_wire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct BoardLauncher {
    std::string firmware;
    std::vector<std::string> arguments;
    std::string board_dir;
    // 0 when no firmware runs. An ended child keeps its id here until it is waited for; the system
    // cannot reuse the id before that, so a kill cannot hit a stranger.
    pid_t pid = 0;
    uint32_t starts = 0;
    std::string last_exit;
    bool has_exited = false;
    // The signal that stopped the running firmware (its crash halt), 0 while it runs.
    int halt_signal = 0;
    std::string halt;
};

namespace {

std::string describe(int status) {
    char text[96];
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        std::snprintf(text, sizeof text, "exited with status %d%s", code,
            code == BOARD_WIRE_EXIT_SYSTEM_BOOTLOADER ? " (system bootloader)"
            : code == BOARD_WIRE_EXIT_BROKEN          ? " (board wire broken)"
                                                      : "");
    } else if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        std::snprintf(text, sizeof text, "ended by signal %d (SIG%s)", WTERMSIG(status), name ? name : "?");
    } else {
        std::snprintf(text, sizeof text, "ended with wait status 0x%x", status);
    }
    return text;
}

std::string describe_signal(int signal) {
    const char* name = sigabbrev_np(signal);
    char text[64];
    std::snprintf(text, sizeof text, "signal %d (SIG%s)", signal, name ? name : "?");
    return text;
}

void record_exit(BoardLauncher* launcher, int status, const char* why) {
    launcher->last_exit = describe(status);
    launcher->has_exited = true;
    launcher->halt_signal = 0;
    // The log line needs the id, so it is cleared last.
    board_log("%s%sfirmware (pid %d) %s", why ? why : "", why ? ": " : "", static_cast<int>(launcher->pid),
              launcher->last_exit.c_str());
    launcher->pid = 0;
}

void wait_for(BoardLauncher* launcher, const char* why) {
    int status = 0;
    // A signal the board handles can interrupt the wait with EINTR; giving up then would leave the
    // child uncollected.
    while (waitpid(launcher->pid, &status, 0) < 0 && errno == EINTR) {
    }
    record_exit(launcher, status, why);
}

// Everything the child needs is prepared before fork: only async-signal-safe calls follow it.
[[noreturn]] void run_child(const char* path, char* const* argv, char* const* envp, int wire, pid_t board) {
    // The signal mask survives fork and execve: a SIGTERM blocked in the board would stay blocked
    // in the firmware, and board_launcher_stop would have to wait out its timeout.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The board may have died between fork and prctl, too early for the death signal. The child
    // then has a new parent, whose id differs from the one taken before fork.
    if (getppid() != board) {
        _exit(127);
    }
    // The firmware gets its wire and the standard streams, nothing else the board holds: a
    // library's descriptor opened without close-on-exec (a window's display connection, an
    // audio device) would otherwise live on in every firmware it starts.
    if (wire > 3) {
        // With the wire at 7 this closes 3 to 6 and the next call closes 8 and up. With the wire
        // at 3 there is nothing between, and the range 3 to 2 would be invalid.
        close_range(3, static_cast<unsigned>(wire) - 1, 0);
    }
    close_range(static_cast<unsigned>(wire) + 1, ~0u, 0);
    // The socketpair is created close-on-exec; unless that is cleared here, execve closes the
    // wire.
    fcntl(wire, F_SETFD, 0);
    execve(path, argv, envp);
    const char message[] = "board: cannot run the firmware\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
}

} // namespace

extern "C" {

BoardLauncher* board_launcher_alloc(const char* firmware, const char* const* arguments, const char* board_dir) {
    auto* launcher = new BoardLauncher();
    launcher->firmware = firmware;
    for (const char* const* a = arguments; a != nullptr && *a != nullptr; ++a) {
        launcher->arguments.emplace_back(*a);
    }
    launcher->board_dir = board_dir;
    return launcher;
}

void board_launcher_free(BoardLauncher* launcher) {
    board_launcher_stop(launcher, 2000);
    delete launcher;
}

int board_launcher_start(BoardLauncher* launcher) {
    if (launcher->pid != 0) {
        return -1;
    }
    int wire[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wire) != 0) {
        board_log("cannot create the wire: %s", std::strerror(errno));
        return -1;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops wire variables the board itself inherited, so that the firmware finds just the
        // values added below. sizeof counts the terminating zero, which stands in for the "=": the
        // name and its "=" are compared, and a longer name with the same beginning is kept.
        if (std::strncmp(*e, BOARD_WIRE_FD_ENV "=", sizeof BOARD_WIRE_FD_ENV) != 0
            && std::strncmp(*e, BOARD_WIRE_DIR_ENV "=", sizeof BOARD_WIRE_DIR_ENV) != 0) {
            env_text.emplace_back(*e);
        }
    }
    env_text.push_back(std::string(BOARD_WIRE_FD_ENV "=") + std::to_string(wire[1]));
    env_text.push_back(std::string(BOARD_WIRE_DIR_ENV "=") + launcher->board_dir);
    std::vector<char*> envp;
    // Pointers are taken once env_text is complete, because a later push_back could move the
    // strings.
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{launcher->firmware.data()};
    for (std::string& a : launcher->arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t board = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        run_child(launcher->firmware.c_str(), argv.data(), envp.data(), wire[1], board);
    }
    // The child has its own copy. Were this one left open, reading wire[0] would not reach end of
    // file when the firmware ends.
    close(wire[1]);
    if (pid < 0) {
        board_log("cannot start the firmware: %s", std::strerror(errno));
        close(wire[0]);
        return -1;
    }
    launcher->pid = pid;
    launcher->halt_signal = 0;
    // Counts successful forks, so a firmware whose execve fails counts too.
    ++launcher->starts;
    board_log("firmware started (pid %d): %s", static_cast<int>(pid), launcher->firmware.c_str());
    return wire[0];
}

void board_launcher_kill(BoardLauncher* launcher, const char* why) {
    if (launcher->pid == 0) {
        return;
    }
    kill(launcher->pid, SIGKILL);
    wait_for(launcher, why);
}

void board_launcher_stop(BoardLauncher* launcher, uint32_t timeout_ms) {
    if (launcher->pid == 0) {
        return;
    }
    // A halted firmware does not act on SIGTERM until it continues, so it is normally the kill
    // after the timeout that ends it.
    kill(launcher->pid, SIGTERM);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(launcher->pid, &status, WNOHANG);
        if (done == launcher->pid) {
            record_exit(launcher, status, "stop");
            return;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s this gives 1000 - 800 = 200 ms.
        const int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (done < 0 || elapsed >= timeout_ms) {
            break;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    board_launcher_kill(launcher, "stop");
}

bool board_launcher_reap(BoardLauncher* launcher) {
    // Several changes may have come with one SIGCHLD: a halt, then the kill that ended it.
    while (launcher->pid != 0) {
        int status = 0;
        // 0 means no further change to report; the loop has then drained what came with the
        // signal.
        if (waitpid(launcher->pid, &status, WNOHANG | WUNTRACED | WCONTINUED) != launcher->pid) {
            return false;
        }
        if (WIFSTOPPED(status)) {
            // A crash halt under a terminal stops the process and waits for a debugger: it lives,
            // but runs nothing, and its port stays silent.
            launcher->halt_signal = WSTOPSIG(status);
            launcher->halt = describe_signal(launcher->halt_signal);
            board_log("firmware (pid %d) halted by %s", static_cast<int>(launcher->pid), launcher->halt.c_str());
        } else if (WIFCONTINUED(status)) {
            launcher->halt_signal = 0;
            board_log("firmware (pid %d) continues", static_cast<int>(launcher->pid));
        } else {
            record_exit(launcher, status, nullptr);
            return true;
        }
    }
    return false;
}

const char* board_launcher_halted(const BoardLauncher* launcher) {
    return launcher->pid != 0 && launcher->halt_signal != 0 ? launcher->halt.c_str() : nullptr;
}

bool board_launcher_running(const BoardLauncher* launcher) {
    return launcher->pid != 0;
}

pid_t board_launcher_pid(const BoardLauncher* launcher) {
    return launcher->pid;
}

uint32_t board_launcher_starts(const BoardLauncher* launcher) {
    return launcher->starts;
}

const char* board_launcher_last_exit(const BoardLauncher* launcher) {
    return launcher->has_exited ? launcher->last_exit.c_str() : nullptr;
}

} // extern "C"
