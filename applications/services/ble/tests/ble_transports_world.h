#pragma once

// What the bridge's and the stream's tests share: the central as the model's control commands
// play it, and the web server's stand-in (bridge_http_server.py) on a loopback port of the
// test's, which the bridge finds through KORVANE_HTTP_PORT.

#include "korvane_paths.h"
#include "ble_world.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ble_test {

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

inline std::string to_hex(const std::string& text) {
    return to_hex(std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

inline bool fault(BleWorld& w, const char* name) {
    return w.command_ok(std::string(R"({"cmd":"ble_fault","fault":")") + name + R"("})");
}

// A free loopback port, named to the bridge before it first looks.
inline uint16_t claim_http_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    const uint16_t port = ntohs(address.sin_port);
    setenv("KORVANE_HTTP_PORT", std::to_string(port).c_str(), 1);
    return port;
}

// The server as a child process of the test's, ended by its pid.
class HttpServer {
public:
    HttpServer() : port_(claim_http_port()) {}
    ~HttpServer() { stop(); }

    // Starts it and waits until it accepts connections.
    bool start() {
        const std::string port = std::to_string(port_);
        const char* argv[] = {"python3", KORVANE_BRIDGE_SERVER, port.c_str(), nullptr};
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (up) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    uint16_t port_;
    pid_t pid_ = 0;
};

// The central: writes to "Uart Rx" and "Uart Cnt", collects what the device writes to "Uart Tx",
// "Uart Cnt" and "HM10 Tx".
class Central {
public:
    static constexpr size_t kChunk = 237;

    explicit Central(BleWorld& w) : w_(w) {}

    // Enables the radio and connects. The service drops a status frame that arrives while it is
    // still busy with the one before for 100 ms ("Packet lost!"), which a slow sanitizer build
    // can make happen: the steps are tried again then.
    bool connect() {
        Ble* ble = w_.ble.load();
        if (!w_.wait_status(BleServiceStatusReady) && !w_.last_published(BleServiceStatusAdvertising)) {
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!w_.firmware<bool>([&] { return ble_start(ble); })) {
                continue;
            }
            w_.command_ok(R"({"cmd":"ble_central","action":"disconnect"})");
            if (w_.command_ok(R"({"cmd":"ble_central","action":"connect"})") && w_.wait_status(BleServiceStatusConnected)) {
                return true;
            }
        }
        return false;
    }

    // Writes `bytes` to "Uart Rx" in chunks of at most 237 bytes (the model sends them one at a
    // time, each after the device took the one before).
    void write(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            write_characteristic("nordic_uart", 0, bytes.substr(at, kChunk));
            ++chunks_;
        }
    }
    size_t written_chunks() const { return chunks_; }

    bool write_session(const std::string& value) { return write_characteristic("nordic_uart", 2, value); }

    // Collects "Uart Tx" writes until `done` holds for their concatenation.
    bool receive(std::string* reply, const std::function<bool(const std::string&)>& done, int timeout_ms = 20000) {
        const bool ok = w_.world.wait_for([&] {
            poll();
            return done(received_);
        }, timeout_ms);
        *reply = received_;
        return ok;
    }

    // Waits until "Uart Cnt" announces `session` (0: any new value).
    bool wait_session(uint32_t session, int timeout_ms = 20000) {
        const size_t seen = sessions_.size();
        return w_.world.wait_for([&] {
            poll();
            for (size_t i = session == 0 ? seen : 0; i < sessions_.size(); ++i) {
                if (session == 0 || sessions_[i] == session) {
                    return true;
                }
            }
            return false;
        }, timeout_ms);
    }

    std::vector<uint32_t> sessions_seen() {
        poll();
        return sessions_;
    }
    std::vector<size_t> tx_sizes() const { return tx_sizes_; }

    // Forgets what arrived on "Uart Tx" (the sessions stay).
    void clear() {
        poll();
        received_.clear();
        tx_sizes_.clear();
        chunks_ = 0;
    }

    // "HM10 Tx" writes since the last call, as bytes.
    std::vector<std::string> hm10() {
        std::vector<std::string> out;
        for (const std::string& hex : w_.read_writes("hm10_uart", 1)) {
            out.push_back(from_hex(hex));
        }
        return out;
    }

private:
    bool write_characteristic(const char* service, int index, const std::string& value) {
        return w_.command_ok(std::string(R"({"cmd":"ble_write","service":")") + service + R"(","characteristic":)"
                             + std::to_string(index) + R"(,"data":")" + to_hex(value) + R"("})");
    }

    void poll() {
        for (const std::string& hex : w_.read_writes("nordic_uart", 1)) {
            received_ += from_hex(hex);
            tx_sizes_.push_back(hex.size() / 2);
        }
        for (const std::string& hex : w_.read_writes("nordic_uart", 2)) {
            const std::string value = from_hex(hex);
            uint32_t session = 0;
            for (size_t i = 0; i < value.size() && i < 4; ++i) {
                session |= static_cast<uint32_t>(static_cast<uint8_t>(value[i])) << (8 * i);
            }
            sessions_.push_back(session);
        }
    }

    BleWorld& w_;
    std::string received_;
    std::vector<size_t> tx_sizes_;
    std::vector<uint32_t> sessions_;
    size_t chunks_ = 0;
};

} // namespace ble_test
