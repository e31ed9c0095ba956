#pragma once

// The far ends of the serial lines, in one process: the board's own model on a socketpair with a
// device that takes the serial kinds, records what the firmware sends and grants it credit only
// when a test says so. The kernel runs, so the serial control's thread and interrupts do too.

#include "../internal/gpio.h"
#include "../internal/wire.h"
#include "board_model.h"
#include "hal_test_environment.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_interrupt.h"
#include "vexo_hal_resources.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace serial_test {

struct FarEnd {
    std::string received;
    uint32_t credit_from_firmware = 0; // bytes the firmware still takes from us
    BoardWireSerialConfig config{};
    uint32_t configs = 0;
};

class SerialBoard {
public:
    static SerialBoard& get() {
        static SerialBoard board;
        return board;
    }

    BoardModel* model() { return model_; }
    FarEnd& port(uint8_t id) { return ports_[id]; }

    // Runs the board's side until `done` holds or 10 s passed.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pump(5);
        }
        return true;
    }

    // Runs the board's side for about `ms` milliseconds.
    void pump_for(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pump(2);
        }
    }

    void grant(uint8_t id, uint32_t bytes) {
        uint8_t out[16];
        board_model_send(model_, out, board_wire_encode_serial_credit(out, sizeof out, id, bytes));
        pump(0);
    }

    // Sends as the firmware's credit allows; false when it does not allow all of it.
    bool send(uint8_t id, const std::string& bytes) {
        if (bytes.size() > ports_[id].credit_from_firmware) {
            return false;
        }
        ports_[id].credit_from_firmware -= static_cast<uint32_t>(bytes.size());
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        board_model_send(model_, out, board_wire_encode_serial_data(
            out, sizeof out, id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        pump(0);
        return true;
    }

    void send_error(uint8_t id, uint8_t errors) {
        uint8_t out[16];
        board_model_send(model_, out, board_wire_encode_serial_error(out, sizeof out, id, errors));
        pump(0);
    }

    void drive(uint8_t port, uint8_t pin, uint8_t drive) {
        board_model_set_pin(model_, port, pin, drive);
        pump(0);
    }

private:
    SerialBoard() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds[0]);
        const BoardModelDevice device{"serial far ends", this, on_envelope, nullptr, nullptr, nullptr, nullptr, nullptr};
        const uint8_t kinds[] = {BoardWireKindSerialData, BoardWireKindSerialCredit, BoardWireKindSerialConfig};
        board_model_add_device(model_, &device, kinds, sizeof kinds);
        hal_test_start_kernel();
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal_clock_init();
        vexo_hal::gpio::attach_to_wire();
        vexo_hal::wire::init_with_fd(fds[1]);
        EXPECT_TRUE(pump_until([] { return vexo_hal::wire::board_hellos() == 1; }));
    }

    void pump(int timeout_ms) {
        pollfd p{board_model_fd(model_), static_cast<short>(POLLIN | (board_model_wants_write(model_) ? POLLOUT : 0)), 0};
        if (poll(&p, 1, timeout_ms) == 1) {
            if (p.revents & POLLIN) {
                EXPECT_TRUE(board_model_on_readable(model_));
            }
            if (p.revents & POLLOUT) {
                EXPECT_TRUE(board_model_on_writable(model_));
            }
        }
        if (board_model_wants_write(model_)) {
            board_model_on_writable(model_);
        }
    }

    static void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
        FarEnd& port = static_cast<SerialBoard*>(context)->ports_[envelope->unit];
        switch (envelope->kind) {
        case BoardWireKindSerialData:
            port.received.append(reinterpret_cast<const char*>(envelope->payload), envelope->length);
            break;
        case BoardWireKindSerialCredit: {
            uint32_t bytes = 0;
            board_wire_decode_serial_credit(envelope, &bytes);
            port.credit_from_firmware += bytes;
            break;
        }
        default:
            board_wire_decode_serial_config(envelope, &port.config);
            ++port.configs;
            break;
        }
    }

    BoardModel* model_ = nullptr;
    std::array<FarEnd, BoardWireSerialCount> ports_{};
};

// Runs `body` in a firmware thread while the board's side keeps being served; returns when the
// body has returned.
inline void in_firmware_thread(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    struct Job {
        const std::function<void()>* body;
        std::atomic<bool>* done;
    } job{&body, &done};
    VexoThread* thread = vexo_thread_alloc_ex("Worker", 16384, [](void* context) -> int32_t {
        auto* job = static_cast<Job*>(context);
        (*job->body)();
        job->done->store(true);
        return 0;
    }, &job);
    vexo_thread_start(thread);
    EXPECT_TRUE(SerialBoard::get().pump_until([&] { return done.load(); }, 30000));
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

} // namespace serial_test
