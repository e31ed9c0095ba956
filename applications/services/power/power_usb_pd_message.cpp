/*
 * Translates between the bit fields of USB Power Delivery words and plain values in millivolts and
 * milliamperes. Incoming capability lists are decoded through the header and filtered to the kinds
 * the sink can request; outgoing requests are packed from a position and the wanted values.
 * Currents are capped at 3000 mA in both directions.
 */
#include "power_usb_pd_message.h"

#include <algorithm>

namespace {

constexpr uint32_t kObjectKindShift = 30;
constexpr uint32_t kObjectKindFixed = 0;
constexpr uint32_t kObjectKindAugmented = 3;
constexpr uint32_t kAugmentedKindShift = 28;
constexpr uint32_t kAugmentedSprPps = 0;

constexpr uint32_t kFixedCurrentFieldMax = 300; // 3000 mA in 10 mA units
constexpr uint32_t kPpsCurrentFieldMax = 60;    // 3000 mA in 50 mA units
constexpr uint32_t kCurrentLimitMa = 3000;

constexpr uint32_t kRequestUsbCommunications = 1u << 25;
constexpr uint32_t kRequestNoUsbSuspend = 1u << 24;

// Assembles the word byte by byte, as objects start at offset 2 and may be unaligned. The casts
// keep the top byte's shift out of signed arithmetic.
uint32_t read32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

// Each value is masked to its field, so an oversized one cannot spill into its neighbour. Type 2,
// revision 2, id 3 and one object, with both roles false, give 0x1682.
extern "C" uint16_t power_usb_pd_header_encode(const PowerUsbPdHeader* header) {
    return static_cast<uint16_t>((header->type & 0x1F) | (header->data_role_dfp ? 1u << 5 : 0) |
                                 (header->revision & 0x3) << 6 | (header->power_role_source ? 1u << 8 : 0) |
                                 (header->id & 0x7) << 9 | (header->objects & 0x7) << 12 |
                                 (header->extended ? 1u << 15 : 0));
}

extern "C" PowerUsbPdHeader power_usb_pd_header_decode(uint16_t word) {
    return {
        .type = static_cast<uint8_t>(word & 0x1F),
        .data_role_dfp = (word >> 5 & 1) != 0,
        .revision = static_cast<uint8_t>(word >> 6 & 0x3),
        .power_role_source = (word >> 8 & 1) != 0,
        .id = static_cast<uint8_t>(word >> 9 & 0x7),
        .objects = static_cast<uint8_t>(word >> 12 & 0x7),
        .extended = (word >> 15 & 1) != 0,
    };
}

extern "C" bool power_usb_pd_needs_good_crc(uint8_t ordered_set, const PowerUsbPdHeader* header) {
    if(ordered_set != PowerUsbPdOrderedSetSop || !header->power_role_source || !header->data_role_dfp) {
        return false;
    }
    if(header->objects == 0) {
        // Type 1 is GoodCRC itself, and acknowledging an acknowledgement would never end.
        return header->type >= 2 && header->type <= 24;
    }
    return (header->type >= 1 && header->type <= 12) || header->type == 15;
}

extern "C" size_t power_usb_pd_parse_source_caps(const uint8_t* message, size_t size, PowerUsbPdSourceCap* caps) {
    if(size < 2) {
        return 0;
    }
    const PowerUsbPdHeader header = power_usb_pd_header_decode(static_cast<uint16_t>(message[0] | message[1] << 8));
    const size_t received = (size - 2) / 4;
    // The smaller count wins: a header announcing five objects in an 18-byte message yields (18 -
    // 2) / 4 = 4.
    const size_t objects = std::min<size_t>(header.objects, received);
    size_t count = 0;
    for(size_t i = 0; i < objects && count < POWER_USB_PD_MAX_OBJECTS; i++) {
        const uint32_t object = read32(message + 2 + 4 * i);
        PowerUsbPdSourceCap cap{};
        // Counted before unusable kinds are skipped, because requests name the source's own
        // position. If the second of three objects is skipped, the stored ids are 1 and 3.
        cap.pdo_id = static_cast<uint8_t>(i + 1);
        const uint32_t kind = object >> kObjectKindShift;
        if(kind == kObjectKindFixed) {
            cap.is_fixed = true;
            // Voltage comes in 50 mV steps and current in 10 mA steps: 0x0002D12C holds 180 and
            // 300, so 9000 mV and 3000 mA.
            cap.voltage_min = cap.voltage_max = (object >> 10 & 0x3FF) * 50;
            cap.current_max = std::min(object & 0x3FF, kFixedCurrentFieldMax) * 10;
        } else if(kind == kObjectKindAugmented && (object >> kAugmentedKindShift & 0x3) == kAugmentedSprPps) {
            // Programmable limits use 100 mV steps, so fields of 110 and 33 mean 11000 mV down to
            // 3300 mV.
            cap.voltage_max = (object >> 17 & 0xFF) * 100;
            cap.voltage_min = (object >> 8 & 0xFF) * 100;
            cap.current_max = std::min(object & 0x7F, kPpsCurrentFieldMax) * 50;
        } else {
            continue;
        }
        caps[count++] = cap;
    }
    return count;
}

extern "C" uint32_t power_usb_pd_request_fixed(uint8_t position, uint32_t current_ma) {
    // Rounds down, so the request never exceeds what the caller asked for: 1505 mA becomes 150
    // units. The same figure fills the operating and the maximum current.
    const uint32_t units = std::min(current_ma, kCurrentLimitMa) / 10;
    return static_cast<uint32_t>(position & 0xF) << 28 | kRequestUsbCommunications | kRequestNoUsbSuspend |
           units << 10 | units;
}

// Both divisions round down: 9010 mV becomes 450 units, which is 9000 mV, and 3000 mA becomes 60.
extern "C" uint32_t power_usb_pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    return static_cast<uint32_t>(position & 0xF) << 28 | kRequestUsbCommunications | kRequestNoUsbSuspend |
           (voltage_mv / 20 & 0xFFF) << 9 | (std::min(current_ma, kCurrentLimitMa) / 50 & 0x7F);
}
