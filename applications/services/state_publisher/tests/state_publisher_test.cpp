// The publisher on a thread of its own with transports of the test's: what each transport gets
// and when, through its rate limiter, pauses, heartbeats, reused slots and a clock set back. The
// services are not followed here: the test schedules the updates itself, as they would.

#include "fake_rtc.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "state_publisher_private.h"
#include "state_stream_reader.h"
#include "test_gui.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(10);
// Long enough that no heartbeat falls into a test that does not want one.
constexpr uint32_t kNoHeartbeatMs = 600000;
constexpr RateLimiterLimit kUnlimited = {0, 0};
constexpr RateLimiterLimit kWebSocketLimit = {1000, 11};

struct Message {
    Clock::time_point at;
    state_stream::State state;
};

// A transport of the test's: it keeps every message it gets, decoded.
class TestTransport {
public:
    static void on_message(SharedByteArray* message, void* context) {
        auto* self = static_cast<TestTransport*>(context);
        Message received{Clock::now(), {}};
        EXPECT_TRUE(state_stream::read(shared_byte_array_get_data(message), shared_byte_array_get_size(message),
                                       &received.state));
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(std::move(received));
        self->arrived_.notify_all();
    }

    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // Waits until a message satisfies `match`; returns it (or a State with no time when none came).
    Message wait_for(const std::function<bool(const state_stream::State&)>& match,
                     std::chrono::milliseconds deadline = kDeadline) {
        std::unique_lock lock(mutex_);
        Message found{};
        arrived_.wait_for(lock, deadline, [&] {
            for(const Message& message : messages_) {
                if(match(message.state)) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    bool wait_count(size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kDeadline, [&] { return messages_.size() >= count; });
    }

    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
};

bool has_name(const state_stream::State& state, const std::string& name) {
    for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_device_name_tag)) {
        if(name == update->update.state.device_name.name) return true;
    }
    return false;
}

class StatePublisherTest : public ::testing::Test {
protected:
    void start(uint32_t heartbeat_ms = kNoHeartbeatMs) {
        [[maybe_unused]] static const bool records = (vexo_record_init(), true);
        fake_rtc_reset();
        heartbeat_ms_ = heartbeat_ms;
        thread_ = vexo_thread_alloc_ex("StatePublisherSrv", 16384, run, this);
        vexo_thread_start(thread_);
        ASSERT_TRUE(runtime_test::wait_until([&] { return publisher_.load() != nullptr; }, 10000));
    }

    void TearDown() override {
        if(thread_ == nullptr) return;
        vexo_event_loop_stop(publisher_.load()->event_loop);
        vexo_thread_join(thread_);
        vexo_thread_free(thread_);
    }

    StatePublisher* publisher() { return publisher_.load(); }

    // The publisher may call a transport up to its end (a heartbeat, the picture of a new
    // transport), which comes after the test's body: the fixture keeps them until then.
    TestTransport& new_transport() { return transports_.emplace_back(); }

    StatePublisherTransportHandle add(TestTransport& transport, StatePublisherTransportClass cls,
                                      RateLimiterLimit limit = kWebSocketLimit) {
        return state_publisher_add_transport(publisher(), cls, 100, limit, TestTransport::on_message, &transport);
    }

    // A paused WebSocket transport, and an unlimited MQTT one that tells when the publisher has
    // stored what was scheduled (settle).
    StatePublisherTransportHandle add_paused(TestTransport& transport, TestTransport& probe) {
        const StatePublisherTransportHandle handle = add(transport, StatePublisherTransportClassWebSocket);
        add(probe, StatePublisherTransportClassMQTT, kUnlimited);
        state_publisher_set_paused(publisher(), handle, true);
        // Until the pause, the publisher may have sent it the picture of the moment; sends happen
        // under the lock that pausing takes, so none is under way any more.
        transport.clear();
        return handle;
    }

