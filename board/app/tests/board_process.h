#pragma once

// A korvane-board process with the build's firmware in a fresh board folder, as the README's run
// command starts it, for scenarios that need the whole board: its output captured in a file, its
// control socket reached directly (line by line, as any client may), and everything ended and
// removed afterwards.

#include "korvane_paths.h"

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace board_test {

using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or `limit` passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A connection to the control socket.
class ControlClient {
public:
    explicit ControlClient(const std::string& socket_path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ControlClient() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send_text(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next reply line, without its line end; "" when none came within `limit` or the board
    // closed the connection.
    std::string read_line(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return {};
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // True once the board closed this connection (within `limit`).
    bool closed_by_board(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[65536];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    return true;
                }
            }
        }
        return false;
    }

    std::string request(const std::string& json) {
        return send_text(json + "\n") ? read_line() : std::string();
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// A parsed reply.
struct Reply {
    explicit Reply(const std::string& text)
        : text(text), json(cJSON_Parse(text.c_str())) {}
    ~Reply() { cJSON_Delete(json); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    bool ok() const { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "ok")); }
    const cJSON* get(const char* object, const char* name) const {
        const cJSON* parent = object ? cJSON_GetObjectItemCaseSensitive(json, object) : json;
        return cJSON_GetObjectItemCaseSensitive(parent, name);
    }
    double number(const char* object, const char* name) const { return cJSON_GetNumberValue(get(object, name)); }
    std::string string(const char* object, const char* name) const {
        const char* value = cJSON_GetStringValue(get(object, name));
        return value ? value : "";
    }

    std::string text;
    cJSON* json;
};

class BoardProcess {
public:
    // `environment`: variables set for the board (and so for its firmware) on top of ours.
    explicit BoardProcess(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        char folder[] = "/tmp/korvane_board_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        root_ = folder;
        dir_ = root_ + "/board";
        output_ = root_ + "/board.out";
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            for (const auto& [name, value] : environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            setenv("CI", "true", 1);
            execl(KORVANE_BOARD, KORVANE_BOARD, "--dir", dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    ~BoardProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!root_.empty()) {
            std::system(("rm -rf '" + root_ + "'").c_str());
        }
    }

    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }
    std::string socket_path() const { return dir_ + "/control.sock"; }

    // Waits until the control socket answers.
    bool ready() {
        return eventually([&] { return !request("{\"cmd\":\"status\"}").empty(); });
    }

    // One request on a connection of its own; the reply line, "" when none came.
    std::string request(const std::string& json) {
        ControlClient client(socket_path());
        return client.connected() ? client.request(json) : std::string();
    }

    // Everything the board and its firmware wrote on standard output and error so far.
    std::string output() const {
        std::ifstream in(output_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The board's resident memory in KiB (0 when it is gone).
    long resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::strtol(line.c_str() + 6, nullptr, 10);
            }
        }
        return 0;
    }

private:
    std::string root_;
    std::string dir_;
    std::string output_;
    pid_t pid_ = -1;
};

} // namespace board_test
