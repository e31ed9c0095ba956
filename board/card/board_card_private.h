#pragma once

// The card's registers and its metadata file, apart from the command handling.

#include <array>
#include <cstdint>
#include <string>

namespace board_card {

enum class Kind {
    MmcHighCapacity,
    MmcLowCapacity,
    SdHighCapacity,
    SdStandardCapacity,
};

struct Identity {
    Kind kind = Kind::MmcHighCapacity;
    uint32_t sectors = 0x1000000;
    uint8_t manufacturer_id = 0x15;
    std::string oem_id = "KV";
    std::string product_name = "KVC08";
    uint8_t revision = 0x10;
    uint32_t serial = 0x4B560001;
    uint8_t month = 6;
    uint16_t year = 2025;
    uint8_t uhs_speed_grade = 1; // high-capacity SD only; 0: a card without UHS
};

// A 128-bit register, bits 127..96 in word 0.
using Register128 = std::array<uint32_t, 4>;

bool is_mmc(Kind kind);
bool is_high_capacity(Kind kind);

Register128 make_cid(const Identity& identity);
Register128 make_csd(const Identity& identity);
std::array<uint8_t, 512> make_ext_csd(const Identity& identity);
std::array<uint8_t, 64> make_sd_status(const Identity& identity);
std::array<uint8_t, 8> make_scr();

// Reads card.json in `card_dir`, creating it (with the factory partition table and the
// partition folders) when missing. False when it cannot be read or written.
bool load_or_create(const std::string& card_dir, Identity* identity);

} // namespace board_card

typedef struct BoardCard BoardCard;

namespace board_card {

// Swaps the card in the slot for another one (tests of every kind on one board): new
// identity, registers and image size; the bus state starts over.
bool replace(BoardCard* card, const Identity& identity);

} // namespace board_card