    void schedule(ZUN_State_StateUpdate* update, uint8_t flags = StreamFlagAll) {
        state_publisher_schedule_state_update(publisher(), update, flags);
    }

    void brightness(uint8_t level, uint8_t flags = StreamFlagAll) {
        const BrightnessControlState state{BrightnessControlBrightnessModeManual, level, level};
        schedule(state_update_from_brightness(&state), flags);
    }

    void key(InputKey key, InputType type = InputTypePress) {
        const InputEvent event{key, type, 0, 1};
        schedule(state_update_from_input(&event));
    }

    void name(const std::string& text, uint8_t flags = StreamFlagAll) {
        schedule(state_update_from_device_name(text.c_str()), flags);
    }

    // Every update scheduled before has been stored: the queue keeps its order, and the probe's
    // name reached the probe transport.
    std::string probe_name() const { return "probe " + std::to_string(probes_); }

    void settle(TestTransport& probe, uint8_t probe_flags) {
        const std::string text = "probe " + std::to_string(++probes_);
        name(text, probe_flags);
        ASSERT_NE(probe.wait_for([&](const auto& state) { return has_name(state, text); }).state.timestamp, 0u) << text;
    }

    Gui gui_;

private:
    static int32_t run(void* context) {
        auto* self = static_cast<StatePublisherTest*>(context);
        StatePublisherOptions options;
        options.gui = &self->gui_;
        options.sources = 0;
        options.heartbeat_ms = self->heartbeat_ms_;
        StatePublisher* publisher = state_publisher_alloc(options);
        self->publisher_.store(publisher);
        state_publisher_run(publisher);
        state_publisher_free(publisher);
        return 0;
    }

    std::deque<TestTransport> transports_;
    VexoThread* thread_ = nullptr;
    std::atomic<StatePublisher*> publisher_{nullptr};
    uint32_t heartbeat_ms_ = kNoHeartbeatMs;
    int probes_ = 0;
};

// While paused, the transport collects: two brightness levels become the later one, two key
// presses stay two, in order, ahead of the latest values; resuming sends all of it at once, in
// one message.
TEST_F(StatePublisherTest, PausedTransportCollectsAndGetsItAllInOneMessageOnResume) {
    start();
    TestTransport& transport = new_transport();
    TestTransport& probe = new_transport();
    const StatePublisherTransportHandle handle = add_paused(transport, probe);
    brightness(20);
    key(InputKeyOk);
    brightness(80);
    key(InputKeyBack);
    settle(probe, StreamFlagMQTT);
    EXPECT_TRUE(transport.messages().empty());

    const auto resumed = Clock::now();
    state_publisher_set_paused(publisher(), handle, false);
    const Message message = transport.wait_for([](const auto& state) { return !state.updates.empty(); });
    EXPECT_LT(message.at - resumed, std::chrono::seconds(2));
    // The transport's first frame (the picture when it was added) may come with them.
    std::vector<state_stream::Update> updates;
    for(const auto& update : message.state.updates) {
        if(update.update.which_state != ZUN_State_StateUpdate_frame_tag) updates.push_back(update);
    }
    ASSERT_EQ(updates.size(), 3u);
    ASSERT_EQ(updates[0].update.which_state, ZUN_State_StateUpdate_input_tag);
    EXPECT_EQ(updates[0].update.state.input.event.button_event.button, ZUN_Input_Button_OK);
    ASSERT_EQ(updates[1].update.which_state, ZUN_State_StateUpdate_input_tag);
    EXPECT_EQ(updates[1].update.state.input.event.button_event.button, ZUN_Input_Button_BACK);
    ASSERT_EQ(updates[2].update.which_state, ZUN_State_StateUpdate_brightness_tag);
    EXPECT_EQ(updates[2].update.state.brightness.setting.manual.brightness, 80u);
}

// The 129th input event finds the queue full: it is emptied, with a warning, and the event kept.
TEST_F(StatePublisherTest, FullInputQueueIsEmptiedWithAWarning) {
    LogCapture log;
    start();
    TestTransport& transport = new_transport();
    TestTransport& probe = new_transport();
    const StatePublisherTransportHandle handle = add_paused(transport, probe);
    for(int i = 0; i < 128; i++) key(InputKeyOk);
    settle(probe, StreamFlagMQTT);
    EXPECT_FALSE(log.contains("Sequential updates full, dropping"));
    key(InputKeyStart);
    settle(probe, StreamFlagMQTT);
    EXPECT_TRUE(log.contains("Sequential updates full, dropping"));

    state_publisher_set_paused(publisher(), handle, false);
    const Message message = transport.wait_for([](const auto& state) { return !state.updates.empty(); });
    const auto inputs = state_stream::of_kind(message.state, ZUN_State_StateUpdate_input_tag);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0]->update.state.input.event.button_event.button, ZUN_Input_Button_START);
}

