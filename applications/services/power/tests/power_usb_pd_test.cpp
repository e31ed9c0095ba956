// The sink against a test port: the contract road, the choice of power object, keep-alive of
// programmable supplies, hard resets and the fallback, legacy Type-C sources and the messages it
// refuses.

#include "power_usb_pd.h"
#include "power_usb_pd_private.h"

#include "fake_pd_phy.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <core/message_queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<uint32_t, uint32_t>;
using Reports = std::vector<Report>;

constexpr uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return (mv / 50) << 10 | (ma / 10);
}
constexpr uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 3u << 30 | (max_mv / 100) << 17 | (min_mv / 100) << 8 | (ma / 50);
}

// A source's message: roles source and DFP, revision 3.0 unless told.
std::vector<uint8_t> from_source(uint8_t type, const std::vector<uint32_t>& objects, uint8_t id = 0,
    uint8_t revision = POWER_USB_PD_REVISION_3_0, bool extended = false) {
    const PowerUsbPdHeader header = {
        type, true, revision, true, id, static_cast<uint8_t>(objects.size()), extended};
    const uint16_t word = power_usb_pd_header_encode(&header);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    for(uint32_t object : objects) {
        for(int b = 0; b < 4; b++) {
            bytes.push_back(static_cast<uint8_t>(object >> (8 * b)));
        }
    }
    return bytes;
}

const std::vector<uint32_t> kThreeSupplies = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000), pps_pdo(3300, 11000, 3000)};

// One sink on a fake port. Every step runs in a kernel thread, as the power service would, and
// serves what the step queued before it returns.
class Bench {
public:
    explicit Bench(FakePdPhy& phy) : phy_(phy) {
        pd_ = power_usb_pd_alloc(phy.phy(), on_report, this, &queue_);
    }
    ~Bench() { power_usb_pd_free(pd_); }

    void serve() {
        while(vexo_message_queue_get_count(queue_) > 0) {
            power_usb_pd_msg_handler(queue_, pd_);
        }
    }
    void start() {
        power_usb_pd_start(pd_);
        serve();
    }
    void attach(uint8_t line, uint8_t level) {
        phy_.cc_event(line == 1 ? level : 0, line == 2 ? level : 0);
        serve();
    }
    void detach() {
        phy_.cc_event(0, 0);
        serve();
    }
    void source(const std::vector<uint8_t>& bytes) {
        phy_.receive(bytes);
        serve();
    }
    void request(uint32_t mv, uint32_t ma = 0) {
        power_usb_pd_request_power(pd_, mv, ma);
        serve();
    }
    void keep_alive_fires() {
        power_usb_pd_on_keep_alive_timer(pd_);
        serve();
    }
    PowerUsbPdCapability caps() {
        PowerUsbPdCapability out;
        power_usb_pd_get_capabilities(pd_, &out);
        return out;
    }
    bool keep_alive_running() { return power_usb_pd_keep_alive_running(pd_); }
    Reports take_reports() {
        Reports out;
        out.swap(reports_);
        return out;
    }
    // Sent messages other than GoodCRC.
    std::vector<FakePdPhy::Sent> take_sent(size_t* good_crcs = nullptr) {
        std::vector<FakePdPhy::Sent> out;
        size_t crcs = 0;
        for(auto& sent : phy_.take_sent()) {
            const PowerUsbPdHeader header = sent.header();
            if(header.objects == 0 && header.type == PowerUsbPdControlGoodCrc) {
                crcs++;
            } else {
                out.push_back(std::move(sent));
            }
        }
        if(good_crcs != nullptr) {
            *good_crcs = crcs;
        }
        return out;
    }

    // Runs inside every report, on the sink's thread, as the power service's contract handling
    // does.
    std::function<void(uint32_t mv)> report_hook;
    PowerUsbPd* pd() { return pd_; }

private:
    static void on_report(uint32_t mv, uint32_t ma, void* context) {
        auto* self = static_cast<Bench*>(context);
        self->reports_.emplace_back(mv, ma);
        if(self->report_hook) {
            self->report_hook(mv);
        }
    }

    FakePdPhy& phy_;
    PowerUsbPd* pd_ = nullptr;
    VexoMessageQueue* queue_ = nullptr;
    Reports reports_;
};

