/*
 * Runs a chronyd process for as long as one object lives. The constructor writes a configuration
 * into a new folder, forks, and polls the server with NTP requests until it answers, the child
 * ends or a deadline passes; what went wrong is told in problem_. The folder and the child's pid
 * are what the destructor needs to undo this, process first, folder second.
 */
#include "chronyd.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kReadyWaitMs = 15000;

std::string find_chronyd() {
    for (const char* candidate : {"/usr/sbin/chronyd", "/sbin/chronyd", "/usr/bin/chronyd"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Port 0 in the bind makes the kernel choose a free port, which getsockname reads back; closing
// the socket frees it for chronyd.
int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// One client request (version 4, mode 3); true when a server answer comes within `wait_ms`.
bool answers(int port, int wait_ms) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    uint8_t request[48] = {0x23};
    request[40] = 0xEA;  // any transmit time that is not zero
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd waiting{fd, POLLIN, 0};
    bool answered = false;
    if (poll(&waiting, 1, wait_ms) == 1) {
        uint8_t answer[128];
        // The low three bits of the first byte are the mode, 4 for a server: 0x24 & 7 is 4.
        answered = recv(fd, answer, sizeof(answer), 0) >= 48 && (answer[0] & 7) == 4;
    }
    close(fd);
    return answered;
}

} // namespace

Chronyd::Chronyd() {
    const std::string program = find_chronyd();
    if (program.empty()) {
        problem_ = "chronyd is not installed (Debian package chrony, scripts/packages.txt)";
        return;
    }
    char pattern[] = "/tmp/chronyd_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        problem_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    port_ = free_udp_port();
    const std::string conf = folder_ + "/chrony.conf";
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the fork.
    std::ofstream(conf) << "port " << port_ << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                        << "cmdport 0\npidfile " << folder_ << "/chronyd.pid\ndriftfile " << folder_ << "/drift\n";
    const passwd* user = getpwuid(geteuid());
    const std::string name = user != nullptr ? user->pw_name : "root";
    const std::string log = folder_ + "/chronyd.log";

    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // -d keeps chronyd in the foreground, so pid_ stays the server's own pid and its messages
        // reach the log.
        execl(program.c_str(), "chronyd", "-x", "-d", "-u", name.c_str(), "-f", conf.c_str(), nullptr);
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(port_, 200)) {
            ready_ = true;
            return;
        }
        // A child that ended early is reaped here; with pid_ at -1 the destructor signals nothing.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
    std::ifstream stream(log);
    std::stringstream text;
    text << stream.rdbuf();
    problem_ = "chronyd did not answer on port " + std::to_string(port_) + ":\n" + text.str();
}

Chronyd::~Chronyd() {
    // kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::string Chronyd::url() const {
    return "udp://127.0.0.1:" + std::to_string(port_);
}
