// What the test application connects to for the addresses a tester may set.

#include "https_test_url.h"

#include <gtest/gtest.h>

namespace {

// Accepted addresses cover default ports, a given port, a missing path and a dropped fragment; the
// others each break one rule of parse_url.
TEST(HttpsTestUrlTest, AddressesAndRefusals) {
    const struct {
        const char* text;
        bool valid;
        bool tls;
        const char* host;
        uint16_t port;
        // Refused rows give only the first two fields, so host and path are null there and must
        // not be compared.
        const char* path;
    } cases[] = {
        {"https://example.com/", true, true, "example.com", 443, "/"},
        {"https://example.com", true, true, "example.com", 443, "/"},
        {"https://localhost:8443/path", true, true, "localhost", 8443, "/path"},
        {"http://127.0.0.1:8080/a/b?x=1#frag", true, false, "127.0.0.1", 8080, "/a/b?x=1"},
        {"https://example.com?q=1", true, true, "example.com", 443, "/?q=1"},
        {"ftp://example.com/", false},
        {"https://", false},
        {"https://:443/", false},
        {"https://example.com:0/", false},
        {"https://example.com:65536/", false},
        {"https://example.com:80x/", false},
        {"https://user@example.com/", false},
    };
    for(const auto& c : cases) {
        // Names the address in a failure message, as all rows share the same checks.
        SCOPED_TRACE(c.text);
        const auto url = https_test::parse_url(c.text);
        // ASSERT, not EXPECT, because url is dereferenced below; a mismatch ends the whole test.
        ASSERT_EQ(url.has_value(), c.valid);
        if(!c.valid) continue;
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
    }
}

} // namespace
