// The back display service with the real controller driver against the board's OLED model: the
// contrast at start, and a picture whose left and right pixels differ in every byte reaching
// the panel the right way round, as "oled" writes it to oled.png.

#include "back_display.h"

#include "board_pump.h"
#include "board_ssd1320.h"
#include "internal/gpio.h"
#include "runtime_fixture.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_spi.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(BackDisplayBoardTest, APictureReachesThePanelWithItsPixelsInOrder) {
    vexo_record_init();
    vexo_hal_bus_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_spi_config_init_early();
    vexo_hal::gpio::attach_to_wire();
    // Declared before the pump so that they outlive its loop thread.
    std::unique_ptr<BoardControl, decltype(&board_control_free)> control_owner(board_control_alloc(),
                                                                              board_control_free);
    std::unique_ptr<BoardSsd1320, decltype(&board_ssd1320_free)> oled_owner(nullptr,
                                                                           board_ssd1320_free);
    BoardPump pump;
    BoardControl* control = control_owner.get();
    // A folder of its own: other tests capture panels under the same file names at the same time.
    char folder[] = "/tmp/back_display_board_XXXXXX";
    const std::string dir = mkdtemp(folder);
    BoardSsd1320* oled = board_ssd1320_alloc(pump.model(), control, dir.c_str());
    oled_owner.reset(oled);
    ASSERT_TRUE(pump.start());
    vexo_thread_start(vexo_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr));
    ASSERT_TRUE(runtime_test::wait_until([] { return vexo_record_exists(BACK_DISPLAY_RECORD); }));
    auto* srv = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));
    // The record stands before the service's start-up commands have all crossed the wire.
    BoardSsd1320State state{};
    EXPECT_TRUE(pump.wait_for([&] {
        board_ssd1320_get_state(oled, &state);
        return state.contrast == 25 && state.display_on;
    })) << "contrast " << int(state.contrast) << ", on " << state.display_on;

    // Even columns bright and odd ones dark on the left half, the other way round on the right,
    // with a level per row.
    std::vector<uint8_t> frame(160 * 80);
    std::vector<uint8_t> levels(frame.size());
    for (uint32_t y = 0; y < 80; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            const bool lit = ((x & 1) == 0) == (x < 80);
            levels[y * 160 + x] = lit ? static_cast<uint8_t>(1 + y % 15) : 0;
            frame[y * 160 + x] = static_cast<uint8_t>(levels[y * 160 + x] << 4 | 0x0F);
        }
    }
    runtime_test::run_in_thread([&] {
        back_display_draw(srv, frame.data());
        return 0;
    });
    ASSERT_TRUE(pump.wait_for([&] {
        std::vector<uint8_t> shown(levels.size());
        board_ssd1320_get_pixels(oled, shown.data());
        return shown == levels;
    }));
    const std::string reply = pump.control(control, R"({"cmd":"oled"})");
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir + "/" BOARD_SSD1320_PNG).c_str()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
    ASSERT_EQ(png.size(), levels.size());
    for (size_t i = 0; i < png.size(); ++i) {
        ASSERT_EQ(png[i], levels[i] * 17) << "x " << i % 160 << " y " << i / 160;
    }
}

} // namespace
