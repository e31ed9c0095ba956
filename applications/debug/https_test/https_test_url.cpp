/*
 * Splits an address by narrowing string views from the scheme inwards, copying only the host and
 * path it returns.
 */
#include "https_test_url.h"

#include <charconv>

namespace https_test {

std::optional<Url> parse_url(std::string_view text) {
    Url url;
    if(text.starts_with("https://")) {
        url.tls = true;
        url.port = 443;
        text.remove_prefix(8);
    } else if(text.starts_with("http://")) {
        url.port = 80;
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The host and port end at the first of these, so "example.com?q=1" needs no slash.
    const size_t path_at = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, path_at);
    std::string_view path = path_at == std::string_view::npos ? std::string_view() : text.substr(path_at);
    // The fragment is cut off; a lone query gets its slash next, "?q=1" becoming "/?q=1".
    path = path.substr(0, path.find('#'));
    url.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    if(authority.find('@') != std::string_view::npos) return std::nullopt;
    if(const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must fill the whole text: "80x" stops at the x and is refused, as is an empty
        // port.
        if(error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        url.port = uint16_t(value);
        authority = authority.substr(0, colon);
    }
    if(authority.empty()) return std::nullopt;
    url.host = std::string(authority);
    return url;
}

} // namespace https_test