void in_thread(const std::function<void()>& body) {
    runtime_test::run_in_thread([&] {
        body();
        return 0;
    });
}

// The single request a step sent: position, and the object.
uint32_t only_request(Bench& bench) {
    const auto sent = bench.take_sent();
    EXPECT_EQ(sent.size(), 1u);
    if(sent.size() != 1) {
        return 0;
    }
    EXPECT_EQ(sent[0].header().type, PowerUsbPdDataRequest);
    EXPECT_EQ(sent[0].header().objects, 1);
    return sent[0].object(0);
}

TEST(PowerUsbPdTest, ContractRoadFromAttachToNineVolts) {
    in_thread([] {
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        EXPECT_TRUE(phy.started);
        EXPECT_EQ(bench.take_reports(), Reports{}); // nothing attached at start

        bench.attach(1, 3);
        EXPECT_EQ(phy.line, 1);
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 3000}}));
        EXPECT_EQ(bench.caps().passive_mode_current, 3000u);
        EXPECT_EQ(bench.caps().cc_line, 1);

        // Capabilities: acknowledged with their id at once, then 5 V at the object's most.
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies, 5));
        const auto crc = phy.take_sent();
        size_t good_crcs = 0;
        ASSERT_EQ(crc.size(), 2u);
        EXPECT_EQ(crc[0].header().type, PowerUsbPdControlGoodCrc);
        EXPECT_EQ(crc[0].header().id, 5);
        EXPECT_FALSE(crc[0].header().power_role_source);
        EXPECT_FALSE(crc[0].header().data_role_dfp);
        EXPECT_EQ(crc[1].header().type, PowerUsbPdDataRequest);
        EXPECT_EQ(crc[1].header().id, 0);
        EXPECT_EQ(crc[1].object(0), power_usb_pd_request_fixed(1, 3000));
        EXPECT_EQ(bench.caps().cap_number, 3);

        bench.source(from_source(PowerUsbPdControlGoodCrc, {}, 0)); // the source took the request
        bench.source(from_source(PowerUsbPdControlAccept, {}, 6));
        EXPECT_EQ(bench.caps().cap_id_current, 1);
        bench.source(from_source(PowerUsbPdControlPsRdy, {}, 7));
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 3000}}));
        bench.take_sent(&good_crcs);
        EXPECT_EQ(good_crcs, 2u); // Accept and PS_RDY; GoodCRC itself is not acknowledged

        // The power service's follow-up: the fixed 9 V object at its 2 A, with the next id.
        bench.request(9000);
        const auto sent = bench.take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header().id, 1);
        EXPECT_EQ(sent[0].object(0), power_usb_pd_request_fixed(2, 2000));
        bench.source(from_source(PowerUsbPdControlAccept, {}, 0));
        bench.source(from_source(PowerUsbPdControlPsRdy, {}, 1));
        EXPECT_EQ(bench.caps().cap_id_current, 2);
        EXPECT_EQ(bench.take_reports(), (Reports{{9000, 2000}}));
        EXPECT_FALSE(bench.keep_alive_running());
    });
}

TEST(PowerUsbPdTest, RequestChoosesAmongTheSourcesObjects) {
    const std::vector<uint32_t> many = {fixed_pdo(5000, 3000), fixed_pdo(9000, 3000), fixed_pdo(9000, 1500),
        pps_pdo(3300, 5900, 3000), pps_pdo(3300, 11000, 2000), fixed_pdo(20000, 3000)};
    const struct {
        uint32_t mv;
        uint32_t ma;
        uint32_t object; // 0: nothing is sent
    } cases[] = {
        {9000, 0, power_usb_pd_request_fixed(3, 1500)},        // of two fixed 9 V, the last listed
        {9000, 2000, power_usb_pd_request_fixed(2, 2000)},     // the last that has the current
        {9000, 3001, 0},                                       // nobody has it
        {7000, 0, power_usb_pd_request_pps(5, 7000, 2000)},    // only the wide PPS reaches 7 V
        {5000, 0, power_usb_pd_request_fixed(1, 3000)},        // fixed before programmable
        {5500, 2500, power_usb_pd_request_pps(4, 5500, 2500)}, // the narrow PPS has the current
        {3300, 0, power_usb_pd_request_pps(5, 3300, 2000)},    // the range's edges count
        {11000, 0, power_usb_pd_request_pps(5, 11000, 2000)},
        {11100, 0, 0},
        {20000, 0, power_usb_pd_request_fixed(6, 3000)},
        {15000, 0, 0},
    };
    in_thread([&] {
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(2, 1);
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, many));
        bench.take_sent();
        for(const auto& c : cases) {
            bench.request(c.mv, c.ma);
            const auto sent = bench.take_sent();
            if(c.object == 0) {
                EXPECT_TRUE(sent.empty()) << c.mv << " mV " << c.ma << " mA";
            } else {
                ASSERT_EQ(sent.size(), 1u) << c.mv << " mV " << c.ma << " mA";
                EXPECT_EQ(sent[0].object(0), c.object) << c.mv << " mV " << c.ma << " mA";
            }
        }
    });
}