// With nothing to send, each transport still hears the time about every 991 ms.
TEST_F(StatePublisherTest, IdleTransportsGetHeartbeats) {
    start(kHeartbeatPeriodMs);
    TestTransport& websocket = new_transport();
    TestTransport& mqtt = new_transport();
    add(websocket, StatePublisherTransportClassWebSocket);
    add(mqtt, StatePublisherTransportClassMQTT);
    // Each transport's first message carries the picture of the moment; then heartbeats.
    EXPECT_TRUE(websocket.wait_count(4));
    EXPECT_TRUE(mqtt.wait_count(4));
    for(TestTransport* transport : {&websocket, &mqtt}) {
        std::vector<Message> heartbeats;
        for(const Message& message : transport->messages()) {
            if(message.state.updates.empty()) heartbeats.push_back(message);
        }
        ASSERT_GE(heartbeats.size(), 3u);
        for(size_t i = 0; i < heartbeats.size(); i++) {
            EXPECT_FALSE(heartbeats[i].state.has_error);
            EXPECT_GT(heartbeats[i].state.timestamp, 0u);
            if(i == 0) continue;
            // Loose bounds: the machine may be busy, but a heartbeat is neither doubled nor lost.
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(heartbeats[i].at - heartbeats[i - 1].at);
            EXPECT_GT(gap.count(), 500);
            EXPECT_LT(gap.count(), 2500);
        }
    }
}

// A slot given to a new transport holds nothing of the one before: neither its latest values nor
// its input events.
TEST_F(StatePublisherTest, ReusedSlotDeliversNothingOfItsPreviousOwner) {
    start();
    TestTransport& first = new_transport();
    TestTransport& second = new_transport();
    TestTransport& probe = new_transport();
    const StatePublisherTransportHandle handle = add_paused(first, probe);
    // For this class only: what every class was sent is the state a new transport starts from.
    brightness(33, StreamFlagWebSocket);
    key(InputKeyOk);
    settle(probe, StreamFlagMQTT);
    state_publisher_del_transport(publisher(), handle);

    ASSERT_EQ(add(second, StatePublisherTransportClassWebSocket), handle);
    name("after reuse", StreamFlagWebSocket);
    const Message message = second.wait_for([](const auto& state) { return has_name(state, "after reuse"); });
    ASSERT_GT(message.state.timestamp, 0u);
    for(const Message& received : second.messages()) {
        EXPECT_TRUE(state_stream::of_kind(received.state, ZUN_State_StateUpdate_brightness_tag).empty());
        EXPECT_TRUE(state_stream::of_kind(received.state, ZUN_State_StateUpdate_input_tag).empty());
    }
    EXPECT_TRUE(first.messages().empty());
}

