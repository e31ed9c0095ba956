// A connect request's body: every refusal with its own text, and what an accepted one connects
// with (the network's name and passphrase whole, IPv4 addresses in network order).

#include <http_api_wifi_parse.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The results are held by value, so the tests can read them after the JSON tree they came from has
// been deleted.
struct Parsed {
    bool ok;
    std::string error;
    WifiCredentials credentials;
    WifiIpConfig ip_config;
};

Parsed parse(const std::string& body) {
    // Value-initialised, so a field the parser leaves alone reads as zero or empty rather than as
    // whatever was on the stack.
    Parsed parsed{};
    // cJSON_Parse gives NULL for text that is not JSON, and that goes to the parser as it is. A
    // typing slip in a test body therefore shows up as a refusal, not as an error of its own.
    cJSON* document = cJSON_Parse(body.c_str());
    parsed.ok = http_api_wifi_parse_connect(document, &parsed.credentials, &parsed.ip_config, &parsed.error);
    cJSON_Delete(document);
    return parsed;
}

// A body of a static configuration with the given members of "ip_config".
std::string static_body(const std::string& ip_members) {
    // The members go in right after the comma that follows "ip_method", so `ip_members` needs at
    // least one member and no comma at its end. The first closing brace ends "ip_config", the
    // second the body.
    return R"({"ssid":"Home","password":"secret123","security":"WPA2","ip_config":{"ip_method":"static",)" +
           ip_members + "}}";
}