TEST(PowerUsbPdTest, NineVoltsFromAFiveVoltOnlySourceSendsNothing) {
    in_thread([] {
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(1, 1);
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, {fixed_pdo(5000, 900)}));
        EXPECT_EQ(only_request(bench), power_usb_pd_request_fixed(1, 900));
        bench.request(9000);
        EXPECT_TRUE(bench.take_sent().empty());
    });
}

TEST(PowerUsbPdTest, ProgrammableSupplyIsKeptAlive) {
    in_thread([] {
        LogCapture log;
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(1, 3);
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
        bench.source(from_source(PowerUsbPdControlAccept, {}));
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        bench.take_sent();
        bench.take_reports();

        bench.request(7000);
        EXPECT_EQ(only_request(bench), power_usb_pd_request_pps(3, 7000, 3000));
        EXPECT_TRUE(log.contains("Request PPS cap 3"));
        EXPECT_TRUE(bench.keep_alive_running());
        bench.source(from_source(PowerUsbPdControlAccept, {}));
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        EXPECT_EQ(bench.take_reports(), (Reports{{7000, 3000}}));

        // Each firing repeats the request; its PS_RDY confirms it without a new report.
        for(int round = 0; round < 3; round++) {
            bench.keep_alive_fires();
            EXPECT_EQ(only_request(bench), power_usb_pd_request_pps(3, 7000, 3000)) << round;
            EXPECT_TRUE(bench.keep_alive_running());
            bench.source(from_source(PowerUsbPdControlAccept, {}));
            bench.source(from_source(PowerUsbPdControlPsRdy, {}));
            EXPECT_EQ(bench.take_reports(), Reports{}) << round;
        }

        // A fixed request ends the keep-alive; a late firing is dropped.
        bench.request(5000);
        EXPECT_EQ(only_request(bench), power_usb_pd_request_fixed(1, 3000));
        EXPECT_FALSE(bench.keep_alive_running());
        bench.keep_alive_fires();
        EXPECT_TRUE(bench.take_sent().empty());

        // Unplugging ends it too, so no request goes to the next source.
        bench.request(7000);
        bench.take_sent();
        bench.detach();
        EXPECT_FALSE(bench.keep_alive_running());
        EXPECT_EQ(phy.line, 0);
        bench.keep_alive_fires();
        EXPECT_TRUE(bench.take_sent().empty());
    });
}

