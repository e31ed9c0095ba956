// The OLED controller's driver over the SPI bus against the board's controller model, in one
// process over the board wire.

#include "ssd1320.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_resources.h"

#include "board_control.h"
#include "board_pump.h"
#include "board_ssd1320.h"
#include "hal_test_environment.h"
#include "internal/gpio.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Draws through the display driver over SPI and checks the result in the controller model: its
// pixels, its state, a PNG it writes and the tearing pulses it puts on a pin. The board is started
// once per process and the driver initialised after the pump is running. What the driver sends
// arrives later than the call returns, so most checks first send a contrast change and wait until
// the model reports it. That overwrites the contrast, so the start-up value has to be checked
// before the first such wait in the process.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

// Raised by the pin's callback and read by the test thread, hence atomic. It runs on across tests,
// which compare it with a value taken earlier.
std::atomic<int> tearing_edges{0};

class Ssd1320Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The death-test alias shares these static members, and GoogleTest calls this for both
        // suites, so the second call must not build another board.
        if (pump_ != nullptr) {
            return;
        }
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal::gpio::attach_to_wire();
        vexo_hal_spi_config_init_early();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/ssd1320_test_XXXXXX";
        dir_ = mkdtemp(dir);
        pump_ = new BoardPump;
        control_ = board_control_alloc();
        oled_ = board_ssd1320_alloc(pump_->model(), control_, dir_.c_str());
        ASSERT_TRUE(pump_->start());
        ssd1320_init();
        vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
        vexo_hal_gpio_add_int_callback(&gpio_back_display_fr, [](void*) { tearing_edges.fetch_add(1); }, nullptr);
    }

    // The board's state once everything sent so far has arrived: a contrast change marks the end.
    static BoardSsd1320State settled() {
        // Two calls in a row use different values, even when the byte wraps from 255 to 0, so the
        // contrast left by the previous call cannot end the wait early. The first value is 1,
        // unlike the table's 0x27.
        static uint8_t marker = 0;
        ++marker;
        ssd1320_set_contrast(marker);
        BoardSsd1320State state{};
        // The predicate fills the state it tests, so the caller gets the very snapshot in which
        // the marker was seen.
        EXPECT_TRUE(pump_->wait_for([&] {
            board_ssd1320_get_state(oled_, &state);
            return state.contrast == marker;
        }));
        return state;
    }

    // One byte per pixel, row after row, holding levels 0 to 15. Waits for pending traffic first,
    // and so changes the contrast as a side effect.
    static std::vector<uint8_t> shown() {
        settled();
        std::vector<uint8_t> pixels(BOARD_SSD1320_WIDTH * BOARD_SSD1320_HEIGHT);
        pump_->with([&](BoardModel*) {
            board_ssd1320_get_pixels(oled_, pixels.data());
            return 0;
        });
        return pixels;
    }

    static std::string command(const std::string& line) { return pump_->control(control_, line); }

    static BoardPump* pump_;
    static BoardControl* control_;
    static BoardSsd1320* oled_;
    static std::string dir_;
};

BoardPump* Ssd1320Test::pump_ = nullptr;
BoardControl* Ssd1320Test::control_ = nullptr;
BoardSsd1320* Ssd1320Test::oled_ = nullptr;
std::string Ssd1320Test::dir_;

// A pattern with every level, both nibbles and an asymmetric corner, so swapped nibbles, rows or
// a shifted start all show.
std::vector<uint8_t> test_frame(std::vector<uint8_t>* levels) {
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    levels->assign(BOARD_SSD1320_WIDTH * BOARD_SSD1320_HEIGHT, 0);
    for (uint32_t y = 0; y < BOARD_SSD1320_HEIGHT; ++y) {
        for (uint32_t x = 0; x < BOARD_SSD1320_WIDTH; ++x) {
            // The 8 x 4 corner is at full level; elsewhere the level rises by one every ten
            // columns and every row. At x = 25, y = 3 it is 2 + 3 = 5.
            const auto level = static_cast<uint8_t>(x < 8 && y < 4 ? 15 : (x / 10 + y) % 16);
            (*levels)[y * BOARD_SSD1320_WIDTH + x] = level;
            // Two pixels share a byte, the even column in the low nibble and the odd one in the
            // high nibble. Column 25 goes into byte 12 of its row, where level 5 is stored as 0x50
            // without disturbing column 24.
            uint8_t& byte = frame[y * (BOARD_SSD1320_WIDTH / 2) + x / 2];
            byte = static_cast<uint8_t>((x & 1) ? (byte & 0x0F) | level << 4 : (byte & 0xF0) | level);
        }
    }
    return frame;
}

