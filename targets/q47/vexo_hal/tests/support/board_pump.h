#pragma once

// The board's side of the wire in a test process: a board model on one end of a socketpair,
// served by a thread of its own as korvane-board's loop would serve it, and the firmware's wire
// on the other end. Tests reach the board's models only inside `with`, which holds the loop.
// One per process: the firmware's wire starts once.

#include "board_control.h"
#include "board_model.h"

#include "../../internal/wire.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

class BoardPump {
public:
    BoardPump() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        model_ = board_model_alloc();
        board_model_attach(model_, fds[0]);
        firmware_fd_ = fds[1];
    }

    ~BoardPump() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        board_model_free(model_);
    }

    BoardModel* model() { return model_; }

    // Starts serving and connects the firmware's wire; returns when the board answered its hello.
    bool start() {
        thread_ = std::thread([this] { loop(); });
        vexo_hal::wire::init_with_fd(firmware_fd_);
        return wait_for([] { return vexo_hal::wire::board_hellos() >= 1; });
    }

    // Runs `work` on the board's side between two turns of its loop.
    template <typename Work>
    auto with(Work work) {
        std::lock_guard lock(mutex_);
        return work(model_);
    }

    // Runs one control command line on the board's side; returns its reply.
    std::string control(BoardControl* table, const std::string& line) {
        return with([&](BoardModel*) {
            char* reply = board_control_handle_line(table, line.data(), line.size());
            std::string text = reply;
            std::free(reply);
            return text;
        });
    }

    // Polls `done` (which reads board state; it runs inside `with`) until it holds or 10 s passed.
    template <typename Done>
    bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!with([&](BoardModel*) { return done(); })) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    void loop() {
        while (!stop_.load()) {
            pollfd p{};
            int timeout = 2;
            {
                std::lock_guard lock(mutex_);
                p = {board_model_fd(model_), static_cast<short>(POLLIN | (board_model_wants_write(model_) ? POLLOUT : 0)), 0};
                const int due = board_model_next_timeout_ms(model_);
                timeout = due >= 0 && due < timeout ? due : timeout;
            }
            const int ready = poll(&p, 1, timeout);
            std::lock_guard lock(mutex_);
            if (ready == 1 && (p.revents & (POLLIN | POLLHUP))) {
                board_model_on_readable(model_);
            }
            if (board_model_wants_write(model_)) {
                board_model_on_writable(model_);
            }
            board_model_poll(model_);
        }
    }

    BoardModel* model_ = nullptr;
    int firmware_fd_ = -1;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