// A WebSocket transport whose window is full holds its update; a store for another class
// meanwhile must not lose the wake-up at the window's end (the heartbeat is far away here).
TEST_F(StatePublisherTest, HeldUpdateGoesOutAtItsWindowsEndWhateverIsSentMeanwhile) {
    start();
    TestTransport& websocket = new_transport();
    TestTransport& mqtt = new_transport();
    add(websocket, StatePublisherTransportClassWebSocket, {300, 1});
    add(mqtt, StatePublisherTransportClassMQTT, kUnlimited);
    name("first", StreamFlagWebSocket);
    const Message first = websocket.wait_for([](const auto& state) { return has_name(state, "first"); });
    ASSERT_GT(first.state.timestamp, 0u);
    name("held", StreamFlagWebSocket);
    name("frame for the cloud", StreamFlagMQTT);
    ASSERT_GT(mqtt.wait_for([](const auto& state) { return has_name(state, "frame for the cloud"); }).state.timestamp, 0u);

    const Message held = websocket.wait_for([](const auto& state) { return has_name(state, "held"); });
    ASSERT_GT(held.state.timestamp, 0u) << "the held update never came";
    EXPECT_GE(held.at - first.at, std::chrono::milliseconds(250));
    EXPECT_LT(held.at - first.at, std::chrono::seconds(3));
}

// The number a test frame carries in its second byte; -1 for a message without a frame.
int frame_number(const state_stream::State& state) {
    const auto frames = state_stream::of_kind(state, ZUN_State_StateUpdate_frame_tag);
    return frames.empty() || frames[0]->bytes.size() < 2 ? -1 : frames[0]->bytes[1];
}

// A window shared with frames: after a window that carried one state change, frames leave room for
// two, a frame kept back is replaced by the newer one, which goes out with the next state change,
// and a frame kept back with no state change after it goes out when the window ends.
TEST_F(StatePublisherTest, StateChangesGoBeforeFramesInTheWindow) {
    start();
    TestTransport& websocket = new_transport();
    add(websocket, StatePublisherTransportClassWebSocket, {1000, 3});
    const auto frame = [&](uint8_t number) {
        const uint8_t data[] = {0x7F, number, 0, 0};
        const ScreenStreamerFrame picture{72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE,
                                          data, sizeof(data)};
        schedule(state_update_from_frame(&picture), StreamFlagWebSocket);
    };
    name("one");
    const Message one = websocket.wait_for([](const auto& state) { return has_name(state, "one"); });
    ASSERT_GT(one.state.timestamp, 0u);
    // Into the next window (it follows this one while less than a window has passed since).
    std::this_thread::sleep_until(one.at + std::chrono::milliseconds(1100));

    frame(1);
    frame(2);
    frame(3);
    name("two");
    frame(4);
    const Message two = websocket.wait_for([](const auto& state) { return has_name(state, "two"); });
    ASSERT_GT(two.state.timestamp, 0u);
    EXPECT_EQ(frame_number(two.state), 3) << "the kept-back frame rides with the state change";
    const Message last = websocket.wait_for([](const auto& state) { return frame_number(state) == 4; });
    EXPECT_GT(last.state.timestamp, 0u) << "a kept-back frame never went out";
    std::vector<int> frames;
    for(const Message& message : websocket.messages()) {
        if(frame_number(message.state) > 0) frames.push_back(frame_number(message.state));
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 3, 4})) << "frame 2 was replaced before it went out";
}

// The wall clock set an hour back (SNTP, "date", the API) changes the messages' time but neither
// stalls a full window nor the heartbeat.
TEST_F(StatePublisherTest, ClockSetAnHourBackKeepsTheStreamGoing) {
    start(kHeartbeatPeriodMs);
    TestTransport& transport = new_transport();
    add(transport, StatePublisherTransportClassWebSocket, {1000, 2});
    name("one");
    name("two");
    const Message before = transport.wait_for([](const auto& state) { return has_name(state, "two"); });
    ASSERT_GT(before.state.timestamp, 0u);

    fake_rtc_set_ms(int64_t(before.state.timestamp) - 3600 * 1000);
    name("after the step");
    const Message after = transport.wait_for([](const auto& state) { return has_name(state, "after the step"); });
    ASSERT_GT(after.state.timestamp, 0u) << "nothing after the clock moved back";
    EXPECT_LT(after.state.timestamp + 3500 * 1000, before.state.timestamp);
    EXPECT_LT(after.at - before.at, std::chrono::seconds(4));

    transport.clear();
    const Message heartbeat = transport.wait_for([](const auto& state) { return state.updates.empty(); });
    EXPECT_GT(heartbeat.state.timestamp, 0u) << "no heartbeat after the clock moved back";
}

