#pragma once

// The power service in a test process: the board's charger model (and, when asked, its Power
// Delivery source) on the other end of the board wire, the service in its own thread as the
// services table starts it, and a recorder of its events.

#include "power.h"

#include "log_capture.h"

#include "board_bq25798.h"
#include "board_control.h"
#include "board_i2c.h"
#include "board_pump.h"
#include "internal/gpio.h"
#include "pd_source.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_i2c.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_ucpd.h"

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PowerServiceRig {
public:
    struct Supply {
        std::atomic<int> offs{0};
        std::atomic<int> ons{0};
        std::atomic<int> cycles{0};
    };

    // `with_charger` false leaves the bus empty: the charger is absent.
    explicit PowerServiceRig(bool with_charger) {
        vexo_record_init();
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal_i2c_init_early();
        vexo_hal_nvm_init_early();
        vexo_hal::gpio::attach_to_wire();
        vexo_hal_ucpd_init_early();
        log_ = new LogCapture;
        pump_ = new BoardPump;
        control_ = board_control_alloc();
        i2c_ = board_i2c_alloc(pump_->model());
        if(with_charger) {
            const BoardPowerSupply supply{&supply_, [](void* s, bool on) { ++(on ? static_cast<Supply*>(s)->ons : static_cast<Supply*>(s)->offs); },
                [](void* s) { ++static_cast<Supply*>(s)->cycles; }};
            board_bq25798_alloc(pump_->model(), i2c_, control_, &supply);
        }
        source_ = board_pd_source_add_to_board(pump_->model(), control_, nullptr);
        pump_->start();
    }

    // Starts "PowerSrv" and subscribes to its events; true once the record exists.
    bool start_service() {
        VexoThread* thread = vexo_thread_alloc_ex("PowerSrv", 4096, power_srv_app, nullptr);
        vexo_thread_start(thread);
        if(!wait_for([] { return vexo_record_exists(POWER_RECORD); })) {
            return false;
        }
        power_ = static_cast<Power*>(vexo_record_open(POWER_RECORD));
        vexo_pubsub_subscribe(power_get_pubsub(power_), on_event, this);
        return true;
    }

    Power* power() { return power_; }
    LogCapture& log() { return *log_; }
    Supply& supply() { return supply_; }
    BoardPdSource* source() { return source_; }

    std::string command(const std::string& line) {
        return pump_->with([&](BoardModel*) {
            char* reply = board_control_handle_line(control_, line.data(), line.size());
            std::string text = reply;
            std::free(reply);
            return text;
        });
    }
    template <typename Work>
    auto on_board(Work work) {
        return pump_->with([&](BoardModel*) { return work(); });
    }

    std::vector<PowerEventType> take_events() {
        std::lock_guard guard(mutex_);
        std::vector<PowerEventType> out;
        out.swap(events_);
        return out;
    }
    bool saw(PowerEventType type) {
        std::lock_guard guard(mutex_);
        return std::find(events_.begin(), events_.end(), type) != events_.end();
    }

    // Polls `done` until it holds or `limit` passed (the service reads once a second).
    template <typename Done>
    static bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while(!done()) {
            if(std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<PowerServiceRig*>(context);
        std::lock_guard guard(self->mutex_);
        self->events_.push_back(static_cast<PowerEventType>(static_cast<const PowerEvent*>(message)->type));
    }

    LogCapture* log_ = nullptr;
    BoardPump* pump_ = nullptr;
    BoardControl* control_ = nullptr;
    BoardI2c* i2c_ = nullptr;
    BoardPdSource* source_ = nullptr;
    Supply supply_;
    Power* power_ = nullptr;
    std::mutex mutex_;
    std::vector<PowerEventType> events_;
};
