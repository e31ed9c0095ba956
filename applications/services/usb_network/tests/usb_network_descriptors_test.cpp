// The descriptors a host reads: sizes and the fields hosts act on, the strings from the device's
// identity, and both vendor requests.

#include "usb_network_private.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads a USB string descriptor back as text. The low byte of unit 0 is the length in bytes,
// header included, so half of it is the number of 16-bit units and the characters start at unit 1:
// a 7-letter string has length 16, 8 units, characters at 1 to 7. Each unit is cut to one char,
// enough for ASCII only.
std::string text(const uint16_t* descriptor) {
    std::string out;
    for(size_t i = 1; i < (descriptor[0] & 0xff) / 2u; ++i) {
        out += static_cast<char>(descriptor[i]);
    }
    return out;
}

// Descriptor fields are little-endian and may sit at odd offsets, so they are put together from
// bytes: 0x10, 0x02 reads as 0x0210.
uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

class UsbNetworkDescriptorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The string table is shared by all tests in the process, so each test sets the same
        // identity again. Strings expects these bytes back as hex digits.
        const UsbNetworkIdentity identity{{0x02, 0x80, 0xe1, 0xab, 0xcd, 0xef},
                                          {0x3a, 0x00, 0x1f, 0x00, 0x0c, 0x51, 0x4b, 0x50, 0x20, 0x31, 0x32, 0x33},
                                          12};
        usb_network_descriptors_set_identity(&identity);
        callbacks_ = usb_network_descriptor_callbacks();
    }
    UsbDeviceCallbacks callbacks_{};
};

TEST_F(UsbNetworkDescriptorsTest, DeviceAndConfiguration) {
    const uint8_t* device = callbacks_.device(nullptr);
    // USB 2.10: from 2.01 up a host asks for the BOS, where the WebUSB and Microsoft capabilities
    // are.
    EXPECT_EQ(u16(device + 2), 0x0210);
    EXPECT_EQ(device[4], 0xef);
    EXPECT_EQ(device[5], 2);
    EXPECT_EQ(device[6], 1);
    EXPECT_EQ(device[7], 64);
    EXPECT_EQ(u16(device + 12), 0x0101);
    EXPECT_EQ(device[17], 1);
    for(const bool high_speed : {false, true}) {
        const uint8_t* c = callbacks_.configuration(0, high_speed, nullptr);
        ASSERT_EQ(u16(c + 2), 94);
        // Walk the descriptors: they fill the total exactly; the bulk endpoints follow the speed.
        size_t at = 0, endpoints = 0;
        while(at < 94) {
            // A length of 0 would keep the walk on the same spot for ever, so this has to stop the
            // test.
            ASSERT_GE(c[at], 2);
            if(c[at + 1] == 5 && (c[at + 3] & 3) == 2) {
                EXPECT_EQ(u16(c + at + 4), high_speed ? 512 : 64);
            }
            endpoints += c[at + 1] == 5;
            at += c[at];
        }
        // A wrong length in the last descriptor would step past 94 and end the loop just the same;
        // only this comparison notices.
        EXPECT_EQ(at, 94u);
        EXPECT_EQ(endpoints, 3u);
    }
    EXPECT_EQ(callbacks_.configuration(1, false, nullptr), nullptr);
}

TEST_F(UsbNetworkDescriptorsTest, Strings) {
    EXPECT_EQ(callbacks_.string(0, 0, nullptr)[1], 0x0409);
    EXPECT_EQ(text(callbacks_.string(1, 0x0409, nullptr)), "Korvane");
    EXPECT_EQ(text(callbacks_.string(2, 0x0409, nullptr)), "KUVO Bar USB Ethernet");
    EXPECT_EQ(text(callbacks_.string(3, 0x0409, nullptr)), "3a001f000c514b5020313233");
    EXPECT_EQ(text(callbacks_.string(4, 0x0409, nullptr)), "Network Interface");
    EXPECT_EQ(text(callbacks_.string(5, 0x0409, nullptr)), "0280E1ABCDEF");
    EXPECT_EQ(callbacks_.string(6, 0x0409, nullptr), nullptr);
}

TEST_F(UsbNetworkDescriptorsTest, BosAndVendorRequests) {
    const uint8_t* bos = callbacks_.bos(nullptr);
    // 57 is the 5-byte header with capabilities of 24 and 28 bytes, so the second one starts at
    // 29.
    EXPECT_EQ(u16(bos + 2), 57);
    EXPECT_EQ(bos[4], 2);
    EXPECT_EQ(bos[5 + 22], 1); // WebUSB vendor code
    EXPECT_EQ(u16(bos + 29 + 24), 178);
    EXPECT_EQ(bos[29 + 26], 2); // Microsoft OS 2.0 vendor code

    const uint8_t* data = nullptr;
    uint16_t size = 0;
    // Setup packet: a vendor request to the device with code 1, value 1 (the landing page), index
    // 2 (get URL) and room for 255 bytes.
    const uint8_t url[8] = {0xc0, 1, 1, 0, 2, 0, 255, 0};
    ASSERT_TRUE(callbacks_.vendor(url, &data, &size, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 3), size - 3u), "kuvobar.local");
    EXPECT_EQ(data[2], 0); // http://

    const uint8_t ms_os[8] = {0xc0, 2, 0, 0, 7, 0, 178, 0};
    ASSERT_TRUE(callbacks_.vendor(ms_os, &data, &size, nullptr));
    ASSERT_EQ(size, 178);
    EXPECT_EQ(u16(data + 8), 178);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 30), 6), "WINNCM");
    // The property starts after headers of 10, 8 and 8 bytes and the 20-byte compatible id, at 46;
    // 178 - 46 leaves 132.
    EXPECT_EQ(u16(data + 46), 132); // the registry property fills the rest

    // The code is the Microsoft one, but index 4 is not the descriptor set's index 7, so the
    // request is refused.
    const uint8_t other[8] = {0xc0, 2, 0, 0, 4, 0, 16, 0};
    EXPECT_FALSE(callbacks_.vendor(other, &data, &size, nullptr));
}

TEST(UsbNetworkSettingsTest, AddressesParseOnlyAsFourNumbersUpTo255) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"10.0.4.20", true},   {"255.255.255.0", true}, {"0.0.0.0", true},
                          {"10.0.4.256", false}, {"10.0.4", false},       {"10.0.4.20.1", false},
                          {"10.0.4.20x", false}, {"a.b.c.d", false},      {"", false}};
    for(const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(usb_network_parse_address(c.text, &address), c.valid) << c.text;
    }
    uint32_t address = 0;
    ASSERT_TRUE(usb_network_parse_address("10.0.5.1", &address));
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    // The parsed address is in network order: its first number lies in the lowest byte in memory.
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 1);
}

} // namespace