// A frame the streamer took just before the last transport of a class went still names that
// class: nobody stores it, nothing breaks.
TEST_F(StatePublisherTest, UpdateForAClassWithoutTransportIsDropped) {
    start();
    TestTransport& websocket = new_transport();
    add(websocket, StatePublisherTransportClassWebSocket, kUnlimited);
    const uint8_t data[] = {0x7F, 1, 2, 3};
    const ScreenStreamerFrame frame{72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE, data,
                                    sizeof(data)};
    schedule(state_update_from_frame(&frame), StreamFlagMQTT | StreamFlagBLE);
    name("still here", StreamFlagWebSocket);
    const Message message = websocket.wait_for([](const auto& state) { return has_name(state, "still here"); });
    ASSERT_GT(message.state.timestamp, 0u);
    EXPECT_TRUE(state_stream::of_kind(message.state, ZUN_State_StateUpdate_frame_tag).empty());
}

// The services report changes only: a transport added later starts from the last value of each
// kind of state at once, without waiting for a change or a heartbeat, and without the input
// events that went before it.
TEST_F(StatePublisherTest, NewTransportStartsFromTheLatestStateOfEachKind) {
    start();
    TestTransport& probe = new_transport();
    add(probe, StatePublisherTransportClassMQTT, kUnlimited);
    brightness(20);
    brightness(90);
    name("desk");
    key(InputKeyOk);
    settle(probe, StreamFlagAll);

    TestTransport& late = new_transport();
    add(late, StatePublisherTransportClassWebSocket, kUnlimited);
    const Message message = late.wait_for([](const auto& state) {
        return !state_stream::of_kind(state, ZUN_State_StateUpdate_brightness_tag).empty();
    });
    const auto levels = state_stream::of_kind(message.state, ZUN_State_StateUpdate_brightness_tag);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]->update.state.brightness.actual_brightness, 90u);
    EXPECT_TRUE(has_name(message.state, probe_name()));
    for(const Message& received : late.messages()) {
        EXPECT_TRUE(state_stream::of_kind(received.state, ZUN_State_StateUpdate_input_tag).empty());
    }
}

// A transport gets the front display's picture as soon as it is added, as a frame update.
TEST_F(StatePublisherTest, NewTransportGetsTheCurrentPicture) {
    test_gui::draw(&gui_, GuiDisplayIdFront, test_gui::numbered_picture(7));
    start();
    TestTransport& websocket = new_transport();
    add(websocket, StatePublisherTransportClassWebSocket);
    const Message message = websocket.wait_for([](const auto& state) {
        return !state_stream::of_kind(state, ZUN_State_StateUpdate_frame_tag).empty();
    });
    const auto frames = state_stream::of_kind(message.state, ZUN_State_StateUpdate_frame_tag);
    ASSERT_EQ(frames.size(), 1u);
    const ZUN_Frame_Frame& frame = frames[0]->update.state.frame;
    EXPECT_EQ(frame.width, 72u);
    EXPECT_EQ(frame.height, 16u);
    EXPECT_EQ(frame.encoding, ZUN_Frame_Encoding_RUN_LENGTH);
    EXPECT_EQ(frame.pixel_format, ZUN_Frame_PixelFormat_RGB888);
    const ScreenStreamerFrame streamed{72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE,
                                       frames[0]->bytes.data(), frames[0]->bytes.size()};
    EXPECT_EQ(test_gui::numbered_picture_number(streamed), 7u);
}

} // namespace
