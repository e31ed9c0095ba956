#pragma once

// The parts of an "http://" or "https://" address the test application connects with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace https_test {

struct Url {
    bool tls = false;
    std::string host;
    uint16_t port = 0;
    /** The path with its query; "/" when the address has none. */
    std::string path;
};

/** Nothing for another scheme, an empty host or a port that is not 1 to 65535. A user part
 * ("user@") is not taken. */
std::optional<Url> parse_url(std::string_view text);

} // namespace https_test
