// The state stream with the Bluetooth LE service, the board's co-processor over the real link and
// the state publisher on a thread of its own (a test GUI in place of the displays; the test
// schedules the updates itself, as the services would). The test plays the central and decodes
// what arrives on "HM10 Tx".

#include "ble_transports_world.h"

#include "state_publisher_private.h"
#include "state_stream_reader.h"
#include "test_gui.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ble_test;

constexpr size_t kPacket = 237;
constexpr size_t kPacketData = 231;

struct Packet {
    uint16_t num;
    uint16_t count;
    uint16_t size;
    std::string data; // the 231 bytes after the header
};

uint16_t get16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The central's side: packets into whole states, decoded.
class StreamReader {
public:
    explicit StreamReader(Central& central) : central_(central) {}

    void poll() {
        for (const std::string& bytes : central_.hm10()) {
            ++packets_;
            if (bytes.size() != kPacket) {
                bad_ = true;
                continue;
            }
            Packet packet{get16(bytes, 0), get16(bytes, 2), get16(bytes, 4), bytes.substr(6)};
            if (packet.num == 0) {
                current_.clear();
            }
            current_.push_back(packet);
            if (packet.num + 1 == packet.count && current_.size() == packet.count) {
                states_.push_back(current_);
                current_.clear();
            }
        }
    }

    // Waits until a whole state satisfies `match`; the packets of the first one that does.
    bool wait_for(BleWorld& w, const std::function<bool(const state_stream::State&)>& match, int timeout_ms = 10000,
                  std::vector<Packet>* found = nullptr) {
        return w.world.wait_for([&] {
            poll();
            for (const auto& packets : states_) {
                state_stream::State state;
                const std::string bytes = join(packets);
                if (state_stream::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &state)
                    && match(state)) {
                    if (found != nullptr) {
                        *found = packets;
                    }
                    return true;
                }
            }
            return false;
        }, timeout_ms);
    }

    static std::string join(const std::vector<Packet>& packets) {
        std::string out;
        for (const Packet& packet : packets) {
            out += packet.data.substr(0, packet.size);
        }
        return out;
    }

    size_t packets() {
        poll();
        return packets_;
    }
    bool bad() const { return bad_; }
    void clear() {
        poll();
        states_.clear();
    }

private:
    Central& central_;
    std::vector<Packet> current_;
    std::vector<std::vector<Packet>> states_;
    size_t packets_ = 0;
    bool bad_ = false;
};

// The publisher, with the test's GUI, following no service.
struct Publisher {
    Gui gui;
    std::atomic<StatePublisher*> publisher{nullptr};
    VexoThread* thread = nullptr;

    Publisher() {
        in_firmware([this] {
            thread = vexo_thread_alloc_ex("StatePublisherSrv", 16384, [](void* context) -> int32_t {
                auto* self = static_cast<Publisher*>(context);
                StatePublisherOptions options;
                options.gui = &self->gui;
                options.sources = 0;
                StatePublisher* p = state_publisher_alloc(options);
                self->publisher = p;
                state_publisher_run(p);
                return 0;
            }, this);
            vexo_thread_start(thread);
        });
        while (publisher.load() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void schedule(ZUN_State_StateUpdate* update) {
        in_firmware([&] { state_publisher_schedule_state_update(publisher.load(), update, StreamFlagBLE); });
    }
    void battery(uint8_t charge) {
        PowerInfo info{};
        info.charge = charge;
        schedule(state_update_from_power(&info));
    }
    void volume(float level) { schedule(state_update_from_audio_volume(level)); }
    void timer_json(size_t length) { schedule(state_update_from_timer_json(std::string(length, 'j').c_str(), length)); }
};

bool has_battery(const state_stream::State& state, uint32_t charge) {
    for (const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_power_tag)) {
        if (update->update.state.power.state.known.battery_charge_percent == charge) {
            return true;
        }
    }
    return false;
}

bool has_volume(const state_stream::State& state, uint32_t volume) {
    for (const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_audio_volume_tag)) {
        if (update->update.state.audio_volume.volume == volume) {
            return true;
        }
    }
    return false;
}

bool has_timer(const state_stream::State& state, size_t length) {
    for (const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_timer_tag)) {
        if (update->bytes.size() == length) {
            return true;
        }
    }
    return false;
}

