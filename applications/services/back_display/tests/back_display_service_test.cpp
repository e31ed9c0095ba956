// The back display service on a recording controller driver, with the tearing pin on the board
// wire: start-up, packing, the write on the tearing edge (and the pin's input off while nothing
// waits), contrast, sleep holders and the release without a holder.

#include "back_display.h"
#include "ssd1320.h"

#include "board_pump.h"
#include "internal/gpio.h"
#include "runtime_fixture.h"
#include "vexo_hal_resources.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Packed = std::array<uint8_t, SSD1320_FRAME_SIZE>;

struct FakePanel {
    std::mutex mutex;
    int inits = 0;
    std::vector<Packed> frames;
    std::vector<int> contrast;
    std::vector<bool> sleep;
};

FakePanel& panel() {
    static FakePanel fake;
    return fake;
}

} // namespace

extern "C" {

void ssd1320_init(void) {
    std::lock_guard guard(panel().mutex);
    ++panel().inits;
}
void ssd1320_draw(const uint8_t* buf) {
    Packed copy;
    std::memcpy(copy.data(), buf, copy.size());
    std::lock_guard guard(panel().mutex);
    panel().frames.push_back(copy);
}
void ssd1320_sleep_mode(bool sleep) {
    std::lock_guard guard(panel().mutex);
    panel().sleep.push_back(sleep);
}
void ssd1320_set_contrast(uint8_t contrast) {
    std::lock_guard guard(panel().mutex);
    panel().contrast.push_back(contrast);
}

} // extern "C"

namespace {

constexpr uint8_t kPortC = 2;
constexpr uint8_t kTearingPin = 5;
using Frame = std::vector<uint8_t>;

class BackDisplayServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (srv_ != nullptr) {
            return;
        }
        setenv("CI", "true", 1); // a crash exits rather than waiting for a debugger
        vexo_record_init();
        vexo_hal_resources_init_early();
        vexo_hal::gpio::attach_to_wire();
        pump_ = new BoardPump;
        ASSERT_TRUE(pump_->start());
        vexo_thread_start(vexo_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr));
        ASSERT_TRUE(runtime_test::wait_until([] { return vexo_record_exists(BACK_DISPLAY_RECORD); }));
        srv_ = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));
    }

    template <typename Check>
    static bool eventually(Check check) {
        return runtime_test::wait_until([&] {
            std::lock_guard guard(panel().mutex);
            return check(panel());
        });
    }
    template <typename Read>
    static auto read(Read body) {
        std::lock_guard guard(panel().mutex);
        return body(panel());
    }
    template <typename Body>
    static void in_thread(Body body) {
        runtime_test::run_in_thread([&] {
            body();
            return 0;
        });
    }
    static void draw(const Frame& frame) {
        in_thread([&] { back_display_draw(srv_, frame.data()); });
    }
    static void tearing_edge() {
        pump_->with([](BoardModel* model) {
            board_model_set_pin(model, kPortC, kTearingPin, BoardWireDriveHigh);
            return board_model_set_pin(model, kPortC, kTearingPin, BoardWireDriveLow);
        });
    }
    static Frame flat(uint8_t value) {
        return Frame(SSD1320_WIDTH * SSD1320_HEIGHT, value);
    }
    static size_t written() {
        return read([](FakePanel& p) { return p.frames.size(); });
    }

    static BoardPump* pump_;
    static BackDisplaySrv* srv_;
};

BoardPump* BackDisplayServiceTest::pump_ = nullptr;
BackDisplaySrv* BackDisplayServiceTest::srv_ = nullptr;

TEST_F(BackDisplayServiceTest, StartsTheControllerWithContrast25) {
    EXPECT_EQ(read([](FakePanel& p) { return p.inits; }), 1);
    EXPECT_EQ(read([](FakePanel& p) { return p.contrast; }).front(), 25);
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

TEST_F(BackDisplayServiceTest, PacksEachPixelsUpperNibbleTheLeftOneLow) {
    const struct {
        uint8_t left;
        uint8_t right;
        uint8_t packed;
    } cases[] = {
        {0x10, 0x1F, 0x11}, {0xFF, 0x00, 0x0F}, {0x00, 0xFF, 0xF0}, {0xAB, 0xCD, 0xCA}, {0x0F, 0xF0, 0xF0},
    };
    Frame frame = flat(0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        frame[2 * i] = cases[i].left;
        frame[2 * i + 1] = cases[i].right;
    }
    const size_t before = written();
    draw(frame);
    tearing_edge();
    ASSERT_TRUE(eventually([before](FakePanel& p) { return p.frames.size() == before + 1; }));
    const Packed packed = read([](FakePanel& p) { return p.frames.back(); });
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(packed[i], cases[i].packed) << "pixels " << std::hex << int(cases[i].left) << " " << int(cases[i].right);
    }
}

