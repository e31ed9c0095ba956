// Power Delivery words: headers, which messages are acknowledged, the source's power objects
// (bounded by the bytes received) and the sink's request objects.

#include "power_usb_pd_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pins down the bit layout of Power Delivery headers, source objects and request objects by
// building words by hand and comparing them with what the message functions encode, decode and
// accept. The helpers put values into wire form, low byte first, and tables of cases run them
// through the functions without a port or a thread. The byte builder does not check the header's
// object count against the objects it is given, and the parsing cases use that to announce more or
// fewer than they carry.
std::vector<uint8_t> message(uint16_t header, const std::vector<uint32_t>& objects) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    for(uint32_t object : objects) {
        for(int b = 0; b < 4; b++) {
            bytes.push_back(static_cast<uint8_t>(object >> (8 * b)));
        }
    }
    return bytes;
}

// The count is only what the header announces. For type 1, two objects and id 3 the fields add up
// as 0x1 + 0x20 (DFP) + 0x80 (revision) + 0x100 (source) + 0x600 (id) + 0x2000 (count) = 0x27A1.
uint16_t source_header(uint8_t type, uint8_t objects, uint8_t id = 0) {
    const PowerUsbPdHeader header = {type, true, POWER_USB_PD_REVISION_3_0, true, id, objects, false};
    return power_usb_pd_header_encode(&header);
}

// Voltage in 50 mV steps from bit 10, current in 10 mA steps below it, and top bits 00 for a fixed
// supply. 5000 mV and 3000 mA give 100 << 10 | 300 = 0x1912C. Values between steps are rounded
// down.
constexpr uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return (mv / 50) << 10 | (ma / 10);
}
// Top bits 11 with bits 28 and 29 clear mark a programmable supply; voltages count in 100 mV and
// the current in 50 mA. 3300 to 11000 mV at 3000 mA gives the fields 110, 33 and 60.
constexpr uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 3u << 30 | (max_mv / 100) << 17 | (min_mv / 100) << 8 | (ma / 50);
}

TEST(PowerUsbPdMessageTest, HeaderFieldsRoundTrip) {
    // Type 31, revision 3, id 7 and seven objects are the largest values their fields hold, so a
    // field spilling into its neighbour would show.
    const PowerUsbPdHeader cases[] = {
        {1, false, 2, false, 0, 0, false},
        {1, true, 2, true, 7, 7, false},
        {31, true, 3, false, 5, 2, true},
    };
    for(const PowerUsbPdHeader& c : cases) {
        // A round trip cannot notice an encoder and a decoder that are wrong in the same way; the
        // literal word after the loop covers that.
        const PowerUsbPdHeader back = power_usb_pd_header_decode(power_usb_pd_header_encode(&c));
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.data_role_dfp, c.data_role_dfp);
        EXPECT_EQ(back.revision, c.revision);
        EXPECT_EQ(back.power_role_source, c.power_role_source);
        EXPECT_EQ(back.id, c.id);
        EXPECT_EQ(back.objects, c.objects);
        EXPECT_EQ(back.extended, c.extended);
    }
    // Source_Capabilities with two objects, id 3, revision 3.0, source and DFP.
    EXPECT_EQ(source_header(1, 2, 3), 0x27A1);
}

// The type number means nothing without the object count: type 1 is GoodCRC with no objects and
// Source_Capabilities with some. Acknowledging a GoodCRC would set off an endless exchange. The
// pairs 24/25 and 12/13 sit on either side of the limits for control and data types.
TEST(PowerUsbPdMessageTest, WhichMessagesAreAcknowledged) {
    const struct {
        uint8_t ordered_set;
        PowerUsbPdHeader header;
        bool acknowledged;
    } cases[] = {
        {PowerUsbPdOrderedSetSop, {3, true, 2, true, 0, 0, false}, true},   // Accept
        {PowerUsbPdOrderedSetSop, {1, true, 2, true, 0, 0, false}, false},  // GoodCRC itself
        {PowerUsbPdOrderedSetSop, {24, true, 2, true, 0, 0, false}, true},
        {PowerUsbPdOrderedSetSop, {25, true, 2, true, 0, 0, false}, false},
        {PowerUsbPdOrderedSetSop, {1, true, 2, true, 0, 3, false}, true},   // Source_Capabilities
        {PowerUsbPdOrderedSetSop, {12, true, 2, true, 0, 1, false}, true},
        {PowerUsbPdOrderedSetSop, {13, true, 2, true, 0, 1, false}, false},
        {PowerUsbPdOrderedSetSop, {15, true, 2, true, 0, 1, false}, true},  // Vendor_Defined
        {PowerUsbPdOrderedSetSop, {3, false, 2, true, 0, 0, false}, false}, // source as UFP
        {PowerUsbPdOrderedSetSop, {3, true, 2, false, 0, 0, false}, false}, // a sink
        {PowerUsbPdOrderedSetSop1, {3, true, 2, true, 0, 0, false}, false}, // the cable
    };
    for(const auto& c : cases) {
        EXPECT_EQ(power_usb_pd_needs_good_crc(c.ordered_set, &c.header), c.acknowledged)
            << int(c.header.type) << "/" << int(c.header.objects);
    }
}

