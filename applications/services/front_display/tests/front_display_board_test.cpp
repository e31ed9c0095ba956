// The front display service with the real driver and row scan, through the hardware layer's
// peripheral models, against the board's LED driver chain: the configuration per colour, ten
// Vsyncs before the rows light, a drawn frame as the chips' grey values, the same frame drawn again,
// and a power line that drops and comes back.

#include "front_display.h"
#include "front_display_led_private.h"
#include "power.h"

#include "board_led_chain.h"
#include "board_pump.h"
#include "internal/gpio.h"
#include "runtime_fixture.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_resources.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" bool power_is_battery_ready(Power*) {
    return true;
}

namespace {

constexpr uint8_t kPortB = 1;
constexpr uint8_t kPowerPin = 12;

uint16_t gamma_at_full(uint8_t value) {
    return static_cast<uint16_t>(65535.0f * std::pow(value / 255.0f, 1.0f / 0.35f));
}

std::vector<uint16_t> read_png16(const std::string& path) {
    std::vector<uint16_t> out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    std::vector<uint8_t> row(72 * 6);
    for (int y = 0; y < 16; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (size_t i = 0; i < row.size(); i += 2) {
            out.push_back(static_cast<uint16_t>(row[i] << 8 | row[i + 1]));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

class FrontDisplayBoardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (srv_ != nullptr) {
            return;
        }
        vexo_record_init();
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal::gpio::attach_to_wire();
        pump_ = new BoardPump;
        control_ = board_control_alloc();
        chain_ = board_led_chain_alloc(pump_->model(), control_, dir_.c_str());
        ASSERT_TRUE(pump_->start());
        static int power_stand_in;
        vexo_record_create(POWER_RECORD, &power_stand_in);
        vexo_thread_start(vexo_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        // What the board sees while the chips come up: (Vsyncs, lit lines) whenever either changes.
        ASSERT_TRUE(pump_->wait_for([] {
            BoardLedChainState s{};
            board_led_chain_get_state(chain_, &s);
            if (start_samples_.empty() || start_samples_.back() != std::make_pair(s.vsyncs, s.lines_lit)) {
                start_samples_.emplace_back(s.vsyncs, s.lines_lit);
            }
            return vexo_record_exists(FRONT_DISPLAY_RECORD) && s.lines_lit == 24;
        }));
        srv_ = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    }

    static BoardLedChainState state() {
        return pump_->with([](BoardModel*) {
            BoardLedChainState s{};
            board_led_chain_get_state(chain_, &s);
            return s;
        });
    }
    static void expect_configured() {
        const BoardLedChainState s = state();
        const struct {
            BoardLedChainColour colour;
            uint16_t cfg2;
        } colours[] = {{BoardLedChainRed, 0x7FFF}, {BoardLedChainGreen, 0x73FF}, {BoardLedChainBlue, 0x5FFF}};
        for (uint32_t block = 0; block < 3; ++block) {
            for (const auto& c : colours) {
                const uint32_t chip = board_led_chain_chip(block, c.colour);
                EXPECT_EQ(s.cfg[chip][0], 0x1730) << "chip " << chip;
                EXPECT_EQ(s.cfg[chip][1], c.cfg2) << "chip " << chip;
                EXPECT_EQ(s.cfg[chip][2], 0x41F7) << "chip " << chip;
                EXPECT_EQ(s.cfg[chip][3], 0x4001) << "chip " << chip;
                EXPECT_TRUE(s.output_enabled[chip]) << "chip " << chip;
            }
        }
        EXPECT_EQ(s.vsyncs, 10u);
        EXPECT_EQ(s.lines_lit, 24u);
    }
    // A distinct colour per pixel: blue is the column, green the row.
    static std::vector<uint8_t> pattern() {
        std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 72; ++x) {
                uint8_t* p = &frame[(y * 72 + x) * 3];
                p[0] = static_cast<uint8_t>(x * 3);
                p[1] = static_cast<uint8_t>(y * 16);
                p[2] = static_cast<uint8_t>(255 - x - y);
            }
        }
        return frame;
    }
    // The chips' values the pattern must give: each byte's gamma entry, red first on the board.
    static std::vector<uint16_t> expected_grey(const std::vector<uint8_t>& frame) {
        std::vector<uint16_t> out(frame.size());
        for (size_t pixel = 0; pixel < frame.size() / 3; ++pixel) {
            out[pixel * 3 + 0] = gamma_at_full(frame[pixel * 3 + 2]);
            out[pixel * 3 + 1] = gamma_at_full(frame[pixel * 3 + 1]);
            out[pixel * 3 + 2] = gamma_at_full(frame[pixel * 3 + 0]);
        }
        return out;
    }
    static bool board_shows(const std::vector<uint16_t>& expected) {
        return pump_->wait_for([&] {
            std::vector<uint16_t> shown(expected.size());
            board_led_chain_get_pixels(chain_, shown.data());
            return shown == expected;
        });
    }
    static void draw(const std::vector<uint8_t>& frame) {
        runtime_test::run_in_thread([&] {
            front_display_draw(srv_, frame.data());
            return 0;
        });
    }

    static BoardPump* pump_;
    static BoardControl* control_;
    static BoardLedChain* chain_;
    static FrontDisplaySrv* srv_;
    static std::string dir_;
    static std::vector<std::pair<uint32_t, uint32_t>> start_samples_;
};

BoardPump* FrontDisplayBoardTest::pump_ = nullptr;
BoardControl* FrontDisplayBoardTest::control_ = nullptr;
BoardLedChain* FrontDisplayBoardTest::chain_ = nullptr;
FrontDisplaySrv* FrontDisplayBoardTest::srv_ = nullptr;
// A folder of its own: other tests capture panels under the same file names at the same time.
std::string FrontDisplayBoardTest::dir_ = [] {
    char folder[] = "/tmp/front_display_board_XXXXXX";
    return std::string(mkdtemp(folder));
}();
std::vector<std::pair<uint32_t, uint32_t>> FrontDisplayBoardTest::start_samples_;

TEST_F(FrontDisplayBoardTest, ChipsAreConfiguredPerColourAndRowsLightAfterTenVsyncs) {
    expect_configured();
    for (const auto& [vsyncs, lines] : start_samples_) {
        EXPECT_TRUE(lines == 0 || vsyncs == 10) << lines << " lines lit after " << vsyncs << " Vsyncs";
    }
    EXPECT_EQ(led_driver.vsync_count.load(), 10u);
    EXPECT_EQ(led_driver.refresh_count.load(), 11u);
}

TEST_F(FrontDisplayBoardTest, ADrawnFrameComesBackAsEachBytesGammaEntry) {
    const std::vector<uint8_t> frame = pattern();
    draw(frame);
    const std::vector<uint16_t> expected = expected_grey(frame);
    ASSERT_TRUE(board_shows(expected));
    const std::string reply = pump_->control(control_, R"({"cmd":"front","file":"front_raw.png","raw":1})");
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
    EXPECT_EQ(read_png16(dir_ + "/front_raw.png"), expected);
}

TEST_F(FrontDisplayBoardTest, TheSamePictureDrawnAgainIsATransferEachTime) {
    const std::vector<uint8_t> frame = pattern();
    draw(frame);
    const std::vector<uint16_t> expected = expected_grey(frame);
    ASSERT_TRUE(board_shows(expected));
    // The picture shows as its last bytes are clocked in, a little before the transfer ends and
    // is counted: each draw is taken to have transferred once the count passes the one read before
    // it, so only the first could be fooled by the count of the one before, and three must pass.
    for (int again = 1; again <= 3; ++again) {
        const uint32_t before = state().transfers;
        draw(frame);
        ASSERT_TRUE(pump_->wait_for([&] {
            BoardLedChainState s{};
            board_led_chain_get_state(chain_, &s);
            return s.transfers > before;
        })) << again;
        EXPECT_TRUE(board_shows(expected)) << again;
    }
    EXPECT_EQ(state().vsyncs, 10u);
    EXPECT_EQ(state().lines_lit, 24u);
}

TEST_F(FrontDisplayBoardTest, APowerLineDropRestartsTheChipsAndThePictureReturns) {
    const std::vector<uint8_t> frame = pattern();
    draw(frame);
    const std::vector<uint16_t> expected = expected_grey(frame);
    ASSERT_TRUE(board_shows(expected));
    // As a person does it (the firmware has stopped before the line comes back), and as a pulse
    // shorter than the way of its edges to the service.
    for (const bool wait_for_stop : {true, false}) {
        pump_->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kPowerPin, BoardWireDriveLow); });
        EXPECT_FALSE(state().supply_on);
        EXPECT_TRUE(board_shows(std::vector<uint16_t>(expected.size(), 0)));
        if (wait_for_stop) {
            ASSERT_TRUE(pump_->wait_for([] {
                BoardLedChainState s{};
                board_led_chain_get_state(chain_, &s);
                return s.scan_flags == 0;
            }));
        }
        pump_->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kPowerPin, BoardWireDriveRelease); });
        ASSERT_TRUE(board_shows(expected)) << (wait_for_stop ? "after a stop" : "after a pulse");
        expect_configured();
    }
}

} // namespace
