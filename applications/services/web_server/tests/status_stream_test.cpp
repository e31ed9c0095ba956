// The state stream's route in one process (publisher, server thread and Beast clients on
// loopback): slots and transports, the refused fifth client, the message limit, and a client that
// stops reading being paused and, reading again, getting the latest values rather than a backlog.

#include "runtime_fixture.h"
#include "state_stream_reader.h"
#include "status_stream_rig.h"
#include "ws_test_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using runtime_test::wait_until;
using web_server_test::StatusStreamRig;
using web_server_test::WsClock;
using web_server_test::WsTestClient;

constexpr const char kPath[] = "/api/status/ws";
// An upper bound, not a delay: wait_until returns as soon as its condition holds, so a passing
// test rarely comes near it.
constexpr uint32_t kDeadlineMs = 10000;

// A client that keeps what it reads, decoded.
class Reader {
public:
    // Without `reading` the client gets no handler and leaves its data in the socket until
    // start_reading() is called.
    explicit Reader(uint16_t port, int receive_buffer = 0, bool reading = true)
        : client_(port, kPath, reading ? on_message() : nullptr, receive_buffer) {}

    WsTestClient& client() { return client_; }
    void start_reading() { client_.start_reading(on_message()); }

    // Returns a copy made under the lock, so the caller can walk it while further messages are
    // added.
    std::vector<state_stream::State> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    size_t count() { return states().size(); }

    // In order of arrival and with repeats kept, so the size tells how many name updates came and
    // not just which names.
    std::vector<std::string> names() {
        std::vector<std::string> found;
        for(const auto& state : states()) {
            for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_device_name_tag)) {
                found.emplace_back(update->update.state.device_name.name);
            }
        }
        return found;
    }

    bool has_frame() {
        for(const auto& state : states()) {
            if(!state_stream::of_kind(state, ZUN_State_StateUpdate_frame_tag).empty()) return true;
        }
        return false;
    }

private:
    WsTestClient::OnMessage on_message() {
        return [this](const uint8_t* data, size_t size, WsClock::time_point) {
            state_stream::State state;
            // A message that cannot be decoded fails the test but is still stored, so count()
            // covers whatever arrived. Decoding is done before the lock is taken, which keeps the
            // lock short.
            EXPECT_TRUE(state_stream::read(data, size, &state));
            std::lock_guard lock(mutex_);
            states_.push_back(std::move(state));
        };
    }

    // Declared before client_, as is states_: members are destroyed in reverse order, so the
    // client and its callback are gone before what the callback writes to.
    std::mutex mutex_;
    std::vector<state_stream::State> states_;
    WsTestClient client_;
};

void schedule_name(StatusStreamRig& rig, const std::string& name) {
    // Goes straight to the publisher, past the web server, so what a reader sees has come all the
    // way through the stream.
    state_publisher_schedule_state_update(rig.publisher(), state_update_from_device_name(name.c_str()), StreamFlagAll);
}

bool names_include(Reader& reader, const std::string& name) {
    for(const std::string& seen : reader.names()) {
        if(seen == name) return true;
    }
    return false;
}

TEST(StatusStream, EnableAddsOneTransportAndDisableRemovesIt) {
    StatusStreamRig rig;
    test_gui::draw(rig.gui(), GuiDisplayIdFront, test_gui::numbered_picture(3));
    Reader reader(rig.port());
    ASSERT_TRUE(reader.client().connected());
    // No state before it asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The connection is open, yet it must have neither data nor a transport until it sends the
    // enable message.
    EXPECT_EQ(reader.count(), 0u);
    EXPECT_TRUE(rig.transports().empty());

    reader.client().send_text("{\"enable\": true}");
    // Enabling twice must not add a second transport: the table then holds one entry, and the name
    // below arrives once, not twice.
    reader.client().send_text("{\"enable\": true}");
    ASSERT_TRUE(wait_until([&] { return reader.has_frame(); }, kDeadlineMs));
    EXPECT_EQ(rig.transports().size(), 1u);
    schedule_name(rig, "streamed");
    ASSERT_TRUE(wait_until([&] { return names_include(reader, "streamed"); }, kDeadlineMs));
    EXPECT_EQ(reader.names().size(), 1u);

    reader.client().send_text("{\"enable\": false}");
    ASSERT_TRUE(wait_until([&] { return rig.transports().empty(); }, kDeadlineMs));
    // Disabling again and an object without the known key must both leave the connection open,
    // which the last check of the test confirms.
    reader.client().send_text("{\"enable\": false}");
    reader.client().send_text("{\"other\": 1}");
    // Counted only after the transport is gone, so nothing still on its way from the enabled time
    // should raise the number.
    const size_t before = reader.count();
    schedule_name(rig, "not streamed");
    // That nothing arrives cannot be waited for, so the test allows a fixed 300 ms, the same as at
    // its start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reader.count(), before);
    EXPECT_FALSE(reader.client().ended());
}