// If the file cannot be opened as a PNG, the result is empty and the width and height are left
// untouched, so callers set them to 0 beforehand and their size checks then fail.
std::vector<uint8_t> read_png(const std::string& path, uint32_t* width, uint32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return {};
    }
    // Set between the two libpng calls: it asks for conversion to one grey byte per pixel, and
    // PNG_IMAGE_SIZE below computes the buffer from it.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST_F(Ssd1320Test, StartsUpOnWithTheTableContrastAndAClearFrame) {
    // Start-up ends with the display switched on; the table's contrast is the last one sent.
    BoardSsd1320State state{};
    ASSERT_TRUE(pump_->wait_for([&] {
        board_ssd1320_get_state(oled_, &state);
        return state.display_on && state.supply_on;
    }));
    // Uses the state captured above, because shown() replaces the contrast with its marker.
    EXPECT_EQ(state.contrast, 0x27);
    for (uint8_t level : shown()) {
        ASSERT_EQ(level, 0);
    }
}

TEST_F(Ssd1320Test, ThePngShowsTheFrameTheDriverDrew) {
    std::vector<uint8_t> levels;
    const std::vector<uint8_t> frame = test_frame(&levels);
    ssd1320_draw(frame.data());
    EXPECT_EQ(shown(), levels);

    const std::string reply = command(R"({"cmd":"oled","file":"pattern.png"})");
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> png = read_png(dir_ + "/pattern.png", &width, &height);
    ASSERT_EQ(width, BOARD_SSD1320_WIDTH);
    ASSERT_EQ(height, BOARD_SSD1320_HEIGHT);
    for (size_t i = 0; i < levels.size(); ++i) {
        // Multiplying by 17 spreads 4 bits over 8: level 0 stays 0, 5 becomes 85 and 15 becomes
        // 255.
        ASSERT_EQ(png[i], levels[i] * 17) << "pixel " << i % BOARD_SSD1320_WIDTH << "," << i / BOARD_SSD1320_WIDTH;
    }
    // A name that climbs out of the output directory must be refused.
    EXPECT_NE(command(R"({"cmd":"oled","file":"../escape.png"})").find("\"ok\":false"), std::string::npos);

    ssd1320_clear();
    for (uint8_t level : shown()) {
        ASSERT_EQ(level, 0);
    }
}

