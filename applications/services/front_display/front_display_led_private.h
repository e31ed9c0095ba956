#pragma once

// Shared by the LED driver and the row scan (one module with two public headers) and their tests.

#include "front_display_driver.h"
#include "vexo_hal_gpdma.h"

#include <atomic>
#include <cstdint>

constexpr uint32_t kFrontDisplayPixels = FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT;
constexpr uint32_t kFrontDisplayGroups = 384;
constexpr uint32_t kFrontDisplayGroupBytes = 36;
constexpr uint32_t kFrontDisplayPositions = 1152;
// Transfers that carry a Vsync after init; the one after them lights the rows.
constexpr uint32_t kFrontDisplayVsyncs = 10;
constexpr uint8_t kFrontDisplayVsyncByte = 0xA8;
constexpr uint8_t kFrontDisplayScanOff = 0x20;
constexpr uint32_t kFrontDisplayRegisterWriteBytes = 40;

// The chips' configuration registers, bit 0 first (the first field in the lowest bits).
struct LedDriverCfg1 {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5; // scan lines - 1
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
};

struct LedDriverCfg2 {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
};

struct LedDriverCfg3 {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
};

struct LedDriverCfg4 {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
};

static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg2) == 2 && sizeof(LedDriverCfg3) == 2 &&
              sizeof(LedDriverCfg4) == 2);

// One write of the configuration sequence: the command and its three values (value 0 reaches the
// red chips, value 1 the green, value 2 the blue).
struct LedDriverRegisterWrite {
    LedDriverCommand command;
    uint16_t value0;
    uint16_t value1;
    uint16_t value2;
};

constexpr uint32_t kLedDriverConfigurationWrites = 5;

struct FrontDisplayDriver {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[kFrontDisplayPositions];
    // gamma_lut's entries already spread into their four wire bytes: one look-up per colour byte.
    uint32_t word_lut[256];
    uint32_t dma_channel;
    // Shared with the interrupt handlers.
    std::atomic<uint32_t> refresh_count;
    std::atomic<uint32_t> vsync_count;
    // A transfer was armed and has not completed.
    std::atomic<bool> busy;
    std::atomic<FrontDisplayDriverCallback> load_done_callback;
    std::atomic<void*> callback_context;
};

struct FrontDisplayScan {
    VexoHalGpdmaNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[24];
    std::atomic<bool> data_sync;
};

extern FrontDisplayDriver led_driver;
extern FrontDisplayScan led_scan;

// Pure parts of the driver (no peripheral): the tables and the encoding.
void front_display_driver_build_index_lut(uint16_t* index_lut);
void front_display_driver_build_gamma_lut(uint16_t* gamma_lut, uint32_t* word_lut, uint8_t brightness);
void front_display_driver_encode(
    const uint8_t* frame, const uint16_t* index_lut, const uint32_t* word_lut, uint8_t* spi_buf);
// The configuration sequence sent at init, in order.
const LedDriverRegisterWrite* front_display_driver_configuration();
// One 16-bit word as four wire bytes, with LE over its last `le_cycles` cycles (0..16).
void front_display_driver_put_word(uint8_t* out, uint16_t data, uint32_t le_cycles);
// The 40 bytes of a configuration register write carrying three values (value 0 reaches the red
// chips, value 2 the blue ones).
void front_display_driver_build_register_write(
    uint8_t* out, LedDriverCommand command, uint16_t value0, uint16_t value1, uint16_t value2);

// The scan timer's compare interrupt: the Vsync (while due) and the armed transfer's start.
void front_display_driver_on_scan_compare();