// The power service asks for 9 V from inside the report of the 5 V contract, on the thread that
// alone empties the sink's queue; a source that floods the port meanwhile has filled that queue.
TEST(PowerUsbPdTest, ARequestFromTheSinksOwnThreadNeverWaitsForItsQueue) {
    std::atomic<bool> done{false};
    VexoThread* thread = nullptr;
    std::function<int32_t()> body = [&]() -> int32_t {
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(1, 3);
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
        bench.source(from_source(PowerUsbPdControlAccept, {}));
        bench.take_sent();
        bench.report_hook = [&](uint32_t mv) {
            if(mv != 5000) {
                return;
            }
            for(int i = 0; i < 40; i++) {
                phy.receive(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies, static_cast<uint8_t>(i % 8)));
            }
            power_usb_pd_request_power(bench.pd(), 9000, 0);
        };
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        bench.report_hook = nullptr;
        // Every capability message asks for 5 V again; the newest request is the one served last.
        const auto sent = bench.take_sent();
        EXPECT_FALSE(sent.empty());
        if(!sent.empty()) {
            EXPECT_EQ(sent.back().object(0), power_usb_pd_request_fixed(1, 3000));
        }
        bench.request(9000);
        EXPECT_EQ(only_request(bench), power_usb_pd_request_fixed(2, 2000));
        done = true;
        return 0;
    };
    thread = vexo_thread_alloc_ex("PowerSrv", 16384,
        [](void* context) -> int32_t { return (*static_cast<std::function<int32_t()>*>(context))(); }, &body);
    vexo_thread_start(thread);
    EXPECT_TRUE(runtime_test::wait_until([&] { return done.load(); }, 5000)) << "the sink's thread waits on its own queue";
    if(!done) {
        // Its queue is full and only it empties it: the test cannot end it.
        std::_Exit(1);
    }
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// A Reject of a request keeps the contract in force and is never answered.
TEST(PowerUsbPdTest, ARejectedRequestKeepsTheContract) {
    in_thread([] {
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(1, 3);
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
        bench.source(from_source(PowerUsbPdControlAccept, {}));
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        bench.request(9000);
        bench.source(from_source(PowerUsbPdControlAccept, {}));
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        bench.take_sent();
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 3000}, {5000, 3000}, {9000, 2000}}));

        bench.request(7000);
        EXPECT_EQ(only_request(bench), power_usb_pd_request_pps(3, 7000, 3000));
        bench.source(from_source(PowerUsbPdControlReject, {}));
        EXPECT_TRUE(bench.take_sent().empty()) << "a Reject was answered";
        EXPECT_FALSE(bench.keep_alive_running()) << "the rejected supply is kept alive";
        EXPECT_EQ(bench.caps().cap_id_current, 2);
        EXPECT_EQ(bench.take_reports(), Reports{});
        // A source that sends PS_RDY all the same confirms the 9 V contract again, not 7 V.
        bench.source(from_source(PowerUsbPdControlPsRdy, {}));
        EXPECT_EQ(bench.take_reports(), (Reports{{9000, 2000}}));
    });
}

TEST(PowerUsbPdTest, ThreeHardResetsFallBackToTypeCCurrent) {
    in_thread([] {
        LogCapture log;
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(2, 2);
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 1500}}));
        for(int round = 0; round < 2; round++) {
            bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
            bench.source(from_source(PowerUsbPdControlAccept, {}));
            phy.hard_reset();
            bench.serve();
            EXPECT_EQ(bench.caps().cap_id_current, 0) << round;
            EXPECT_EQ(phy.line, 2) << round;
        }
        EXPECT_EQ(bench.take_reports(), Reports{});
        EXPECT_FALSE(log.contains("Fallback to passive mode"));
        phy.hard_reset();
        bench.serve();
        EXPECT_TRUE(log.contains("[W][UsbPD] \033[0mHRST"));
        EXPECT_TRUE(log.contains("Fallback to passive mode"));
        EXPECT_EQ(phy.line, 0); // reception off
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 1500}}));
        EXPECT_EQ(bench.caps().cap_number, 0);
        EXPECT_EQ(bench.caps().passive_mode_current, 1500u);

        // A new attach counts from zero again.
        log.clear();
        bench.detach();
        bench.attach(1, 3);
        for(int round = 0; round < 2; round++) {
            phy.hard_reset();
            bench.serve();
        }
        EXPECT_FALSE(log.contains("Fallback to passive mode"));
        EXPECT_EQ(phy.line, 1);
    });
}

TEST(PowerUsbPdTest, LegacySourceAndTheLines) {
    in_thread([] {
        FakePdPhy phy;
        phy.cc1 = 2; // attached before start: a legacy cable advertising 1.5 A
        Bench bench(phy);
        bench.start();
        EXPECT_EQ(bench.take_reports(), (Reports{{5000, 1500}}));
        EXPECT_TRUE(bench.take_sent().empty());
        bench.request(9000);
        EXPECT_TRUE(bench.take_sent().empty());

        const struct {
            uint8_t cc1;
            uint8_t cc2;
            Reports reports; // only a change of line reports
            uint8_t line;
        } steps[] = {
            {2, 0, {}, 1},              // the same again: no event reaches the sink
            {3, 0, {}, 1},              // another level on the same line: no change of line
            {0, 0, {{5000, 500}}, 0},   // detached
            {1, 1, {}, 0},              // both lines at once count as detached
            {0, 1, {{5000, 500}}, 2},   // default USB current
            {0, 3, {}, 2},
            {3, 0, {{5000, 3000}}, 1},
        };
        for(const auto& step : steps) {
            phy.cc_event(step.cc1, step.cc2);
            bench.serve();
            EXPECT_EQ(bench.take_reports(), step.reports) << int(step.cc1) << "/" << int(step.cc2);
            EXPECT_EQ(bench.caps().cc_line, step.line) << int(step.cc1) << "/" << int(step.cc2);
        }
    });
}

