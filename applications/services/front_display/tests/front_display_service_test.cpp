// The front display service on a recording LED driver, with the power line on the board wire:
// start-up, the blanking ramp in both directions and turning round, brightness while blanked,
// frames drawn while blanked, and the power line dropping during a transfer.

#include "front_display.h"
#include "front_display_fake_led.h"
#include "power.h"

#include "board_pump.h"
#include "internal/gpio.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "vexo_hal_resources.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" bool power_is_battery_ready(Power*) {
    return true;
}

namespace {

constexpr uint8_t kPortB = 1;
constexpr uint8_t kPowerPin = 12;

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

class FrontDisplayServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (srv_ != nullptr) {
            return;
        }
        log_ = new LogCapture;
        vexo_record_init();
        vexo_hal_resources_init_early();
        vexo_hal::gpio::attach_to_wire();
        pump_ = new BoardPump;
        ASSERT_TRUE(pump_->start());
        static int power_stand_in;
        vexo_record_create(POWER_RECORD, &power_stand_in);
        vexo_thread_start(vexo_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        ASSERT_TRUE(runtime_test::wait_until([] { return vexo_record_exists(FRONT_DISPLAY_RECORD); }));
        srv_ = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    }

    template <typename Check>
    static bool eventually(Check check, uint32_t timeout_ms = 5000) {
        return runtime_test::wait_until([&] {
            std::lock_guard guard(fake_led().mutex);
            return check(fake_led());
        }, timeout_ms);
    }
    template <typename Read>
    static auto read(Read body) {
        std::lock_guard guard(fake_led().mutex);
        return body(fake_led());
    }
    static size_t brightness_mark() {
        return read([](FakeLed& f) { return f.brightness.size(); });
    }
    static std::vector<int> brightness_since(size_t mark) {
        return read([mark](FakeLed& f) { return std::vector<int>(f.brightness.begin() + mark, f.brightness.end()); });
    }
    static size_t call_mark() {
        return read([](FakeLed& f) { return f.calls.size(); });
    }
    static std::vector<std::string> calls_since(size_t mark) {
        return read([mark](FakeLed& f) { return std::vector<std::string>(f.calls.begin() + mark, f.calls.end()); });
    }

    static void draw(uint8_t value) {
        Frame frame;
        frame.fill(value);
        runtime_test::run_in_thread([&] {
            front_display_draw(srv_, frame.data());
            return 0;
        });
    }
    static void set_brightness(uint8_t value) {
        runtime_test::run_in_thread([value] {
            front_display_set_brightness(srv_, {value});
            return 0;
        });
    }
    static void set_blanked(bool blanked) {
        runtime_test::run_in_thread([blanked] {
            front_display_set_blanked(srv_, blanked);
            return 0;
        });
    }
    // Draws a frame and completes transfers that an earlier case left running until the frame
    // has gone out; it stays in progress.
    static void show(uint8_t value) {
        draw(value);
        for (int i = 0; i < 4 && !eventually([value](FakeLed& f) { return !f.frames.empty() && f.frames.back()[0] == value; }, 300); ++i) {
            complete_transfer();
        }
        EXPECT_EQ(read([](FakeLed& f) { return f.frames.back()[0]; }), value);
    }
    // The chain has taken the frame: the driver's completion, in interrupt context.
    static void complete_transfer() {
        runtime_test::run_in_isr([] { fake_led().callback(fake_led().context); });
    }
    // Runs a ramp and returns what the driver was given, once it has been quiet for a while.
    static std::vector<int> ramp(bool blanked, size_t expected_steps) {
        const size_t mark = brightness_mark();
        set_blanked(blanked);
        EXPECT_TRUE(eventually([&](FakeLed& f) { return f.brightness.size() >= mark + expected_steps; }));
        // A ramp that ran past its end would change the brightness again within a tick or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return brightness_since(mark);
    }

    static LogCapture* log_;
    static BoardPump* pump_;
    static FrontDisplaySrv* srv_;
};

LogCapture* FrontDisplayServiceTest::log_ = nullptr;
BoardPump* FrontDisplayServiceTest::pump_ = nullptr;
FrontDisplaySrv* FrontDisplayServiceTest::srv_ = nullptr;

TEST_F(FrontDisplayServiceTest, StartsTheHardwareWhenABatteryIsPresent) {
    EXPECT_EQ(calls_since(0), (std::vector<std::string>{
                                  "scan_init", "driver_init 100", "set_callback", "scan_start", "driver_start"}));
    EXPECT_TRUE(runtime_test::wait_until([] { return log_->contains("Front Display Service started"); }));
}

