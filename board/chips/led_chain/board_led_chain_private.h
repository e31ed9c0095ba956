#pragma once

// The chain's state, shared by its files.

#include "board_led_chain.h"

#include <array>
#include <string>
#include <vector>

constexpr uint32_t kLedChainGreyWords = 16 * BOARD_LED_CHAIN_LINES; // 16 channels x 24 lines

struct LedChip {
    uint16_t shift = 0;
    std::array<uint16_t, 4> cfg{};
    bool write_enabled = false; // a preactive came; the next configuration write is taken
    bool output = false;
    bool showing = false;
    std::array<uint16_t, kLedChainGreyWords> grey{};
    uint32_t write_position = 0;

    bool operator==(const LedChip&) const = default;
};

// What the clock cycles of a transfer act on.
struct LedChainCore {
    std::array<LedChip, BOARD_LED_CHAIN_CHIPS> chips{};
    bool le = false;
    uint32_t le_cycles = 0;

    bool operator==(const LedChainCore&) const = default;
};

// The last whole transfer and what it did, so that the same bytes sent again to chips in the same
// state cost a comparison instead of 55296 clock cycles through nine shift registers.
struct LedChainReplay {
    std::vector<uint8_t> bytes;   // the last whole transfer, kept for a repeat
    std::vector<uint8_t> pending; // the transfer under way
    bool in_transfer = false;
    bool too_long = false;        // the transfer under way is more than a repeat may be
    bool supplied = false;        // the supply stayed on since the transfer under way began
    bool known = false;           // before, after and the counts describe `bytes`
    LedChainCore before;
    LedChainCore after;
    uint32_t data_latches_before = 0;
    uint32_t vsyncs_before = 0;
    uint32_t data_latches = 0;    // what `bytes` added
    uint32_t vsyncs = 0;
};

struct BoardLedChain {
    std::string dir;
    bool supply = false;     // the supply as the chips get it: the enable line, on a powered board
    bool supply_pin = false; // the enable line (PB12)
    bool powered = true;     // the board's system rail
    LedChainCore core;
    LedChainReplay replay;
    bool repeat_refused = false; // logged once
    uint32_t transfers = 0;
    uint32_t vsyncs = 0;
    uint32_t data_latches = 0;
    uint8_t scan_flags = 0;
    std::array<uint8_t, BOARD_LED_CHAIN_LINES> scan_table{};
};

// Which scan lines the scan lights now.
std::array<bool, BOARD_LED_CHAIN_LINES> led_chain_lit_lines(const BoardLedChain& chain);
