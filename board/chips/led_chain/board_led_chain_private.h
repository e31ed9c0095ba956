#pragma once

// The chain's state, shared by its files.

#include "board_led_chain.h"

#include <array>
#include <string>

constexpr uint32_t kLedChainGreyWords = 16 * BOARD_LED_CHAIN_LINES; // 16 channels x 24 lines

struct LedChip {
    uint16_t shift = 0;
    std::array<uint16_t, 4> cfg{};
    bool write_enabled = false; // a preactive came; the next configuration write is taken
    bool output = false;
    bool showing = false;
    std::array<uint16_t, kLedChainGreyWords> grey{};
    uint32_t write_position = 0;
};

struct BoardLedChain {
    std::string dir;
    bool supply = false;
    std::array<LedChip, BOARD_LED_CHAIN_CHIPS> chips{};
    bool le = false;
    uint32_t le_cycles = 0;
    uint32_t transfers = 0;
    uint32_t vsyncs = 0;
    uint32_t data_latches = 0;
    uint8_t scan_flags = 0;
    std::array<uint8_t, BOARD_LED_CHAIN_LINES> scan_table{};
};

// Which scan lines the scan lights now.
std::array<bool, BOARD_LED_CHAIN_LINES> led_chain_lit_lines(const BoardLedChain& chain);
