// The window's picture after the firmware's display services (their real drivers, through the
// hardware layer's models) have drawn on both panels: "screen" is "front" lifted to the eye's
// lightness and scaled 8x and "oled" scaled 4x, each in its place, and the window itself shows
// the same picture.

#include "back_display.h"
#include "front_display.h"
#include "front_display_driver.h"
#include "power.h"

#include "board_pump.h"
#include "board_window.h"
#include "board_window_private.h"
#include "internal/gpio.h"
#include "runtime_fixture.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_spi.h"

#include <core/record.h>
#include <core/thread.h>

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" bool power_is_battery_ready(Power*) {
    return true;
}

namespace {

using namespace board_window;

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(y * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
};

Image read_png(const std::string& path) {
    Image out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        out.width = image.width;
        out.height = image.height;
    }
    return out;
}

bool ok(const std::string& reply) {
    return reply.find(R"("ok":true)") != std::string::npos;
}

// `panel` drawn at `place`, each of its pixels a square of `scale`.
void expect_placed(const Image& screen, const Image& panel, const Rect& place, uint32_t scale, const char* name) {
    ASSERT_EQ(panel.width * scale, place.w) << name;
    ASSERT_EQ(panel.height * scale, place.h) << name;
    for (uint32_t y = 0; y < place.h; ++y) {
        for (uint32_t x = 0; x < place.w; ++x) {
            ASSERT_EQ(screen.at(place.x + x, place.y + y), panel.at(x / scale, y / scale))
                << name << " at " << x << "," << y;
        }
    }
}

TEST(WindowPanelsTest, ScreenShowsBothPanelsAsTheirPicturesGiveThem) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    vexo_record_init();
    vexo_hal_bus_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_spi_config_init_early();
    vexo_hal::gpio::attach_to_wire();
    // Owners declared before the pump, so that they go after its loop thread and the window first.
    std::unique_ptr<BoardControl, decltype(&board_control_free)> control_owner(board_control_alloc(),
                                                                              board_control_free);
    std::unique_ptr<BoardLedChain, decltype(&board_led_chain_free)> chain_owner(nullptr, board_led_chain_free);
    std::unique_ptr<BoardSsd1320, decltype(&board_ssd1320_free)> oled_owner(nullptr, board_ssd1320_free);
    std::unique_ptr<BoardWindow, decltype(&board_window_free)> window_owner(nullptr, board_window_free);
    BoardPump pump;
    BoardControl* control = control_owner.get();
    // A folder of its own: other tests write front.png and oled.png into the shared one.
    const std::string dir = ::testing::TempDir() + "window_panels_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    BoardLedChain* chain = board_led_chain_alloc(pump.model(), control, dir.c_str());
    BoardSsd1320* oled = board_ssd1320_alloc(pump.model(), control, dir.c_str());
    BoardWindowOptions options{};
    options.model = pump.model();
    options.control = control;
    options.board_dir = dir.c_str();
    options.front = chain;
    options.oled = oled;
    options.show = true;
    BoardWindow* window = board_window_alloc(&options);
    chain_owner.reset(chain);
    oled_owner.reset(oled);
    window_owner.reset(window);
    ASSERT_TRUE(board_window_is_shown(window));
    ASSERT_TRUE(pump.start());

    static int power_stand_in;
    vexo_record_create(POWER_RECORD, &power_stand_in);
    vexo_thread_start(vexo_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
    vexo_thread_start(vexo_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr));
    ASSERT_TRUE(pump.wait_for([&] {
        BoardLedChainState s{};
        board_led_chain_get_state(chain, &s);
        return vexo_record_exists(FRONT_DISPLAY_RECORD) && vexo_record_exists(BACK_DISPLAY_RECORD) && s.lines_lit == 24;
    }));
    auto* front = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    auto* back = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));

    // Colours that differ from pixel to pixel, so a panel off by one pixel or one channel shows.
    std::vector<uint8_t> front_frame(FRONT_DISPLAY_FRAME_SIZE);
    for (uint32_t i = 0; i < 72 * 16; ++i) {
        front_frame[i * 3 + 0] = static_cast<uint8_t>(i * 7);
        front_frame[i * 3 + 1] = static_cast<uint8_t>(255 - i % 72 * 3);
        front_frame[i * 3 + 2] = static_cast<uint8_t>(i / 72 * 16);
    }
    std::vector<uint8_t> back_frame(160 * 80);
    std::vector<uint8_t> levels(back_frame.size());
    for (uint32_t i = 0; i < back_frame.size(); ++i) {
        levels[i] = static_cast<uint8_t>((i % 160 + i / 160) % 16);
        back_frame[i] = static_cast<uint8_t>(levels[i] << 4);
    }
    runtime_test::run_in_thread([&] {
        front_display_draw(front, front_frame.data());
        back_display_draw(back, back_frame.data());
        return 0;
    });
    // The chips' values at full brightness: each byte's gamma entry, the frame's third byte red.
    std::vector<uint16_t> grey(front_frame.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t byte = front_frame[i - i % 3 + 2 - i % 3];
        grey[i] = static_cast<uint16_t>(65535.0f * std::pow(byte / 255.0f, 1.0f / 0.35f));
    }
    ASSERT_TRUE(pump.wait_for([&] {
        std::vector<uint8_t> shown(levels.size());
        board_ssd1320_get_pixels(oled, shown.data());
        std::vector<uint16_t> lit(grey.size());
        board_led_chain_get_pixels(chain, lit.data());
        return shown == levels && lit == grey;
    }));

    ASSERT_TRUE(ok(pump.control(control, R"({"cmd":"screen"})")));
    ASSERT_TRUE(ok(pump.control(control, R"({"cmd":"front"})")));
    ASSERT_TRUE(ok(pump.control(control, R"({"cmd":"oled"})")));
    const Image screen = read_png(dir + "/" BOARD_WINDOW_PNG);
    ASSERT_EQ(screen.width, kWidth);
    ASSERT_EQ(screen.height, kHeight);
    Image front_seen = read_png(dir + "/" BOARD_LED_CHAIN_PNG);
    for (uint8_t& level : front_seen.rgb) {
        level = perceived_level(level);
    }
    expect_placed(screen, front_seen, kFrontRect, kFrontScale, "front");
    expect_placed(screen, read_png(dir + "/" BOARD_SSD1320_PNG), kBackRect, kBackScale, "oled");

    // The window redraws within a frame or two of a change; its surface then holds the picture.
    const auto window_shows_screen = [&] {
        SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(1));
        if (surface == nullptr || surface->format->format != SDL_PIXELFORMAT_XRGB8888) {
            return false;
        }
        for (uint32_t y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch);
            for (uint32_t x = 0; x < kWidth; ++x) {
                if ((row[x] & 0xFFFFFF) != screen.at(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(pump.wait_for(window_shows_screen, std::chrono::seconds(5)));

    const std::string refused = pump.control(control, R"({"cmd":"screen","file":"../screen.png"})");
    EXPECT_FALSE(ok(refused)) << refused;
}

} // namespace