// Reads the stream while time passes, so that the central's queue never fills.
void pump(StreamReader& reader, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        reader.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

[[noreturn]] void the_stream_follows_the_central() {
    claim_http_port(); // the bridge runs too; it finds no server there
    BleWorld w(false, nullptr, &ble_transports_of_device);
    vexo_log_set_level(VexoLogLevelDebug);
    Publisher publisher;
    Verdict verdict;
    Central central(w);
    StreamReader reader(central);
    Ble* ble = w.ble.load();

    // Advertising, then Connectable: nothing.
    verdict.check(w.wait_status(BleServiceStatusReady) && w.firmware<bool>([&] { return ble_start(ble); }),
                  "advertising");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    verdict.check(reader.packets() == 0, "nothing while Advertising");
    verdict.check(w.command_ok(R"({"cmd":"ble_central","action":"connect"})") && w.wait_status(BleServiceStatusConnected),
                  "connected");
    verdict.check(w.world.wait_for([&] { return reader.packets() > 0; }), "packets while Connected");
    verdict.check(w.log.count("Stream start") == 1, "Stream start");
    verdict.check(w.command_ok(R"({"cmd":"ble_central","action":"disconnect"})")
                      && w.wait_status(BleServiceStatusConnectable),
                  "disconnected");
    verdict.check(w.world.wait_for([&] { return w.log.count("Stream stopped") == 1; }), "Stream stopped on disconnect");
    reader.packets();
    const size_t after_stop = reader.packets();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    verdict.check(reader.packets() == after_stop, "nothing while Connectable");

    verdict.check(w.command_ok(R"({"cmd":"ble_central","action":"connect"})") && w.wait_status(BleServiceStatusConnected),
                  "connected again");
    verdict.check(w.world.wait_for([&] { return w.log.count("Stream start") == 2; }), "the stream starts again");
    // The picture a new transport gets first goes by before the measured state.
    verdict.check(reader.wait_for(w, [](const auto&) { return true; }), "a first state");
    pump(reader, 1500);

    // A state of exactly 500 bytes: a timer update sized from a first, measured one.
    publisher.timer_json(300);
    std::vector<Packet> packets;
    verdict.check(reader.wait_for(w, [](const auto& s) { return has_timer(s, 300); }, 10000, &packets), "a timer state");
    const size_t measured = StreamReader::join(packets).size();
    const size_t length = 300 + 500 - measured;
    publisher.timer_json(length);
    verdict.check(reader.wait_for(w, [&](const auto& s) { return has_timer(s, length); }, 10000, &packets),
                  "the 500-byte state");
    verdict.check(StreamReader::join(packets).size() == 500, "is 500 bytes");
    verdict.check(packets.size() == 3, "in three packets");
    for (size_t i = 0; i < packets.size() && packets.size() == 3; ++i) {
        const uint16_t expected = i < 2 ? 231 : 38;
        verdict.check(packets[i].num == i && packets[i].count == 3 && packets[i].size == expected,
                      ("packet " + std::to_string(i) + ": num, count 3, size").c_str());
        verdict.check(packets[i].data.substr(packets[i].size) == std::string(kPacketData - packets[i].size, '\0'),
                      "zero padded");
    }

    // A battery and a volume change within a second, while every acknowledgement takes 150 ms:
    // both arrive.
    std::atomic<bool> slow{true};
    std::thread slow_acks([&] {
        while (slow) {
            fault(w, "hold_acks");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            fault(w, "clear");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // A big state first, so that the changes come while it is being sent.
    publisher.timer_json(3000);
    pump(reader, 300);
    publisher.battery(42);
    pump(reader, 400);
    publisher.volume(0.37f);
    verdict.check(reader.wait_for(w, [](const auto& s) { return has_battery(s, 42); }, 20000), "the battery level arrives");
    verdict.check(reader.wait_for(w, [](const auto& s) { return has_volume(s, 37); }, 20000), "the volume arrives");
    slow = false;
    slow_acks.join();
    fault(w, "clear");

    // No acknowledgement: the rest of a state is given up after 250 ms, later states still come.
    verdict.check(fault(w, "hold_acks"), "acknowledgements held");
    const size_t dropped = w.log.count("rest of the state dropped");
    publisher.battery(43);
    verdict.check(w.world.wait_for([&] { return w.log.count("rest of the state dropped") > dropped; }),
                  "the state is given up");
    // A central that goes on taking nothing drops every state: that is warned once.
    const std::string drop_warning = "[W][BleStream] \033[0mPacket";
    const size_t warned = w.log.count(drop_warning);
    const size_t given_up = w.log.count("rest of the state dropped");
    publisher.battery(45);
    verdict.check(w.world.wait_for([&] { return w.log.count("rest of the state dropped") > given_up; }),
                  "the next state is given up too");
    verdict.check(w.log.count(drop_warning) == warned, "and not warned again");
    verdict.check(fault(w, "clear"), "acknowledgements flow again");
    reader.clear();
    publisher.battery(44);
    verdict.check(reader.wait_for(w, [](const auto& s) { return has_battery(s, 44); }, 20000), "a later state arrives");
    verdict.check(!reader.bad(), "every packet was 237 bytes");

    // Disabled while connected: the stream stops.
    const size_t stops = w.log.count("Stream stopped");
    verdict.check(w.firmware<bool>([&] { return ble_stop(ble); }), "disabled");
    verdict.check(w.world.wait_for([&] { return w.log.count("Stream stopped") == stops + 1; }), "Stream stopped on Disable");
    w.end(verdict);
}

TEST(BleStreamingDeathTest, TheStreamFollowsTheCentral) {
    EXPECT_EXIT(the_stream_follows_the_central(), ::testing::ExitedWithCode(0), "");
}

} // namespace
