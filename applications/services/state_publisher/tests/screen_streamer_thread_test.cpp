// The streamer on its own thread and the kernel's tick, against a GUI that other threads draw on
// and lock: what must hold whatever the timing (no deadlock, no stall, no sampling while idle).

#include "fake_rtc.h"
#include "runtime_fixture.h"
#include "screen_streamer_private.h"
#include "test_gui.h"

#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using runtime_test::wait_until;

constexpr uint32_t kDeadlineMs = 10000;

using test_gui::numbered_picture;

struct Received {
    uint32_t tick;
    uint8_t flags;
    uint32_t picture;
};

class StreamerThread : public ::testing::Test {
protected:
    void SetUp() override {
        streamer_ = screen_streamer_alloc(GuiDisplayIdFront, &gui_, on_frame, this);
        screen_streamer_start(streamer_);
    }

    void TearDown() override {
        stop_drawing();
        release_callback();
        screen_streamer_free(streamer_);
    }

    // Draws a new picture every 8 ms, as the GUI's tick would, until stopped.
    void start_drawing() {
        drawer_ = std::thread([this] {
            while(!stop_drawer_) {
                test_gui::draw(&gui_, GuiDisplayIdFront, numbered_picture(++drawn_));
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
    }

    void stop_drawing() {
        stop_drawer_ = true;
        if(drawer_.joinable()) drawer_.join();
    }

    bool wait_for_frames(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return received_.size() >= count; });
    }

    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    size_t received_count() { return received().size(); }

    // Makes every callback wait until release_callback(), as a publisher with a full queue would.
    void hold_callback() {
        std::lock_guard lock(mutex_);
        callback_held_ = true;
    }

    void release_callback() {
        std::lock_guard lock(mutex_);
        callback_held_ = false;
        changed_.notify_all();
    }

    bool callback_waiting() {
        std::lock_guard lock(mutex_);
        return callback_waiting_;
    }

    // True once the thread waits on its queue with nothing left to do.
    bool streamer_idle() {
        vexo_mutex_acquire(streamer_->outputs_mutex, VexoWaitForever);
        const bool pending = streamer_->outputs_change_pending;
        vexo_mutex_release(streamer_->outputs_mutex);
        return !pending && runtime_test::is_blocked(streamer_->thread) &&
               vexo_message_queue_get_count(streamer_->thread_command_queue) == 0;
    }

    Gui gui_;
    ScreenStreamer* streamer_ = nullptr;
    // Runs in the callback before the frame is recorded; set before any output is enabled.
    std::function<void()> in_callback_;

private:
    static void on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t flags, void* context) {
        auto* self = static_cast<StreamerThread*>(context);
        EXPECT_EQ(display, GuiDisplayIdFront);
        EXPECT_STREQ(vexo_thread_get_name(vexo_thread_get_current_id()), "ScreenStreamer");
        EXPECT_FALSE(test_gui::lock_held());
        if(self->in_callback_) self->in_callback_();
        const uint32_t picture = test_gui::numbered_picture_number(*frame);
        std::unique_lock lock(self->mutex_);
        self->callback_waiting_ = true;
        self->changed_.wait(lock, [&] { return !self->callback_held_; });
        self->callback_waiting_ = false;
        self->received_.push_back({vexo_get_tick(), flags, picture});
        self->changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    bool callback_held_ = false;
    bool callback_waiting_ = false;
    std::thread drawer_;
    std::atomic<bool> stop_drawer_{false};
    std::atomic<uint32_t> drawn_{0};
};

TEST_F(StreamerThread, EnabledOutputGetsTheCurrentPictureThenEachChange) {
    test_gui::draw(&gui_, GuiDisplayIdFront, numbered_picture(41));
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    ASSERT_TRUE(wait_for_frames(1));
    test_gui::draw(&gui_, GuiDisplayIdFront, numbered_picture(42));
    ASSERT_TRUE(wait_for_frames(2));
    const std::vector<Received> frames = received();
    EXPECT_EQ(frames[0].picture, 41u);
    EXPECT_EQ(frames[1].picture, 42u);
    for(const Received& frame : frames) EXPECT_EQ(frame.flags, StreamFlagWebSocket);
}

TEST_F(StreamerThread, CallbackTakingTheGuiLockDoesNotDeadlock) {
    uint32_t next = 0;
    in_callback_ = [&] { test_gui::draw(&gui_, GuiDisplayIdFront, numbered_picture(++next)); };
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    EXPECT_TRUE(wait_for_frames(5));
}

TEST_F(StreamerThread, GuiLockHeld300msDelaysOneSampleThenFramesGoOn) {
    start_drawing();
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    ASSERT_TRUE(wait_for_frames(3));
    uint32_t held_from = 0;
    uint32_t held_until = 0;
    std::thread holder([&] {
        gui_lock(&gui_);
        held_from = vexo_get_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held_until = vexo_get_tick();
        gui_unlock(&gui_);
    });
    holder.join();
    const size_t before = received_count();
    ASSERT_TRUE(wait_for_frames(before + 5)) << "frames stopped after the GUI lock was held";
    // A frame copied just before the lock was taken may still reach the callback while it is held;
    // no later one can.
    size_t inside = 0;
    for(const Received& frame : received()) inside += frame.tick > held_from && frame.tick < held_until;
    EXPECT_LE(inside, 1u);
}

TEST_F(StreamerThread, WallClockSetBackAnHourKeepsFramesComing) {
    start_drawing();
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    ASSERT_TRUE(wait_for_frames(3));
    fake_rtc_set_ms(host_now_ms() - 3600 * 1000);
    const size_t before = received_count();
    EXPECT_TRUE(wait_for_frames(before + 5));
}

TEST_F(StreamerThread, NoSampleFor5sWhileEveryOutputIsDisabled) {
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    ASSERT_TRUE(wait_for_frames(1));
    screen_streamer_disable_output(streamer_, StatePublisherTransportClassWebSocket);
    ASSERT_TRUE(wait_until([&] { return streamer_idle(); }, kDeadlineMs));
    const uint32_t reads = gui_.frame_reads.load();
    start_drawing();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(gui_.frame_reads.load(), reads);
    EXPECT_EQ(received_count(), 1u);

    screen_streamer_enable_output(streamer_, StatePublisherTransportClassMQTT, 500);
    ASSERT_TRUE(wait_for_frames(2)) << "the streamer did not come back";
    EXPECT_EQ(received().back().flags, StreamFlagMQTT);
}

// The web server's thread adds and removes transports while the streamer waits in its callback
// for room in the publisher's queue: neither call may wait for the streamer.
TEST_F(StreamerThread, EnableAndDisableNeverWaitForTheStreamer) {
    hold_callback();
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassWebSocket, 100);
    ASSERT_TRUE(wait_until([&] { return callback_waiting(); }, kDeadlineMs));

