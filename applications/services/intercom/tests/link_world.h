#pragma once

// A firmware and its board in one process: the link service on the hardware layer, over a
// socketpair, against the board's own co-processor model running on a thread of its own. Every
// scenario builds one world in a fresh process (the link's failures are final, as on the
// device), so the tests run each scenario through EXPECT_EXIT.

#include "intercom_private.h"

#include "board_model.h"
#include "board_serial.h"
#include "coprocessor.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>
#include <version.h>
#include <vexo_hal_bus.h>
#include <vexo_hal_clock.h>
#include <vexo_hal_resources.h>
#include <vexo_hal_serial_control.h>

#include <gtest/gtest.h>

#include "../../../../targets/q47/vexo_hal/internal/gpio.h"
#include "../../../../targets/q47/vexo_hal/internal/wire.h"
#include "../../../../targets/q47/vexo_hal/tests/hal_test_environment.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace link_test {

using Clock = std::chrono::steady_clock;

// The board's loop on its own thread; tests reach its objects only through `on_board`.
class BoardThread {
public:
    explicit BoardThread(int fd) {
        model_ = board_model_alloc();
        board_model_attach(model_, fd);
        serial_ = board_serial_alloc(model_);
        coprocessor_ = coprocessor_alloc(model_, serial_, version_get_githash(version_get()));
        thread_ = std::thread([this] { loop(); });
    }

    // Runs `job` on the board's thread and waits for it.
    void on_board(const std::function<void(BoardModel*, BoardSerial*, Coprocessor*)>& job) {
        std::atomic<bool> done{false};
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([&] {
                job(model_, serial_, coprocessor_);
                done = true;
            });
        }
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Runs `step` on the board's thread at every turn of its loop (nullptr: none).
    void every_turn(std::function<void(BoardModel*, BoardSerial*, Coprocessor*)> step) {
        std::lock_guard lock(mutex_);
        step_ = std::move(step);
    }

    CoprocessorStats stats() {
        CoprocessorStats stats{};
        on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) { stats = coprocessor_get_stats(cp); });
        return stats;
    }

private:
    void loop() {
        for (;;) {
            pollfd p{board_model_fd(model_),
                     static_cast<short>(POLLIN | (board_model_wants_write(model_) ? POLLOUT : 0)), 0};
            poll(&p, 1, 1);
            if ((p.revents & (POLLIN | POLLHUP)) && !board_model_on_readable(model_)) {
                return;
            }
            if (board_model_wants_write(model_)) {
                board_model_on_writable(model_);
            }
            board_model_poll(model_);
            std::vector<std::function<void()>> jobs;
            std::function<void(BoardModel*, BoardSerial*, Coprocessor*)> step;
            {
                std::lock_guard lock(mutex_);
                jobs.swap(jobs_);
                step = step_;
            }
            for (auto& job : jobs) {
                job();
            }
            if (step) {
                step(model_, serial_, coprocessor_);
            }
        }
    }

    BoardModel* model_;
    BoardSerial* serial_;
    Coprocessor* coprocessor_;
    std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
    std::function<void(BoardModel*, BoardSerial*, Coprocessor*)> step_;
    std::thread thread_;
};

inline int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Runs `body` in a firmware thread and waits for it.
inline void in_firmware(std::function<void()> body) {
    VexoThread* thread = vexo_thread_alloc_ex("Worker", 16384, run_function, &body);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// The firmware's kernel and hardware layer over a socketpair to a board on a thread of its own;
// `before_firmware` runs on the board's thread before the firmware's side is attached.
inline BoardThread* start_board_and_firmware(
    const std::function<void(BoardModel*, BoardSerial*, Coprocessor*)>& before_firmware) {
    setenv("CI", "true", 1);
    vexo_log_init();
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    (void)memmgr_get_total_heap();
    hal_test_start_kernel();
    vexo_hal_bus_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_clock_init();
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    auto* board = new BoardThread(fds[0]);
    board->on_board(before_firmware);
    vexo_hal::gpio::attach_to_wire();
    vexo_hal::wire::init_with_fd(fds[1]);
    in_firmware([] { vexo_hal_serial_control_init(); });
    // The board's terminal reads the log port: the firmware's log lines stay visible.
    board->on_board([](BoardModel*, BoardSerial* serial, Coprocessor*) {
        board_serial_grant(serial, BoardWireSerialUsart6, 1u << 30);
    });
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    return board;
}

// The main of a program whose tests share one world: the board's and the hardware layer's
// threads run to the end, so the process ends without the static destructors under them.
[[noreturn]] inline void run_all_tests_and_exit(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    _exit(result);
}

struct World {
    BoardThread* board = nullptr;
    std::atomic<Intercom*> link{nullptr};
    Clock::time_point link_started;

    // Board first (with `before_firmware` applied to its co-processor), then the firmware's
    // hardware layer and the link service.
    explicit World(const std::function<void(Coprocessor*)>& before_firmware = nullptr) {
        board = start_board_and_firmware([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
            if (before_firmware) {
                before_firmware(cp);
            }
        });
        link_started = Clock::now();
        VexoThread* service = vexo_thread_alloc_ex("IntercomSrv", 16384, [](void* context) -> int32_t {
            auto* world = static_cast<World*>(context);
            Intercom* link = intercom_alloc();
            world->link = link;
            intercom_run(link);
            return 0;
        }, this);
        vexo_thread_start(service);
        while (link.load() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    IntercomStatus status() {
        uint8_t value = IntercomStatusUnknown;
        vexo_state_get(intercom_get_state(link.load()), &value);
        return static_cast<IntercomStatus>(value);
    }

    // Waits until the status leaves Unknown or `timeout_ms` passed.
    IntercomStatus wait_status(IntercomStatus from, int timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status() == from && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status();
    }

    bool wait_for(const std::function<bool()>& condition, int timeout_ms = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// Frames on the input channel as markers: the link delivers every frame on one receive thread in
// order, so once a marker the board sent has arrived, every frame the board sent before it has
// been delivered as well. For scenarios in which nothing else uses the input channel.
class LinkMarkers {
public:
    void open(World& world) {
        in_firmware([&] {
            intercom_channel_open(world.link.load(), IntercomChannelIdInput,
                                  [](const void*, size_t, void* context) { ++*static_cast<std::atomic<int>*>(context); },
                                  &arrived_);
        });
    }

    // Sends a marker after what the board has sent so far and waits for it.
    bool flush(World& world) {
        const int before = arrived_.load();
        world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) {
            const uint8_t marker[] = {0xEE, 0, 0, 0};
            coprocessor_send(cp, 0, marker, sizeof marker);
        });
        return world.wait_for([&] { return arrived_.load() > before; });
    }

private:
    std::atomic<int> arrived_{0};
};

// Ends a scenario's process: 0 when every check held, else 1 after the reasons on stderr.
class Verdict {
public:
    void check(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            failed_ = true;
        }
    }
    [[noreturn]] void end() {
        std::fflush(nullptr);
        _exit(failed_ ? 1 : 0);
    }

private:
    bool failed_ = false;
};

} // namespace link_test
