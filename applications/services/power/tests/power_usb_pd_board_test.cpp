// The sink on the hardware layer's port against the board's Power Delivery source, in one
// process: the test plays korvane-board on the other end of a socketpair with the board's own
// source model, and serves the sink's queue as the power service's loop would.

#include "power_usb_pd.h"
#include "power_usb_pd_private.h"

#include "log_capture.h"
#include "runtime_fixture.h"

#include "../internal/wire.h"
#include "board_model.h"
#include "pd_source.h"
#include "vexo_hal_ucpd.h"

#include <core/message_queue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<uint32_t, uint32_t>;
using Reports = std::vector<Report>;

class Rig {
public:
    Rig() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds[0]);
        source_ = board_pd_source_add_to_board(model_, nullptr, nullptr);
        vexo_hal_ucpd_init_early();
        vexo_hal::wire::init_with_fd(fds[1]);
        EXPECT_TRUE(until([] { return vexo_hal::wire::board_hellos() == 1; }));
        pd_ = power_usb_pd_alloc(power_usb_pd_phy_hardware(), on_report, this, &queue_);
    }

    // Runs the board's side and the sink's queue until `done` holds or 10 s passed.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(!done()) {
            if(std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if(pd_ != nullptr) {
                while(vexo_message_queue_get_count(queue_) > 0) {
                    power_usb_pd_msg_handler(queue_, pd_);
                }
            }
            pollfd p{board_model_fd(model_), static_cast<short>(POLLIN | (board_model_wants_write(model_) ? POLLOUT : 0)),
                0};
            if(poll(&p, 1, 2) == 1) {
                if(p.revents & POLLIN) {
                    EXPECT_TRUE(board_model_on_readable(model_));
                }
                if(p.revents & POLLOUT) {
                    EXPECT_TRUE(board_model_on_writable(model_));
                }
            }
            board_model_poll(model_);
        }
        return true;
    }
    bool reported(const Report& report) {
        return until([&] { return !reports_.empty() && reports_.back() == report; });
    }
    BoardPdSourceStatus status() {
        BoardPdSourceStatus out{};
        board_pd_source_get_status(source_, &out);
        return out;
    }
    void set_objects(const char* text) {
        BoardPdSourceObject objects[BOARD_PD_SOURCE_MAX_OBJECTS];
        size_t count = 0;
        ASSERT_TRUE(board_pd_source_parse_objects(text, objects, &count));
        ASSERT_TRUE(board_pd_source_set_objects(source_, objects, count));
    }
    Reports take_reports() {
        Reports out;
        out.swap(reports_);
        return out;
    }

    BoardPdSource* source_ = nullptr;
    PowerUsbPd* pd_ = nullptr;

private:
    static void on_report(uint32_t mv, uint32_t ma, void* context) {
        static_cast<Rig*>(context)->reports_.emplace_back(mv, ma);
    }

    BoardModel* model_ = nullptr;
    VexoMessageQueue* queue_ = nullptr;
    Reports reports_;
};

void negotiation_road() {
    LogCapture log;
    // The port's interrupts keep pointing at the sink, so the rig lives as long as the process.
    static Rig& rig = *new Rig;
    rig.set_objects("fixed:5000:3000,fixed:9000:2000,pps:3300:11000:3000");
    ASSERT_TRUE(board_pd_source_attach(rig.source_, 1, 3000));

    // Start: the Type-C current first, then the 5 V contract once the source has offered.
    power_usb_pd_start(rig.pd_);
    EXPECT_TRUE(rig.until([&] { return rig.status().contract_voltage == 5000; }));
    EXPECT_TRUE(rig.reported({5000, 3000}));
    EXPECT_EQ(rig.status().last_position, 1);
    EXPECT_EQ(rig.status().sink_line, 1);

    // The power service's follow-up: 9 V.
    rig.take_reports();
    power_usb_pd_request_power(rig.pd_, 9000, 0);
    EXPECT_TRUE(rig.reported({9000, 2000}));
    EXPECT_EQ(rig.status().contract_voltage, 9000u);
    EXPECT_EQ(rig.status().contract_current, 2000u);

    // A programmable 7 V, kept alive by repeating the request.
    power_usb_pd_request_power(rig.pd_, 7000, 0);
    EXPECT_TRUE(rig.reported({7000, 3000}));
    EXPECT_EQ(rig.status().last_position, 3);
    const uint32_t requests = rig.status().requests;
    rig.take_reports();
    power_usb_pd_on_keep_alive_timer(rig.pd_);
    EXPECT_TRUE(rig.until([&] { return rig.status().requests == requests + 1; }));
    EXPECT_TRUE(rig.until([&] { return rig.status().contract_voltage == 7000; }));
    EXPECT_EQ(rig.take_reports(), Reports{});

    // Two hard resets: each time the source recovers, offers again and 5 V is agreed again.
    for(int round = 0; round < 2; round++) {
        const uint32_t asked = rig.status().requests;
        rig.take_reports();
        board_pd_source_hard_reset(rig.source_);
        EXPECT_TRUE(rig.until([&] { return rig.status().requests == asked + 1; })) << round;
        EXPECT_TRUE(rig.reported({5000, 3000})) << round;
        EXPECT_EQ(rig.status().contract_voltage, 5000u) << round;
        EXPECT_EQ(rig.status().last_position, 1) << round;
    }
    // The third: the sink stops listening and lives on the Type-C current.
    rig.take_reports();
    const uint32_t offers = rig.status().capabilities_sent;
    board_pd_source_hard_reset(rig.source_);
    EXPECT_TRUE(rig.until([&] { return rig.status().sink_line == 0; }));
    EXPECT_TRUE(rig.reported({5000, 3000}));
    EXPECT_TRUE(log.contains("Fallback to passive mode"));
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOARD_PD_SOURCE_RECOVER_MS + 300);
    rig.until([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_EQ(rig.status().capabilities_sent, offers);

    // A legacy source with the 1.5 A advertisement: its current, and never a request.
    const uint32_t before = rig.status().requests;
    board_pd_source_detach(rig.source_);
    EXPECT_TRUE(rig.reported({5000, 500}));
    rig.set_objects("");
    ASSERT_TRUE(board_pd_source_attach(rig.source_, 2, 1500));
    EXPECT_TRUE(rig.reported({5000, 1500}));
    EXPECT_TRUE(rig.until([&] { return rig.status().sink_line == 2; }));
    EXPECT_EQ(rig.status().requests, before);
    EXPECT_EQ(rig.status().refusals, 0u);
}

// One process holds one port, so the whole road runs as one scenario.
TEST(PowerUsbPdBoardTest, NegotiationKeepAliveHardResetsAndALegacySource) {
    runtime_test::run_in_thread([] {
        negotiation_road();
        return 0;
    });
}

} // namespace