    std::atomic<bool> done{false};
    std::thread caller([&] {
        for(int i = 0; i < 20; i++) {
            screen_streamer_enable_output(streamer_, StatePublisherTransportClassMQTT, 500);
            screen_streamer_disable_output(streamer_, StatePublisherTransportClassMQTT);
            screen_streamer_enable_output(streamer_, StatePublisherTransportClassBLE, 1000);
            screen_streamer_disable_output(streamer_, StatePublisherTransportClassBLE);
        }
        done = true;
    });
    const bool returned = wait_until([&] { return done.load(); }, kDeadlineMs);
    release_callback();
    caller.join();
    EXPECT_TRUE(returned) << "enabling or disabling waited for the streamer's callback";

    // The changes made meanwhile are all seen: an output enabled now gets the picture.
    ASSERT_TRUE(wait_for_frames(1));
    screen_streamer_enable_output(streamer_, StatePublisherTransportClassBLE, 1000);
    ASSERT_TRUE(wait_for_frames(2));
    EXPECT_EQ(received().back().flags, StreamFlagBLE);
}

// An output enabled before the start is served by the first round: its wait is 0, which the
// queue answers as "nothing there" rather than as a timeout.
TEST(StreamerLifecycle, OutputEnabledBeforeTheStartGetsAFrameThenTheStreamerFrees) {
    Gui gui;
    std::atomic<int> frames{0};
    const auto count = [](GuiDisplayId, const ScreenStreamerFrame*, uint8_t, void* context) {
        ++*static_cast<std::atomic<int>*>(context);
    };
    for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        screen_streamer_free(screen_streamer_alloc(display, &gui, count, &frames));
        frames = 0;
        ScreenStreamer* streamer = screen_streamer_alloc(display, &gui, count, &frames);
        screen_streamer_enable_output(streamer, StatePublisherTransportClassWebSocket, 100);
        screen_streamer_start(streamer);
        EXPECT_TRUE(wait_until([&] { return frames.load() > 0; }, kDeadlineMs));
        screen_streamer_free(streamer);
    }
}

} // namespace
