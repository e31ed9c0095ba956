// The driver's pure half: the chips' configuration, the position and gamma tables, the encoding of
// frames and register writes into the chain's serial format.

#include "front_display_led_private.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float kGamma = 0.35f;
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kWordCycles = 16;

// A nibble b3 b2 b1 b0 on the data line's bit positions 6, 4, 2, 0 of a wire byte.
constexpr uint8_t kSpread[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55,
};

// The four wire bytes of a word, first byte lowest, so one little-endian store writes them in order.
uint32_t spread_word(uint16_t data) {
    uint32_t out = 0;
    for (uint32_t k = 0; k < kWordBytes; ++k) {
        out |= static_cast<uint32_t>(kSpread[(data >> (12 - 4 * k)) & 0x0F]) << (8 * k);
    }
    return out;
}

// LE during cycle `cycle` (1..16) of a word: the latch line's bit of that cycle in its byte.
void set_le(uint8_t* word, uint32_t cycle) {
    const uint32_t index = cycle - 1;
    word[index / 4] |= static_cast<uint8_t>(0x80u >> (2 * (index % 4)));
}

// 24 scan lines, data in the chips' mapping 3.
constexpr LedDriverCfg1 kCfg1 = {
    .test_0_2 = 0,
    .pwm_c = 0,
    .data_mapping_en = 3,
    .opt_lvl = 0,
    .scan_line = 23,
    .test_13 = 0,
    .open_det_en = 0,
    .reserved = 0,
};

// Full gain for every colour; the blanking differs between the colours' LEDs.
constexpr LedDriverCfg2 cfg2(uint16_t blanking) {
    return {
        .text_ghost_opt_dis = 1,
        .igain = 0xFF,
        .i_div4n = 1,
        .blanking = blanking,
        .reserved = 0,
    };
}
constexpr LedDriverCfg2 kCfg2Red = cfg2(31);
constexpr LedDriverCfg2 kCfg2Green = cfg2(28);
constexpr LedDriverCfg2 kCfg2Blue = cfg2(23);

constexpr LedDriverCfg3 kCfg3 = {
    .test_cfg = 3,
    .up_sel = 1,
    .test_3 = 0,
    .pwm_add = 15,
    .reg_en = 1,
    .reg_map_sel = 0,
    .test_10_11 = 0,
    .test_12_14 = 4,
    .reserved_15 = 0,
};

constexpr LedDriverCfg4 kCfg4 = {
    .mapping_en = 1,
    .trim_adj = 0,
    .trim_add_en = 0,
    .dn_sel = 0,
    .dn_en = 0,
    .open_scan = 0,
    .test_8_9 = 0,
    .test_10_11 = 0,
    .test_12 = 0,
    .test_13 = 0,
    .pwm_add_en = 1,
    .reserved = 0,
};

template <typename Cfg>
uint16_t bits(const Cfg& cfg) {
    return std::bit_cast<uint16_t>(cfg);
}

} // namespace

const LedDriverRegisterWrite* front_display_driver_configuration() {
    static const LedDriverRegisterWrite configuration[kLedDriverConfigurationWrites] = {
        {LedDriverCmdWriteCfg1, bits(kCfg1), bits(kCfg1), bits(kCfg1)},
        {LedDriverCmdWriteCfg2, bits(kCfg2Red), bits(kCfg2Green), bits(kCfg2Blue)},
        {LedDriverCmdWriteCfg3, bits(kCfg3), bits(kCfg3), bits(kCfg3)},
        {LedDriverCmdWriteCfg4, bits(kCfg4), bits(kCfg4), bits(kCfg4)},
        {LedDriverCmdEnOp, 0, 0, 0},
    };
    return configuration;
}

void front_display_driver_build_index_lut(uint16_t* index_lut) {
    for (uint32_t t = 0; t < kFrontDisplayPositions; ++t) {
        const uint32_t k = t / 3;
        // Within each run of 16 groups the rows go 15 down to 8, then 0 up to 7.
        const uint32_t y = (k & 8) ? (k % 16) - 8 : 15 - (k % 16);
        const uint32_t x = t / 48 + 24 * (2 - t % 3);
        index_lut[t] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void front_display_driver_build_gamma_lut(uint16_t* gamma_lut, uint32_t* word_lut, uint8_t brightness) {
    const uint32_t percent = brightness > 100 ? 100 : brightness;
    const uint32_t scale = percent * 65535u / 100u;
    for (uint32_t i = 0; i < 256; ++i) {
        const float level = static_cast<float>(scale) * std::pow(static_cast<float>(i) / 255.0f, 1.0f / kGamma);
        gamma_lut[i] = static_cast<uint16_t>(level);
        word_lut[i] = spread_word(gamma_lut[i]);
    }
}

void front_display_driver_encode(
    const uint8_t* frame, const uint16_t* index_lut, const uint32_t* word_lut, uint8_t* spi_buf) {
    // The output never overlaps the inputs; saying so spares a reload of the tables after every
    // store.
    const uint8_t* __restrict in = frame;
    const uint16_t* __restrict position = index_lut;
    const uint32_t* __restrict lut = word_lut;
    uint8_t* __restrict out = spi_buf;
    // DataLatch: LE on the group's very last cycle, bit 1 of the last byte of its last word.
    constexpr uint32_t kDataLatch = 0x02u << 24;
    for (uint32_t group = 0; group < kFrontDisplayGroups; ++group) {
        for (uint32_t pixel = 0; pixel < 3; ++pixel) {
            const uint8_t* colour = in + 3u * position[pixel];
            const uint32_t words[3] = {
                lut[colour[0]], lut[colour[1]], lut[colour[2]] | (pixel == 2 ? kDataLatch : 0u)};
            std::memcpy(out, words, sizeof words);
            out += sizeof words;
        }
        position += 3;
    }
}

void front_display_driver_put_word(uint8_t* out, uint16_t data, uint32_t le_cycles) {
    const uint32_t word = spread_word(data);
    std::memcpy(out, &word, sizeof word);
    for (uint32_t cycle = kWordCycles - le_cycles + 1; cycle <= kWordCycles; ++cycle) {
        set_le(out, cycle);
    }
}

void front_display_driver_build_register_write(
    uint8_t* out, LedDriverCommand command, uint16_t value0, uint16_t value1, uint16_t value2) {
    std::memset(out, 0, kFrontDisplayRegisterWriteBytes);
    front_display_driver_put_word(out, 0, LedDriverCmdPreactive);
    const uint16_t order[3] = {value2, value1, value0};
    uint8_t* word = out + kWordBytes;
    for (uint32_t group = 0; group < 3; ++group) {
        for (uint16_t value : order) {
            front_display_driver_put_word(word, value, 0);
            word += kWordBytes;
        }
    }
    // The command's LE pulse covers the last N cycles of the last group, reaching back over as
    // many of its words as it needs.
    uint32_t cycles = command;
    for (uint32_t back = 1; back <= 3 && cycles > 0; ++back) {
        uint8_t* target = out + kFrontDisplayRegisterWriteBytes - back * kWordBytes;
        const uint32_t here = cycles > kWordCycles ? kWordCycles : cycles;
        for (uint32_t cycle = kWordCycles - here + 1; cycle <= kWordCycles; ++cycle) {
            set_le(target, cycle);
        }
        cycles -= here;
    }
}
