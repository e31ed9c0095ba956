// Address texts beyond the on-device suite's cases: where the shortened run lies, and how a short
// buffer cuts the text.

#include "wifi.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

WifiIpv6 from_groups(const std::array<uint16_t, 8>& groups) {
    WifiIpv6 address{};
    for(size_t i = 0; i < groups.size(); i++) {
        address.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i]);
    }
    return address;
}

std::string ipv6_text(const WifiIpv6& address, size_t size = WIFI_IPV6_TEXT_SIZE) {
    std::array<char, WIFI_IPV6_TEXT_SIZE> out;
    out.fill('#');
    wifi_format_ipv6(&address, out.data(), size);
    return out.data();
}

TEST(WifiFormatTest, Ipv6ShortensTheLongestZeroRun) {
    const struct {
        std::array<uint16_t, 8> groups;
        const char* text;
    } cases[] = {
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},        // a longer run later wins
        {{1, 0, 0, 0, 2, 0, 0, 0}, "1::2:0:0:0"},        // of two equal runs the first
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},     // a run at the end
        {{0, 0, 1, 2, 3, 4, 5, 6}, "::1:2:3:4:5:6"},     // a run at the start
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xff00}, "2001:db8::ff00"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, // the longest text fills the buffer
    };
    for(const auto& c : cases) {
        EXPECT_EQ(ipv6_text(from_groups(c.groups)), c.text);
    }
}

TEST(WifiFormatTest, ShortBuffersGetTheBeginningOfTheText) {
    const WifiIpv6 v6 = from_groups({0xcafe, 0x1337, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(ipv6_text(v6, 11), "cafe:1337:");
    EXPECT_EQ(ipv6_text(v6, 1), "");

    const WifiIpv4 v4 = {.bytes = {192, 168, 100, 255}};
    std::array<char, 8> out;
    wifi_format_ipv4(&v4, out.data(), out.size());
    EXPECT_STREQ(out.data(), "192.168");

    // Size 0 writes nothing at all.
    out.fill('#');
    wifi_format_ipv4(&v4, out.data(), 0);
    EXPECT_EQ(out[0], '#');
}

TEST(WifiFormatTest, BssidIsSixUpperCasePairs) {
    const uint8_t bssid[6] = {0x02, 0xab, 0x00, 0xff, 0x10, 0x9c};
    std::array<char, 18> out;
    wifi_format_bssid(bssid, out.data(), out.size());
    EXPECT_STREQ(out.data(), "02:AB:00:FF:10:9C");
    wifi_format_bssid(bssid, out.data(), 6);
    EXPECT_STREQ(out.data(), "02:AB");
}

} // namespace