TEST_F(Ssd1320Test, SleepBlanksThePanelAndStopsTheTearingSignal) {
    std::vector<uint8_t> levels;
    const std::vector<uint8_t> frame = test_frame(&levels);
    ssd1320_draw(frame.data());
    ssd1320_sleep_mode(true);
    // The controller still takes commands while asleep; otherwise the contrast marker would never
    // arrive here.
    EXPECT_FALSE(settled().display_on);
    for (uint8_t level : shown()) {
        ASSERT_EQ(level, 0);
    }
    // Noted after the sleep command has certainly reached the model. At about 60 a second, a
    // signal still running would add some six edges in the 100 ms below.
    const int asleep = tearing_edges.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kernel_isr_call(0, [](void*) {}, nullptr);
    EXPECT_LE(tearing_edges.load(), asleep + 1) << "at most one edge already on its way";

    ssd1320_sleep_mode(false);
    EXPECT_EQ(shown(), levels) << "the RAM kept the frame";
    // About 60 edges a second: counted over at least half a second of board time.
    const int before = tearing_edges.load();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_->wait_for([&] { return tearing_edges.load() >= before + 30; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Thirty edges at 60 a second take 0.5 s. The bound of 0.3 s leaves room for timing jitter and
    // fails above 100 a second.
    EXPECT_GT(seconds, 0.3) << "not much faster than 60 a second";
}

// Nobody can see the tearing pulses while the pin's input is off (analog mode): the panel model
// stops making them and starts again once the pin is an input again.
TEST_F(Ssd1320Test, TheTearingSignalPausesWhileItsPinIsAnalog) {
    // Reads the model's own pulse count. The edge counter would stand still with the pin's input
    // off whether or not pulses were made.
    const auto pulses = [] {
        BoardSsd1320State state{};
        pump_->with([&](BoardModel*) {
            board_ssd1320_get_state(oled_, &state);
            return 0;
        });
        return state.tearing_pulses;
    };
    vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    // The model learns of the pin's new mode with a delay, and a pulse made before that would
    // break the equality check below.
    ASSERT_TRUE(pump_->wait_for([&] { return !board_model_pin_heard(pump_->model(), 2, 5); }));
    const uint32_t off = pulses();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pulses(), off);

    vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // The callback added at suite start is enabled again and not added a second time. This also
    // leaves the signal working for later tests.
    vexo_hal_gpio_enable_int_callback(&gpio_back_display_fr);
    const int before = tearing_edges.load();
    ASSERT_TRUE(pump_->wait_for([&] { return tearing_edges.load() >= before + 3; }));
    EXPECT_GE(pulses(), off + 3);
}

TEST_F(Ssd1320Test, TheStartUpTableEndsAtItsEndMarker) {
    std::vector<uint8_t> table(display_init_table_ssd1320, display_init_table_ssd1320 + SSD1320_INIT_TABLE_SIZE);
    size_t entries = 0;
    // An entry is an argument count, a command and that many arguments, so it spans 2 + count
    // bytes: {0x01, 0x81, 0x10} is three. The marker 0xFF stands where a count would.
    for (size_t at = 0; table[at] != 0xFF; at += 2 + table[at]) {
        ++entries;
    }
    EXPECT_EQ(entries, 18u);
    std::vector<uint8_t> levels;
    const std::vector<uint8_t> frame = test_frame(&levels);
    ssd1320_draw(frame.data());
    const uint32_t before = settled().commands;
    // Bytes after the end marker are never read, however long the caller says the table is.
    table.insert(table.end(), {0x00, 0xA7, 0x00, 0xA5});
    ssd1320_send_init_sequence(table.data(), table.size());
    // The extra one is the contrast command that this second settled() sends itself.
    EXPECT_EQ(settled().commands, before + entries + 1) << "the table's commands and the marker";
    // Pixels read as 0 while the display is off, so it is switched on before the frame is
    // compared.
    ssd1320_sleep_mode(false);
    EXPECT_EQ(shown(), levels) << "neither inverted nor all on";
}

using Ssd1320DeathTest = Ssd1320Test;

TEST_F(Ssd1320DeathTest, MalformedTablesStopTheSystem) {
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    // Two complete entries, after which the table stops without 0xFF.
    const uint8_t no_end[] = {0x00, 0xAE, 0x01, 0x81, 0x10};
    EXPECT_EXIT(ssd1320_send_init_sequence(no_end, sizeof no_end), crashed, "vexo_check failed");
    // The count promises two arguments, four bytes in all, but the table has three.
    const uint8_t cut_entry[] = {0x02, 0x21, 0x00};
    EXPECT_EXIT(ssd1320_send_init_sequence(cut_entry, sizeof cut_entry), crashed, "vexo_check failed");
    uint8_t too_many[20] = {16, 0xBE};
    too_many[19] = 0xFF;
    EXPECT_EXIT(ssd1320_send_init_sequence(too_many, sizeof too_many), crashed, "vexo_check failed");
}

} // namespace
