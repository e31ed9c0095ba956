#pragma once

/*
 * Comparison of protocol tokens ("100-continue", "upgrade") without regard to ASCII case.
 *
 * Boost.Beast's iequals of the Boost we build against reads one byte past the end of both texts
 * when they differ only in case, and header values come from peers; this one reads nothing
 * beyond either view. Letters outside ASCII compare byte for byte, as HTTP wants.
 */

#include <cstddef>
#include <string_view>

namespace toolbox {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); ++i) {
        if(ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

} // namespace toolbox