TEST(PowerUsbPdTest, MessagesTheSinkDoesNotServe) {
    in_thread([] {
        LogCapture log;
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        // While detached, capabilities are not even looked at.
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
        EXPECT_EQ(bench.caps().cap_number, 0);
        bench.take_sent();
        bench.attach(1, 3);

        const struct {
            const char* name;
            std::vector<uint8_t> bytes;
            uint8_t ordered_set;
            const char* warning;
            int reply; // control type of the reply, -1 for none
        } cases[] = {
            {"data", from_source(3, {0}), PowerUsbPdOrderedSetSop, "Unsupported data msg 3", PowerUsbPdControlNotSupported},
            {"extended", from_source(5, {0}, 0, 2, true), PowerUsbPdOrderedSetSop, "Unsupported ext msg 5",
                PowerUsbPdControlNotSupported},
            {"control", from_source(2, {}), PowerUsbPdOrderedSetSop, "Unsupported control msg 2",
                PowerUsbPdControlNotSupported},
            {"revision 2.0", from_source(10, {}, 0, 1), PowerUsbPdOrderedSetSop, "Unsupported control msg 10",
                PowerUsbPdControlReject},
            {"cable", from_source(3, {}), PowerUsbPdOrderedSetSop1, "Unknown Ordered Set type 1", -1},
        };
        for(const auto& c : cases) {
            log.clear();
            phy.receive(c.bytes, c.ordered_set);
            bench.serve();
            EXPECT_TRUE(log.contains(c.warning)) << c.name << ": " << log.text();
            const auto sent = bench.take_sent();
            if(c.reply < 0) {
                EXPECT_TRUE(sent.empty()) << c.name;
            } else {
                ASSERT_EQ(sent.size(), 1u) << c.name;
                EXPECT_EQ(sent[0].header().type, c.reply) << c.name;
                EXPECT_EQ(sent[0].header().objects, 0) << c.name;
            }
        }

        // Get_Sink_Cap: both fixed supplies.
        bench.source(from_source(PowerUsbPdControlGetSinkCap, {}));
        const auto sent = bench.take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header().type, PowerUsbPdDataSinkCapabilities);
        EXPECT_EQ(sent[0].object(0), POWER_USB_PD_SINK_CAP_5V);
        EXPECT_EQ(sent[0].object(1), POWER_USB_PD_SINK_CAP_9V);

        // A message from a sink's roles is ignored and not acknowledged.
        PowerUsbPdHeader header = {PowerUsbPdControlAccept, false, 2, false, 0, 0, false};
        const uint16_t word = power_usb_pd_header_encode(&header);
        phy.receive({static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
        bench.serve();
        EXPECT_TRUE(phy.take_sent().empty());

        log.clear();
        phy.receive({0, 0}, PowerUsbPdOrderedSetSop, true);
        bench.serve();
        EXPECT_TRUE(log.contains("Rx error"));
    });
}

TEST(PowerUsbPdTest, ABusyTransmitterDropsTheMessageInsteadOfHanging) {
    in_thread([] {
        LogCapture log;
        FakePdPhy phy;
        Bench bench(phy);
        bench.start();
        bench.attach(1, 3);
        phy.hold_transmitter = true;
        bench.source(from_source(PowerUsbPdDataSourceCapabilities, kThreeSupplies));
        bench.take_sent();
        bench.request(9000); // the first request still holds the transmitter
        EXPECT_TRUE(bench.take_sent().empty());
        EXPECT_TRUE(log.contains("Tx busy, dropped msg 2"));
        phy.free_transmitter();
        bench.request(9000);
        EXPECT_EQ(only_request(bench), power_usb_pd_request_fixed(2, 2000));
    });
}

} // namespace
