/*
 * Turns a setup passcode and a discriminator into the two pairing codes. The QR payload collects
 * its fields in a Bits object and spells the resulting bytes in base 38; the manual code regroups
 * the same two numbers into ten decimal digits and appends what verhoeff_check computes over them.
 * Neither encoder tests the passcode, so matter_passcode_valid has to be asked first. No state
 * outlives a call.
 */
#include "coprocessor_matter_codes.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace coprocessor {

namespace {

constexpr char kBase38[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kPayloadBytes = 11;

// Fields packed from the least significant bit up, as the payload's bit stream wants them.
class Bits {
public:
    // Takes the low `count` bits of `value` and drops the rest. The position is not checked
    // against the array, so the widths put into one object must not exceed 88 bits in total.
    void put(uint64_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++position_) {
            if ((value >> i) & 1) {
                bytes_[position_ / 8] |= static_cast<uint8_t>(1u << (position_ % 8));
            }
        }
    }
    const std::array<uint8_t, kPayloadBytes>& bytes() const {
        return bytes_;
    }

private:
    std::array<uint8_t, kPayloadBytes> bytes_{};
    unsigned position_ = 0;
};

char verhoeff_check(const std::string& digits) {
    static constexpr uint8_t d[10][10] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
        {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
        {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    static constexpr uint8_t p[8][10] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
        {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
        {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
    static constexpr uint8_t inverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};
    uint8_t check = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Runs from the rightmost digit with permutation row 1, as row 0 belongs to the check
        // digit that will follow. Anything but '0' to '9' would index outside the tables.
        const int digit = digits[digits.size() - 1 - i] - '0';
        check = d[check][p[(i + 1) % 8][digit]];
    }
    return static_cast<char>('0' + inverse[check]);
}

} // namespace

bool matter_passcode_valid(uint32_t passcode) {
    if (passcode == 0 || passcode > 99999998 || passcode == 12345678 || passcode == 87654321) {
        return false;
    }
    // In range, the multiples are 11111111 to 88888888, the eight-digit repeats.
    return passcode % 11111111 != 0;
}

std::string matter_qr_payload(uint16_t vendor_id, uint16_t product_id, uint8_t discovery, uint16_t discriminator,
                              uint32_t passcode) {
    Bits bits;
    bits.put(0, 3); // version
    bits.put(vendor_id, 16);
    bits.put(product_id, 16);
    bits.put(0, 2); // standard commissioning flow
    bits.put(discovery, 8);
    bits.put(discriminator & 0xFFF, 12);
    bits.put(passcode & 0x7FFFFFF, 27);
    // The fields above take 84 bits; these four complete the eleventh byte.
    bits.put(0, 4); // padding
    std::string payload = "MT:";
    const auto& bytes = bits.bytes();
    // Three bytes give five characters, two bytes four, one byte two; least significant first.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - i);
        uint32_t value = 0;
        for (size_t j = 0; j < count; ++j) {
            value |= static_cast<uint32_t>(bytes[i + j]) << (8 * j);
        }
        // Each count is the smallest that holds its group: 38^4 exceeds 65535, while 38^3 is only
        // 54872. Eleven bytes give 5 + 5 + 5 + 4 = 19 characters.
        const size_t characters = count == 3 ? 5 : count == 2 ? 4 : 2;
        for (size_t c = 0; c < characters; ++c) {
            payload += kBase38[value % 38];
            value /= 38;
        }
    }
    return payload;
}

// For discriminator 3840 and passcode 20202021 the parts are 3, 49701 and 1233, giving
// "3497011233" and check digit 2.
std::string matter_manual_code(uint16_t discriminator, uint32_t passcode) {
    const unsigned short_discriminator = (discriminator >> 8) & 0xF;
    const unsigned first = short_discriminator >> 2;
    const unsigned second = ((short_discriminator & 0x3) << 14) | (passcode & 0x3FFF);
    const unsigned third = (passcode >> 14) & 0x1FFF;
    char digits[11];
    // Zero padding keeps each part at its place; the maxima 3, 65535 and 8191 fit the widths, so
    // ten digits and the NUL fill the buffer.
    std::snprintf(digits, sizeof digits, "%01u%05u%04u", first, second, third);
    return std::string(digits) + verhoeff_check(digits);
}

} // namespace coprocessor