TEST_F(FrontDisplayServiceTest, RampsDownAndUpInTwelfthsOfTheBrightness) {
    const struct {
        uint8_t brightness;
        std::vector<int> down;
        std::vector<int> up;
    } cases[] = {
        {100, {92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 100}},
        {11, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {50, {46, 42, 38, 34, 30, 26, 22, 18, 14, 10, 6, 2, 0}, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 50}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        set_brightness(c.brightness);
        EXPECT_TRUE(eventually([&](FakeLed& f) { return !f.brightness.empty() && f.brightness.back() == c.brightness; }));
        EXPECT_EQ(ramp(true, c.down.size()), c.down) << "down from " << int(c.brightness);
        EXPECT_EQ(ramp(false, c.up.size()), c.up) << "up to " << int(c.brightness);
    }
    set_brightness(100);
}

TEST_F(FrontDisplayServiceTest, BlankingDuringAnUnblankTurnsRoundWhereTheRampIs) {
    // The blank must arrive while the unblank ramp runs; on a loaded machine this thread may
    // sleep through the whole ramp, so a run that reached the top is tried again.
    std::vector<int> values;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ramp(true, 13);
        const size_t mark = brightness_mark();
        set_blanked(false);
        ASSERT_TRUE(eventually([&](FakeLed& f) { return f.brightness.size() >= mark + 3; }));
        set_blanked(true);
        ASSERT_TRUE(eventually([&](FakeLed& f) { return f.brightness.size() > mark + 3 && f.brightness.back() == 0; }));
        values = brightness_since(mark);
        ramp(false, 13);
        if (*std::max_element(values.begin(), values.end()) < 100) {
            break;
        }
    }
    const auto peak = std::max_element(values.begin(), values.end());
    ASSERT_LT(*peak, 100) << "the ramp never turned round: the blank always came after its top";
    for (auto at = values.begin(); at != values.end(); ++at) {
        const int expected = at <= peak ? 8 * static_cast<int>(at - values.begin() + 1) : std::max(0, at[-1] - 8);
        EXPECT_EQ(*at, expected) << "step " << (at - values.begin());
    }
}

// A picture that does not change brings no new frames: the ramp's own brightness must still
// reach the LEDs, or the display stays lit while blanked.
TEST_F(FrontDisplayServiceTest, ARampReachesTheLedsWithoutNewFrames) {
    set_brightness(100);
    ASSERT_TRUE(eventually([](FakeLed& f) { return !f.brightness.empty() && f.brightness.back() == 100; }));
    show(0x55);
    complete_transfer();
    size_t taken = read([](FakeLed& f) { return f.frames.size(); });
    for (const bool blanked : {true, false}) {
        const int target = blanked ? 0 : 100;
        set_blanked(blanked);
        // The chain takes every transfer, as the hardware does.
        const auto shown = [target] {
            return read([target](FakeLed& f) { return f.brightness.back() == target && f.frame_brightness.back() == target; });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            done = shown();
            const size_t sent = read([](FakeLed& f) { return f.frames.size(); });
            if (sent > taken) {
                taken = sent;
                complete_transfer();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(read([](FakeLed& f) { return f.brightness.back(); }), target);
        EXPECT_EQ(read([](FakeLed& f) { return f.frame_brightness.back(); }), target)
            << (blanked ? "blanked" : "unblanked");
    }
}

TEST_F(FrontDisplayServiceTest, BrightnessWhileBlankedTakesTheRampValueAndSetsTheTarget) {
    const size_t mark = brightness_mark();
    set_blanked(true);
    ASSERT_TRUE(eventually([&](FakeLed& f) { return f.brightness.size() >= mark + 3; }));
    set_brightness(50);
    ASSERT_TRUE(eventually([&](FakeLed& f) { return f.brightness.back() == 0; }));
    const std::vector<int> down = brightness_since(mark);
    // The Brightness message gave the driver the ramp's value, never 50.
    EXPECT_EQ(std::count(down.begin(), down.end(), 50), 0);
    EXPECT_EQ(ramp(false, 13), (std::vector<int>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 50}));
    set_brightness(100);
}

TEST_F(FrontDisplayServiceTest, FramesDrawnWhileBlankedStayUnseenUntilTheNextOne) {
    show(0x11);
    complete_transfer();
    ramp(true, 13);
    const size_t frames = read([](FakeLed& f) { return f.frames.size(); });
    draw(0x22);
    // Each handled message sends the kept frame again for the ramp's new brightness.
    for (int i = 0; i < 3; ++i) {
        complete_transfer();
        draw(0x22);
    }
    ramp(false, 13);
    draw(0x22);
    complete_transfer(); // of whatever the ramp's last message sent; the new frame follows
    ASSERT_TRUE(eventually([](FakeLed& f) { return f.frames.back()[0] == 0x22; }));
    const std::vector<Frame> sent = read([](FakeLed& f) { return f.frames; });
    for (size_t i = frames; i + 1 < sent.size(); ++i) {
        EXPECT_EQ(sent[i][0], 0x11) << "frame " << i << " was drawn while blanked";
    }
    complete_transfer();
}

TEST_F(FrontDisplayServiceTest, OffDuringATransferThenOnSendsTheNextFrameAtOnce) {
    show(0x33);
    const size_t mark = call_mark();
    pump_->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kPowerPin, BoardWireDriveLow); });
    ASSERT_TRUE(eventually([&](FakeLed& f) { return f.calls.size() >= mark + 2; }));
    draw(0x44);
    pump_->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kPowerPin, BoardWireDriveRelease); });
    ASSERT_TRUE(eventually([](FakeLed& f) { return f.calls.back() == "send 68"; }));
    // No completion came for 0x33: Off forgot it, so 0x44 went out right after the restart.
    EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"scan_deinit", "driver_deinit", "scan_init",
                                     "driver_init 100", "set_callback", "scan_start", "driver_start", "send 68"}));
    complete_transfer();
}

} // namespace
