// How long one command's answer takes over the command line on loopback: the running device
// (board and firmware of this build) on a free port, a client that sends "echo" and waits for the
// prompt that follows the answer.

#include "korvane_paths.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Runs the board as a child process in a temporary folder, connects to its command line over TCP
// and times round trips on that single connection. main() starts the device before the benchmarks
// and stops it afterwards, also when the start failed halfway. The globals carry the child, its
// folder and the connection between those steps. Each answer is read up to its prompt, so the next
// round begins with nothing left over.
pid_t g_board = -1;
std::string g_folder;
int g_connection = -1;

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back which
// one. The socket is closed so that the board can bind that port itself.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until what arrived ends with `end`; false after 30 s or when the connection closed.
bool read_until(int fd, const std::string& end) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An answer may arrive in several pieces, so the comparison is made on the tail of everything
    // received so far.
    while(received.size() < end.size() || received.compare(received.size() - end.size(), end.size(), end) != 0) {
        pollfd p = {fd, POLLIN, 0};
        // Each poll lasts at most a second, so the deadline is checked again even when nothing
        // arrives.
        if(std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0) return false;
        if(!(p.revents & POLLIN)) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) return false;
        received.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool start_device() {
    char pattern[] = "/tmp/cli_answer_benchmark_XXXXXX";
    if(mkdtemp(pattern) == nullptr) return false;
    g_folder = pattern;
    const uint16_t port = free_port();
    const std::string board_dir = g_folder + "/board";
    const std::string log = g_folder + "/board.log";
    g_board = fork();
    if(g_board == 0) {
        setenv("KORVANE_CLI_PORT", std::to_string(port).c_str(), 1);
        // The child's output goes to the log, which keeps it out of the benchmark's report. _exit
        // leaves without running the exit handlers copied from the parent.
        if(freopen(log.c_str(), "w", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr) _exit(127);
        execl(KORVANE_BOARD, KORVANE_BOARD, "--dir", board_dir.c_str(), "--firmware", KORVANE_FIRMWARE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The board needs time before it listens, so refused connections are retried every 100 ms for
    // up to a minute.
    while((g_connection = connect_to(port)) < 0) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Consumes the first prompt; left unread, it would be mixed into the first timed answer.
    return read_until(g_connection, "\r\n>: ");
}

void stop_device() {
    if(g_connection >= 0) close(g_connection);
    if(g_board > 0) {
        kill(g_board, SIGTERM);
        // Waits for the board to end before the folder it works in is deleted.
        waitpid(g_board, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

void BM_OneCommandAnswer(benchmark::State& state) {
    const std::string command = "echo x\r";
    for(auto _ : state) {
        // MSG_NOSIGNAL turns a closed connection into a failed send instead of a signal that would
        // end the benchmark. The expected text includes the answer's own line "x", so a prompt
        // alone does not count as an answer.
        if(send(g_connection, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size()) ||
           !read_until(g_connection, "\r\nx\r\n\r\n>: ")) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
// Real time is what counts, as the work is done in the board's process and this one mostly waits.
BENCHMARK(BM_OneCommandAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if(!start_device()) {
        stop_device();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_device();
    return 0;
}
