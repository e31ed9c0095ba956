// How long GET /api/version takes through the Bluetooth LE bridge, beside the same request over
// loopback HTTP, in one run against the running device (board and firmware of this build). The
// central is this program on the board's control socket: it writes the request to "Uart Rx" and
// reads "Uart Tx" until the whole answer is in. A bridge that waits out a poll or a lock shows as
// a thousand times the direct request; the target is a median at most 20 times it, and none of
// 200 bridged requests above 250 ms.

#include "korvane_paths.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t g_board = -1;
std::string g_folder;
uint16_t g_http_port = 0;
int g_http = -1;
int g_control = -1;

const std::string kRequest = "GET /api/version HTTP/1.1\r\nHost: device\r\n\r\n";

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

int connect_tcp(uint16_t port) {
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

int connect_unix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `done` holds for what arrived; false after 30 s or when the connection closed.
template <typename Done> bool read_until(int fd, std::string& received, Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while(!done(received)) {
        pollfd p = {fd, POLLIN, 0};
        if(Clock::now() > deadline || poll(&p, 1, 1000) < 0) return false;
        if(!(p.revents & POLLIN)) continue;
        char buffer[8192];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) return false;
        received.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// A whole HTTP answer (head and Content-Length bytes of body) at the start of `text`.
bool whole_answer(const std::string& text) {
    const size_t head = text.find("\r\n\r\n");
    if(head == std::string::npos) return false;
    const size_t at = text.find("Content-Length: ");
    if(at == std::string::npos || at > head) return false;
    return text.size() >= head + 4 + std::strtoul(text.c_str() + at + 16, nullptr, 10);
}

// One line on the control socket; its reply line.
std::string control(const std::string& request) {
    const std::string line = request + "\n";
    if(send(g_control, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
    std::string reply;
    if(!read_until(g_control, reply, [](const std::string& r) { return !r.empty() && r.back() == '\n'; })) return "";
    return reply;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for(unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// The "Uart Tx" writes since the last read, appended to `out`.
void read_tx(std::string& out) {
    const std::string reply = control(R"({"cmd":"ble_read","service":"nordic_uart","characteristic":1})");
    const size_t writes = reply.find("\"writes\":[");
    if(writes == std::string::npos) return;
    const size_t end = reply.find(']', writes);
    for(size_t at = reply.find('"', writes + 10); at < end; at = reply.find('"', reply.find('"', at + 1) + 1)) {
        const size_t close = reply.find('"', at + 1);
        for(size_t i = at + 1; i + 1 < close; i += 2) {
            out += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
        }
    }
}

bool bridged_request(std::string& answer) {
    answer.clear();
    if(control(R"({"cmd":"ble_write","service":"nordic_uart","characteristic":0,"data":")" + hex(kRequest) + "\"}")
           .find("\"ok\":true") == std::string::npos) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while(!whole_answer(answer)) {
        if(Clock::now() > deadline) return false;
        read_tx(answer);
    }
    return true;
}

// How many central writes the firmware has acknowledged, as the co-processor model counts them.
long acknowledged_writes() {
    const std::string reply = control(R"({"cmd":"ble_status"})");
    const size_t at = reply.find("\"acknowledged\":");
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + 15, nullptr, 10);
}

// The request's bytes written to "HM10 Rx", which nothing on the device reads, until the firmware's
// acknowledgement reaches the model: one frame each way over the co-processor link and the
// Bluetooth thread between them, without the bridge or the web server.
bool acknowledged_write(long& acknowledged) {
    if(control(R"({"cmd":"ble_write","service":"hm10_uart","characteristic":0,"data":")" + hex(kRequest) + "\"}")
           .find("\"ok\":true") == std::string::npos) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    long now = acknowledged;
    while(now <= acknowledged) {
        if(Clock::now() > deadline || (now = acknowledged_writes()) < 0) return false;
    }
    acknowledged = now;
    return true;
}

bool direct_request(std::string& answer) {
    answer.clear();
    if(send(g_http, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size())) {
        return false;
    }
    return read_until(g_http, answer, whole_answer);
}

void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

bool start_device() {
    char pattern[] = "/tmp/ble_bridge_benchmark_XXXXXX";
    if(mkdtemp(pattern) == nullptr) return false;
    g_folder = pattern;
    const std::string board_dir = g_folder + "/board";
    // A confirmed card, and Bluetooth LE enabled from the first boot on.
    write_file(board_dir + "/card/ext/apps_data/power_on/done.txt", "");
    write_file(board_dir + "/card/ext/apps_data/ble/settings.json", R"({"version":1,"values":{"enabled":true}})");
    const uint16_t cli_port = free_port();
    g_http_port = free_port();
    const std::string log = g_folder + "/board.log";
    g_board = fork();
    if(g_board == 0) {
        setenv("KORVANE_CLI_PORT", std::to_string(cli_port).c_str(), 1);
        setenv("KORVANE_HTTP_PORT", std::to_string(g_http_port).c_str(), 1);
        if(freopen(log.c_str(), "w", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr) _exit(127);
        execl(KORVANE_BOARD, KORVANE_BOARD, "--dir", board_dir.c_str(), "--firmware", KORVANE_FIRMWARE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while((g_http = connect_tcp(g_http_port)) < 0 || (g_control = connect_unix(board_dir + "/control.sock")) < 0) {
        if(g_http >= 0) close(g_http);
        g_http = -1;
        if(Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The central connects once the radio advertises; the first request may wait for the bridge.
    while(control(R"({"cmd":"ble_central","action":"connect"})").find("\"ok\":true") == std::string::npos) {
        if(Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string answer;
    return bridged_request(answer) && direct_request(answer);
}

void stop_device() {
    if(g_http >= 0) close(g_http);
    if(g_control >= 0) close(g_control);
    if(g_board > 0) {
        kill(g_board, SIGTERM);
        waitpid(g_board, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

void BM_VersionDirect(benchmark::State& state) {
    std::string answer;
    for(auto _ : state) {
        if(!direct_request(answer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
BENCHMARK(BM_VersionDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The link's share of a bridged request: a bridged request takes this, the web server's answer
// and one more frame to the model ("Uart Tx").
void BM_LinkRoundTrip(benchmark::State& state) {
    long acknowledged = acknowledged_writes();
    for(auto _ : state) {
        if(acknowledged < 0 || !acknowledged_write(acknowledged)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
}
BENCHMARK(BM_LinkRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// 200 requests a repetition; the slowest one is a counter of its own.
void BM_VersionThroughBridge(benchmark::State& state) {
    std::string answer;
    double slowest_ms = 0;
    for(auto _ : state) {
        const auto started = Clock::now();
        if(!bridged_request(answer)) {
            state.SkipWithError("no answer");
            break;
        }
        slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["slowest_ms"] = benchmark::Counter(slowest_ms, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_VersionThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if(!start_device()) {
        std::fprintf(stderr, "the device did not come up; its log is in %s\n", g_folder.c_str());
        if(g_board > 0) {
            kill(g_board, SIGTERM);
            waitpid(g_board, nullptr, 0);
        }
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_device();
    return 0;
}
