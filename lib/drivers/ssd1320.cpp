/*
 * Feeds the display controller along two paths that differ in the level of the data/command pin.
 * Commands go through ssd1320_send_command, one bus hold each; pixels go through a Frame, which
 * sends the address window as commands and then keeps the bus until the last pixel is out.
 * ssd1320_init must run first, as it sets up the pins and sends the table that both paths depend
 * on.
 */
#include "ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>

#include <array>

namespace {

constexpr uint32_t kTimeout = 100;
constexpr size_t kClearPiece = 32;
constexpr uint8_t kWait = 0xFE;
constexpr uint8_t kEnd = 0xFF;
constexpr size_t kMaxParameters = 15;

constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr uint8_t kContrast = 0x81;
// Column addresses count bytes (two pixels each); rows span the controller's 160 lines.
constexpr uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

VexoHalSpiBusHandle* const kHandle = &vexo_hal_spi_bus_handle_back_display;

// Holds the bus for one frame: the window as commands, then the pixels as data.
class Frame {
public:
    // Sending the window again moves the write position back to its start, so each frame begins at
    // the first pixel. Without it a frame would carry on where the last one ended: 6400 bytes at
    // 80 per row fill 80 of the window's 160 rows. The pin is left high for send().
    Frame() {
        vexo_hal_gpio_write(&gpio_back_display_dc, false);
        vexo_hal_spi_acquire(kHandle);
        vexo_hal_spi_bus_tx(kHandle, kWindow, sizeof kWindow, kTimeout);
        vexo_hal_gpio_write(&gpio_back_display_dc, true);
    }
    ~Frame() { vexo_hal_spi_release(kHandle); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void send(const uint8_t* data, size_t size) { vexo_hal_spi_bus_tx(kHandle, data, size, kTimeout); }
};

} // namespace

extern "C" {

// Leaves the display off; ssd1320_init turns it on once the RAM is cleared. The array size must
// follow each edit, since spare bytes would become zeros after the end mark.
const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0, 0xAE,                         // display off
    1, 0xD5, 0x22,                   // clock divider and oscillator
    1, 0xA8, 0x4F,                   // multiplex ratio: 80 lines
    1, 0xD3, 0x78,                   // display offset
    1, 0xA2, 0x00,                   // start line 0
    0, 0xA1,                         // segment remap
    0, 0xC0,                         // common scan direction
    1, 0xDA, 0x32,                   // common pins
    1, 0x81, 0x27,                   // contrast
    1, 0xBC, 0x10,                   // pre-charge voltage
    1, 0xD9, 0x42,                   // pre-charge period
    1, 0xDB, 0x30,                   // VCOMH
    1, 0xAD, 0x10,                   // internal reference
    3, 0xD8, 0xD5, 0xF0, 0x21,       // display enhancement
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F, // grey levels
    1, 0x20, 0x00,                   // horizontal addressing
    0, 0xA4,                         // display from RAM
    0, 0xA6,                         // not inverted
    0xFF,
};

void ssd1320_send_command(VexoHalSpiBusHandle* handle, const uint8_t* command, size_t len) {
    vexo_check(command != nullptr && len != 0);
    vexo_hal_gpio_write(&gpio_back_display_dc, false);
    vexo_hal_spi_acquire(handle);
    vexo_hal_spi_bus_tx(handle, command, len, kTimeout);
    vexo_hal_spi_release(handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    vexo_check(table != nullptr);
    size_t at = 0;
    for (;;) {
        // Catches a table that ends without its 0xFF before the read goes past it.
        vexo_check(at < length);
        const uint8_t n = table[at];
        if (n == kEnd) {
            return;
        }
        // Both marks are above the largest parameter count, so they can't be mistaken for an
        // entry.
        if (n == kWait) {
            vexo_check(at + 1 < length);
            vexo_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        // Checked before sending, so no byte outside the table goes out. The entry 3, 0xD8, 0xD5,
        // 0xF0, 0x21 sends four bytes from at + 1 and moves on by five.
        vexo_check(n <= kMaxParameters && at + 2 + n <= length);
        ssd1320_send_command(kHandle, table + at + 1, size_t{1} + n);
        at += size_t{2} + n;
    }
}

void ssd1320_clear(void) {
    static constexpr std::array<uint8_t, kClearPiece> kZeros{};
    Frame frame;
    // The piece size must divide the frame: 6400 / 32 is 200 pieces, all in one hold of the bus,
    // so they arrive as one unbroken frame.
    for (size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearPiece) {
        frame.send(kZeros.data(), kZeros.size());
    }
}

void ssd1320_draw(const uint8_t* buf) {
    vexo_check(buf != nullptr);
    Frame frame;
    frame.send(buf, SSD1320_FRAME_SIZE);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? kDisplayOff : kDisplayOn;
    ssd1320_send_command(kHandle, &command, 1);
}

void ssd1320_set_contrast(uint8_t contrast) {
    // Replaces the table's 0x27 until the next ssd1320_init. Command and value travel in one
    // transfer.
    const uint8_t command[] = {kContrast, contrast};
    ssd1320_send_command(kHandle, command, sizeof command);
}

void ssd1320_init(void) {
    vexo_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    vexo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    vexo_hal_gpio_write(&gpio_back_display_dc, true);
    vexo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    vexo_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof display_init_table_ssd1320);
    // Clearing comes while the display and its panel supply are off, so whatever the RAM held at
    // power-up is never shown.
    ssd1320_clear();
    vexo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    // Gives the panel supply time to rise before the display is switched on.
    vexo_delay_ms(5);
    ssd1320_sleep_mode(false);
    vexo_delay_ms(10);
}

} // extern "C"
