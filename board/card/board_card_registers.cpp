// The identity and capacity registers as the SD and MMC standards lay them out.

#include "board_card_private.h"

namespace board_card {

namespace {

// Writes `value` into bits msb..lsb of a 128-bit register.
void set_bits(Register128& reg, unsigned msb, unsigned lsb, uint64_t value) {
    for (unsigned bit = lsb; bit <= msb; bit++) {
        const unsigned word = 3 - bit / 32;
        const uint32_t mask = 1u << (bit % 32);
        if ((value >> (bit - lsb)) & 1u) {
            reg[word] |= mask;
        } else {
            reg[word] &= ~mask;
        }
    }
}

} // namespace

bool is_mmc(Kind kind) {
    return kind == Kind::MmcHighCapacity || kind == Kind::MmcLowCapacity;
}

bool is_high_capacity(Kind kind) {
    return kind == Kind::MmcHighCapacity || kind == Kind::SdHighCapacity;
}

Register128 make_cid(const Identity& identity) {
    Register128 cid{};
    set_bits(cid, 127, 120, identity.manufacturer_id);
    for (size_t i = 0; i < 2; i++) {
        const uint8_t c = i < identity.oem_id.size() ? static_cast<uint8_t>(identity.oem_id[i]) : ' ';
        set_bits(cid, 119 - 8 * i, 112 - 8 * i, c);
    }
    for (size_t i = 0; i < 5; i++) {
        const uint8_t c = i < identity.product_name.size() ? static_cast<uint8_t>(identity.product_name[i]) : ' ';
        set_bits(cid, 103 - 8 * i, 96 - 8 * i, c);
    }
    set_bits(cid, 63, 56, identity.revision);
    set_bits(cid, 55, 24, identity.serial);
    set_bits(cid, 19, 12, identity.year >= 2000 ? identity.year - 2000 : 0);
    set_bits(cid, 11, 8, identity.month);
    set_bits(cid, 0, 0, 1);
    return cid;
}

Register128 make_csd(const Identity& identity) {
    Register128 csd{};
    set_bits(csd, 0, 0, 1);
    switch (identity.kind) {
    case Kind::SdHighCapacity:
        set_bits(csd, 127, 126, 1);
        set_bits(csd, 83, 80, 9);
        set_bits(csd, 69, 48, identity.sectors / 1024 - 1);
        break;
    case Kind::MmcHighCapacity:
        // Above 2 GB the size lives in the extended CSD; C_SIZE says so.
        set_bits(csd, 127, 126, 3);
        set_bits(csd, 83, 80, 9);
        set_bits(csd, 73, 62, 0xFFF);
        set_bits(csd, 49, 47, 7);
        break;
    case Kind::MmcLowCapacity:
    case Kind::SdStandardCapacity: {
        // blocks = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN / 512
        const bool small = identity.sectors / 512 <= 4096;
        set_bits(csd, 127, 126, identity.kind == Kind::MmcLowCapacity ? 2 : 0);
        set_bits(csd, 83, 80, small ? 9 : 10);
        set_bits(csd, 73, 62, (small ? identity.sectors / 512 : identity.sectors / 1024) - 1);
        set_bits(csd, 49, 47, 7);
        break;
    }
    }
    return csd;
}

std::array<uint8_t, 512> make_ext_csd(const Identity& identity) {
    std::array<uint8_t, 512> ext{};
    ext[192] = 8;    // EXT_CSD_REV
    ext[196] = 0x07; // CARD_TYPE: 26 and 52 MHz high speed, dual data rate at 52 MHz
    const uint32_t sectors = is_high_capacity(identity.kind) ? identity.sectors : 0;
    for (size_t i = 0; i < 4; i++) {
        ext[212 + i] = static_cast<uint8_t>(sectors >> (8 * i)); // SEC_COUNT
    }
    return ext;
}

std::array<uint8_t, 64> make_sd_status(const Identity& identity) {
    std::array<uint8_t, 64> status{};
    status[8] = 4; // SPEED_CLASS: class 10
    if (identity.kind == Kind::SdHighCapacity) {
        status[10] = 0x90; // AU_SIZE 9 (4 MiB), which every high-capacity card reports
        if (identity.uhs_speed_grade != 0) {
            status[14] = static_cast<uint8_t>(identity.uhs_speed_grade << 4 | 9); // UHS_SPEED_GRADE, UHS_AU_SIZE 9
        }
    }
    return status;
}

std::array<uint8_t, 8> make_scr() {
    // SCR structure 0, physical layer version 2; bus widths 1 and 4 bits.
    return {0x02, 0x05, 0, 0, 0, 0, 0, 0};
}

} // namespace board_card