// Apart from "[1]" and "{}", a body has one fault and is otherwise acceptable, so the text
// returned can only come from that fault. "{}" lacks everything and pins that ssid is the first
// key reported.
TEST(HttpApiWifiConnect, RefusalsNameWhatIsWrong) {
    const std::string dhcp = R"("ip_config":{"ip_method":"dhcp"})";
    // Leaves out "ip_type", so used alone it makes the body that is refused for that key. The
    // other static bodies spell out their members to drop or spoil one at a time.
    const std::string addresses = R"("address":"10.0.3.2","mask":"255.255.255.0","gateway":"10.0.3.1")";
    struct Case {
        std::string body;
        const char* error;
    };
    // A value of the wrong type gets the same text as an absent one: ssid 5 is "missing", and so
    // is an "ip_config" that is a string. Security names are matched by exact case, so "wpa2" is
    // refused where "WPA2" passes.
    const Case cases[] = {
        {"[1]", "Bad Request"},
        {"{}", "Key ssid is missing"},
        {R"({"ssid":5,"password":"p","security":"WPA2",)" + dhcp + "}", "Key ssid is missing"},
        {R"({"ssid":"","password":"p","security":"WPA2",)" + dhcp + "}", "ssid must not be empty"},
        {R"({"ssid":"Home","security":"WPA2",)" + dhcp + "}", "Key password is missing"},
        {R"({"ssid":"Home","password":"p",)" + dhcp + "}", "Key security is missing"},
        {R"({"ssid":"Home","password":"p","security":"Unsupported",)" + dhcp + "}",
         "Unsupported is not valid security mode"},
        {R"({"ssid":"Home","password":"p","security":"wpa2",)" + dhcp + "}", "wpa2 is not valid security mode"},
        {R"({"ssid":"Home","password":"p","security":"WPA2"})", "ip_config is missing"},
        {R"({"ssid":"Home","password":"p","security":"WPA2","ip_config":"dhcp"})", "ip_config is missing"},
        {R"({"ssid":"Home","password":"p","security":"WPA2","ip_config":{}})", "Key ip_method is missing"},
        {R"({"ssid":"Home","password":"p","security":"WPA2","ip_config":{"ip_method":"auto"}})",
         "auto is not valid ip_method"},
        {static_body(addresses), "Key ip_type is missing"},
        {static_body(R"("ip_type":"ipv4","mask":"255.255.255.0","gateway":"10.0.3.1")"), "Key address is missing"},
        {static_body(R"("ip_type":"ipv4","address":"10.0.3.2","gateway":"10.0.3.1")"), "Key mask is missing"},
        {static_body(R"("ip_type":"ipv4","address":"10.0.3.2","mask":"255.255.255.0")"), "Key gateway is missing"},
        {static_body(R"("ip_type":"ipv4","address":"10.0.3.300","mask":"255.255.255.0","gateway":"10.0.3.1")"),
         "Unable to parse 10.0.3.300 as a valid ip"},
        {static_body(R"("ip_type":"ipv4","address":"10.0.3","mask":"255.255.255.0","gateway":"10.0.3.1")"),
         "Unable to parse 10.0.3 as a valid ip"},
        {static_body(R"("ip_type":"ipv6","address":"fe80::1","mask":"255.255.255.0","gateway":"10.0.3.1")"),
         "Address fe80::1 is not IPv4"},
        // Longer than the co-processor takes: refused rather than cut to another network's name.
        {R"({"ssid":")" + std::string(33, 's') + R"(","password":"p","security":"WPA2",)" + dhcp + "}",
         "Bad Request"},
        {R"({"ssid":"Home","password":")" + std::string(64, 'p') + R"(","security":"WPA2",)" + dhcp + "}",
         "Bad Request"},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the printed
    // body tells which case it was.
    for(const Case& c : cases) {
        const Parsed parsed = parse(c.body);
        EXPECT_FALSE(parsed.ok) << c.body;
        EXPECT_EQ(parsed.error, c.error) << c.body;
    }
}

TEST(HttpApiWifiConnect, AcceptedBodiesConnectWithWhatTheySay) {
    // The longest values that are taken: 32 and 63 characters pass here, while 33 and 64 are
    // refused in the test above.
    const std::string ssid(32, 's');
    const std::string password(63, 'p');
    const Parsed dhcp = parse(R"({"ssid":")" + ssid + R"(","password":")" + password +
                              R"(","security":"WPA2/WPA3","ip_config":{"ip_method":"dhcp"}})");
    ASSERT_TRUE(dhcp.ok) << dhcp.error;
    EXPECT_EQ(std::string(dhcp.credentials.ssid), ssid);
    EXPECT_EQ(std::string(dhcp.credentials.passphrase), password);
    EXPECT_EQ(dhcp.credentials.security_mode, WifiSecurityModeWpa3Transition);
    EXPECT_EQ(dhcp.ip_config.mgmt, WifiIpManagementDynamic);

    // Any type is taken; the configuration is IPv4.
    const Parsed fixed = parse(static_body(
        R"("ip_type":"ipv6","address":"10.0.3.20","mask":"255.255.255.0","gateway":"10.0.3.1")"));
    ASSERT_TRUE(fixed.ok) << fixed.error;
    EXPECT_EQ(fixed.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(fixed.ip_config.type, WifiIpTypeV4);
    const uint8_t address[4] = {10, 0, 3, 20};
    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gateway[4] = {10, 0, 3, 1};
    EXPECT_EQ(std::memcmp(fixed.ip_config.ip4.address.bytes, address, 4), 0);
    EXPECT_EQ(std::memcmp(fixed.ip_config.ip4.mask.bytes, mask, 4), 0);
    EXPECT_EQ(std::memcmp(fixed.ip_config.ip4.gateway.bytes, gateway, 4), 0);

    // Each name of the table but the last.
    for(uint8_t mode = 0; mode < WifiSecurityModeUnsupported; mode++) {
        // The table's index is the mode's value, so the name at index `mode` must parse back to
        // `mode`. The password is empty for each of them, which shows that the parser asks for the
        // key but not for a length.
        const Parsed parsed = parse(std::string(R"({"ssid":"Home","password":"","security":")") +
                                    http_api_wifi_security_names[mode] + R"(","ip_config":{"ip_method":"dhcp"}})");
        EXPECT_TRUE(parsed.ok) << http_api_wifi_security_names[mode];
        EXPECT_EQ(parsed.credentials.security_mode, mode);
    }
}

} // namespace