TEST(StatusStream, FifthClientGetsOneErrorAndIsClosedAndSlotsComeBack) {
    StatusStreamRig rig;
    std::vector<std::unique_ptr<Reader>> readers;
    for(int i = 0; i < 4; i++) {
        readers.push_back(std::make_unique<Reader>(rig.port()));
        readers.back()->client().send_text("{\"enable\": true}");
    }
    // All four must hold a transport before the fifth connects, or the fifth could take a free
    // slot and be served.
    ASSERT_TRUE(wait_until([&] { return rig.transports().size() == 4; }, kDeadlineMs));
    Reader fifth(rig.port());
    // The fifth client never sends the enable message: connecting is enough to be refused.
    ASSERT_TRUE(wait_until([&] { return fifth.client().ended(); }, kDeadlineMs));
    const auto states = fifth.states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].has_error);
    EXPECT_EQ(states[0].error.severity, ZUN_Error_Severity_FATAL);
    EXPECT_EQ(states[0].error.cause, ZUN_Error_Cause_RESOURCE_LIMIT);
    EXPECT_TRUE(states[0].updates.empty());
    // 1000 is WebSocket's normal closure: the reason is in the error message, not in the close
    // code.
    EXPECT_EQ(fifth.client().close_code(), 1000);

    // Destroying the readers drops their connections. Once the table is empty, a new client must
    // get frames again, which shows that the slots were given back.
    readers.clear();
    ASSERT_TRUE(wait_until([&] { return rig.transports().empty(); }, kDeadlineMs));
    Reader again(rig.port());
    again.client().send_text("{\"enable\": true}");
    ASSERT_TRUE(wait_until([&] { return again.has_frame(); }, kDeadlineMs));
}

TEST(StatusStream, MessageOverOneKibibyteClosesWith1009) {
    StatusStreamRig rig;
    Reader reader(rig.port());
    reader.client().send_text("{\"enable\": true}");
    // Waits until the stream is running, so the empty table at the end means that the transport
    // was removed, not that it never existed.
    ASSERT_TRUE(wait_until([&] { return reader.has_frame(); }, kDeadlineMs));
    // Twice the limit of 1024 bytes. 1009 is the WebSocket code for a message that is too big.
    reader.client().send_text(std::string(2048, 'x'));
    ASSERT_TRUE(wait_until([&] { return reader.client().ended(); }, kDeadlineMs));
    EXPECT_EQ(reader.client().close_code(), 1009);
    ASSERT_TRUE(wait_until([&] { return rig.transports().empty(); }, kDeadlineMs));
}

// Noise on the front display streams plain frames, which fill what the network holds for a client
// that has stopped reading within a moment: its transport is paused while the others go on, and
// when it reads again the names it missed come as the latest one, not one by one.
TEST(StatusStream, StalledClientIsPausedThenGetsTheLatestValues) {
    StatusStreamRig rig;
    Reader reader(rig.port());
    reader.client().send_text("{\"enable\": true}");
    // One after the other: the server may take two clients' requests in either order.
    ASSERT_TRUE(wait_until([&] { return rig.transports().size() == 1; }, kDeadlineMs));
    // With one transport in the table, this handle must be the reading client's. It is kept so
    // that the other can be told apart later.
    const StatePublisherTransportHandle reading = rig.transports()[0];
    // Asks for a receive buffer of 1 and starts without reading, so little can be taken in on the
    // client's side before the server has to hold data back.
    Reader stalled(rig.port(), 1, false);
    stalled.client().send_text("{\"enable\": true}");
    ASSERT_TRUE(wait_until([&] { return rig.transports().size() == 2; }, kDeadlineMs));
    // The table is listed by index, not by age, so the newer client may come first; the handle
    // that is not `reading` is the stalled one.
    const StatePublisherTransportHandle handle =
        rig.transports()[0] == reading ? rig.transports()[1] : rig.transports()[0];

    std::atomic<bool> drawing{true};
    std::thread drawer([&] {
        std::mt19937 random(7);
        std::vector<uint8_t> noise(kTestGuiFrontBytes);
        while(drawing) {
            for(uint8_t& byte : noise) byte = uint8_t(random());
            test_gui::draw(rig.gui(), GuiDisplayIdFront, noise);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    });
    // The result is kept and asserted only after the join. A failing ASSERT here would leave the
    // test with the thread still joinable, and its destructor would end the process.
    const bool paused = wait_until([&] { return rig.paused(handle); }, kDeadlineMs);
    drawing = false;
    drawer.join();
    ASSERT_TRUE(paused) << "the stalled client was never paused";

    // Thirty names at 20 ms apart take about 600 ms, so they are separate updates for the reading
    // client while the stalled one is paused throughout.
    for(int i = 1; i <= 30; i++) {
        schedule_name(rig, "name " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wait_until([&] { return names_include(reader, "name 30"); }, kDeadlineMs));
    EXPECT_TRUE(rig.paused(handle));

    stalled.start_reading();
    ASSERT_TRUE(wait_until([&] { return names_include(stalled, "name 30"); }, kDeadlineMs));
    // Fewer than 5 of the 30 names may arrive. The bound is not exactly one, which leaves room for
    // an update or two around the moment of resuming.
    EXPECT_LT(stalled.names().size(), 5u);
    EXPECT_TRUE(wait_until([&] { return !rig.paused(handle); }, kDeadlineMs));
}

} // namespace