TEST_F(BackDisplayServiceTest, OnlyTheNewestFrameIsWrittenAndOnlyOnATearingEdge) {
    const size_t before = written();
    draw(flat(0x10));
    draw(flat(0x20));
    tearing_edge();
    ASSERT_TRUE(eventually([before](FakePanel& p) { return p.frames.size() == before + 1; }));
    EXPECT_EQ(read([](FakePanel& p) { return p.frames.back()[0]; }), 0x22);
    // An edge with nothing new writes nothing: the next frame is the only one more.
    tearing_edge();
    draw(flat(0x30));
    tearing_edge();
    ASSERT_TRUE(eventually([](FakePanel& p) { return p.frames.back()[0] == 0x33; }));
    EXPECT_EQ(written(), before + 2);
}

// A still panel costs no interrupts: once the last frame is out the tearing pin's input is off,
// so the board sends nothing about it; the next frame turns it on again, and an edge from before
// that does not write the frame.
TEST_F(BackDisplayServiceTest, TheTearingPinIsHeardOnlyWhileAFrameWaits) {
    const auto heard = [] {
        return pump_->with([](BoardModel* model) { return board_model_pin_heard(model, kPortC, kTearingPin); });
    };
    draw(flat(0x40));
    ASSERT_TRUE(runtime_test::wait_until(heard));
    tearing_edge();
    ASSERT_TRUE(eventually([](FakePanel& p) { return p.frames.back()[0] == 0x44; }));
    ASSERT_TRUE(runtime_test::wait_until([&] { return !heard(); })) << "the pin still listens with nothing to write";
    const size_t frames = written();
    tearing_edge();

    draw(flat(0x50));
    ASSERT_TRUE(runtime_test::wait_until(heard));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(written(), frames) << "an edge from before the frame wrote it";
    tearing_edge();
    ASSERT_TRUE(eventually([](FakePanel& p) { return p.frames.back()[0] == 0x55; }));
    EXPECT_EQ(written(), frames + 1);
}

// Frames drawn back to back raise draw events that the service may take after it has already
// swapped their frame in, while the next frame is being packed: once the drawing stops, the
// panel must show the last frame, not one before it.
TEST_F(BackDisplayServiceTest, FramesDrawnBackToBackLeaveTheNewestOnThePanel) {
    constexpr int kRounds = 50;
    constexpr int kBurst = 14; // distinct values within a burst
    for (int round = 0; round < kRounds; ++round) {
        // Both nibbles alike: a flat frame packs to its own value.
        uint8_t last = 0;
        in_thread([&] {
            for (int i = 0; i < kBurst; ++i) {
                last = static_cast<uint8_t>(0x11 * (1 + (round + i) % 15));
                back_display_draw(srv_, flat(last).data());
            }
        });
        // Edges until the last frame is out (a loaded machine may take its time), then a few
        // more, which must write nothing: no frame is left to send.
        bool out = false;
        for (int edge = 0; edge < 2000 && !out; ++edge) {
            tearing_edge();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            out = read([&](FakePanel& p) { return p.frames.back()[0] == last; });
        }
        ASSERT_TRUE(out) << "round " << round;
        const size_t frames = written();
        for (int edge = 0; edge < 3; ++edge) {
            tearing_edge();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(written(), frames) << "round " << round << ": an older frame went out after the last";
    }
}

TEST_F(BackDisplayServiceTest, ThePanelSleepsWhileAnyHolderAsks) {
    const struct {
        bool request;
        bool asleep;
    } steps[] = {{true, true}, {true, true}, {false, true}, {false, false}};
    for (const auto& step : steps) {
        const size_t before = read([](FakePanel& p) { return p.sleep.size(); });
        in_thread([&] { back_display_sleep_mode(srv_, step.request); });
        ASSERT_TRUE(eventually([before](FakePanel& p) { return p.sleep.size() == before + 1; }));
        EXPECT_EQ(read([](FakePanel& p) { return bool(p.sleep.back()); }), step.asleep);
    }
    in_thread([] { back_display_set_contrast(srv_, {0x42}); });
    EXPECT_TRUE(eventually([](FakePanel& p) { return p.contrast.back() == 0x42; }));
}

TEST_F(BackDisplayServiceTest, AReleaseWithoutAHolderStopsTheSystem) {
    EXPECT_EXIT(in_thread([] { back_display_sleep_mode(srv_, false); }), ::testing::ExitedWithCode(70),
        "without a sleep holder");
}

} // namespace
