// The Wi-Fi service's address texts.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <wifi.h>

#include <array>

namespace {

// Formats binary Wi-Fi addresses as text and compares the result with expected strings. IPv6 rows
// are written as readable 16-bit groups, which network_order turns into the byte layout the
// formatter takes. The IPv6 test walks the whole table, while the IPv4 test checks a single
// address.
struct Ipv6Case {
    std::array<uint16_t, 8> groups;
    const char* text;
};

const Ipv6Case kIpv6Cases[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
    {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
    {{0xcafe, 0x1337, 0, 0, 0, 0, 0, 0}, "cafe:1337::"},
    {{0xcafe, 0x1337, 0, 0, 1, 2, 3, 4}, "cafe:1337::1:2:3:4"},
    // A single zero group is not shortened.
    {{0xcafe, 0x1337, 0, 1, 2, 3, 4, 5}, "cafe:1337:0:1:2:3:4:5"},
    // Of two equally long zero runs the first is shortened.
    {{0xcafe, 0x1337, 0, 0, 1, 0, 0, 2}, "cafe:1337::1:0:0:2"},
};

WifiIpv6 network_order(const std::array<uint16_t, 8>& groups) {
    WifiIpv6 address = {};
    for(size_t i = 0; i < groups.size(); i++) {
        // High byte first: group 0xcafe is stored as 0xCA, then 0xFE.
        address.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
    }
    return address;
}

} // namespace

MU_TEST(misc_tests_ipv6_format) {
    for(const Ipv6Case& c : kIpv6Cases) {
        const WifiIpv6 address = network_order(c.groups);
        // Eight groups of four digits, seven colons and the terminating zero need 40 bytes.
        char text[40];
        wifi_format_ipv6(&address, text, sizeof(text));
        mu_assert_string_eq(c.text, text);
    }
}

MU_TEST(misc_tests_ipv4_format) {
    const WifiIpv4 address = {.bytes = {192, 168, 0, 1}};
    char text[16];
    wifi_format_ipv4(&address, text, sizeof(text));
    mu_assert_string_eq("192.168.0.1", text);
}

MU_TEST_SUITE(misc_suite) {
    MU_RUN_TEST(misc_tests_ipv6_format);
    MU_RUN_TEST(misc_tests_ipv4_format);
}

int run_minunit_misc_test(void) {
    MU_RUN_SUITE(misc_suite);
    return MU_EXIT_CODE;
}