TEST(PowerUsbPdMessageTest, SourceCapabilitiesParsing) {
    const uint32_t battery = 1u << 30 | 0x12345;
    const uint32_t variable = 2u << 30 | 0x12345;
    // Shares its top bits with a programmable supply; only bit 28 tells them apart, so a parser
    // that looks at the top two bits alone would accept it.
    const uint32_t epr_avs = 3u << 30 | 1u << 28 | 0x12345;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<PowerUsbPdSourceCap> caps;
    } cases[] = {
        {"fixed and programmable",
            message(source_header(1, 3), {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000), pps_pdo(3300, 11000, 3000)}),
            {{5000, 5000, 3000, 1, true}, {9000, 9000, 2000, 2, true}, {3300, 11000, 3000, 3, false}}},
        {"currents above 3 A are capped",
            message(source_header(1, 2), {fixed_pdo(5000, 5000), pps_pdo(3300, 21000, 5000)}),
            {{5000, 5000, 3000, 1, true}, {3300, 21000, 3000, 2, false}}},
        {"other kinds are skipped but keep their positions",
            message(source_header(1, 5), {fixed_pdo(5000, 900), battery, variable, epr_avs, fixed_pdo(15000, 3000)}),
            {{5000, 5000, 900, 1, true}, {15000, 15000, 3000, 5, true}}},
        {"objects announced but not received are not read",
            [] {
                // The header announces three objects, which need 2 + 3 * 4 = 14 bytes. With the
                // stray byte 11 have arrived, enough for two whole objects.
                auto bytes = message(source_header(1, 3), {fixed_pdo(5000, 3000), fixed_pdo(9000, 3000)});
                bytes.push_back(0x2C);  // a stray byte of the third object
                return bytes;
            }(),
            {{5000, 5000, 3000, 1, true}, {9000, 9000, 3000, 2, true}}},
        {"objects received but not announced are not read",
            message(source_header(1, 1), {fixed_pdo(5000, 3000), fixed_pdo(9000, 3000)}),
            {{5000, 5000, 3000, 1, true}}},
        {"a header alone", message(source_header(1, 7), {}), {}},
        {"not even a header", {0xA1}, {}},
    };
    for(const auto& c : cases) {
        // Left uninitialised on purpose of the check: only the first count entries may be read
        // afterwards.
        PowerUsbPdSourceCap caps[POWER_USB_PD_MAX_OBJECTS];
        const size_t count = power_usb_pd_parse_source_caps(c.bytes.data(), c.bytes.size(), caps);
        // Must stop the test on a mismatch, because the loop below indexes the expected list by
        // this count.
        ASSERT_EQ(count, c.caps.size()) << c.name;
        for(size_t i = 0; i < count; i++) {
            EXPECT_EQ(caps[i].voltage_min, c.caps[i].voltage_min) << c.name << " " << i;
            EXPECT_EQ(caps[i].voltage_max, c.caps[i].voltage_max) << c.name << " " << i;
            EXPECT_EQ(caps[i].current_max, c.caps[i].current_max) << c.name << " " << i;
            // The position in the source's message, counted from 1 and including skipped objects:
            // 15 V after three skipped kinds stays 5, the number a request must name.
            EXPECT_EQ(caps[i].pdo_id, c.caps[i].pdo_id) << c.name << " " << i;
            EXPECT_EQ(caps[i].is_fixed, c.caps[i].is_fixed) << c.name << " " << i;
        }
    }
}

TEST(PowerUsbPdMessageTest, RequestObjects) {
    // Position, USB communications capable, no USB suspend, then the supply's own fields.
    EXPECT_EQ(power_usb_pd_request_fixed(1, 3000), 0x13000000u | 300u << 10 | 300u);
    // Position 2 sits from bit 28, and the current stands in both low fields in 10 mA steps: 2000
    // / 10 = 200.
    EXPECT_EQ(power_usb_pd_request_fixed(2, 2000), 0x23000000u | 200u << 10 | 200u);
    // A programmable request names its voltage in 20 mV steps and its current in 50 mA steps: 7000
    // / 20 = 350 and 3000 / 50 = 60.
    EXPECT_EQ(power_usb_pd_request_pps(3, 7000, 3000), 0x33000000u | 350u << 9 | 60u);
    EXPECT_EQ(power_usb_pd_request_pps(7, 3300, 1000), 0x73000000u | 165u << 9 | 20u);
    // The sink's own capabilities: fixed 5 V and 9 V at 3 A.
    EXPECT_EQ(POWER_USB_PD_SINK_CAP_5V & 0x3FF, 300u);
    // The shift binds tighter than the mask, so this takes the ten voltage bits: 100 steps of 50
    // mV, and 180 steps for the 9 V object.
    EXPECT_EQ((POWER_USB_PD_SINK_CAP_5V >> 10 & 0x3FF) * 50, 5000u);
    EXPECT_EQ((POWER_USB_PD_SINK_CAP_9V >> 10 & 0x3FF) * 50, 9000u);
}

} // namespace
