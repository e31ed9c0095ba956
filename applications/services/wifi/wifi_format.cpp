/*
 * Turns IPv4, IPv6 and hardware addresses into text for a caller's buffer of any size. Each
 * formatter checks its address for null, builds the full text in a local array and hands that to
 * copy_cut(), which ends the output with a terminator. For IPv6 the longest run of zero groups is
 * found first, and the groups before and after it are then printed around "::".
 */
#include "wifi.h"

#include <core/check.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kGroups = 8;

// Every text is made whole in a buffer of the longest size first and cut afterwards, so a short
// `out` gets the beginning of the right text rather than a text of its own.
template <size_t N>
void copy_cut(const std::array<char, N>& text, char* out, size_t size) {
    vexo_check(out != nullptr || size == 0);
    if(size == 0) {
        return;
    }
    const size_t length = std::min(std::strlen(text.data()), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Groups are stored high byte first: bytes 0x20, 0x01 give 0x2001.
uint16_t group_at(const WifiIpv6& address, size_t index) {
    return static_cast<uint16_t>((address.bytes[2 * index] << 8) | address.bytes[2 * index + 1]);
}

struct ZeroRun {
    size_t start = 0;
    size_t length = 0;
};

ZeroRun longest_zero_run(const WifiIpv6& address) {
    ZeroRun best;
    ZeroRun current;
    for(size_t i = 0; i < kGroups; i++) {
        if(group_at(address, i) != 0) {
            current.length = 0;
            continue;
        }
        // A run's start is noted only at its first zero group; a nonzero group sets the length
        // back to 0.
        if(current.length == 0) {
            current.start = i;
        }
        current.length++;
        // Strictly longer only: the first of equally long runs stays.
        if(current.length > best.length) {
            best = current;
        }
    }
    return best;
}

// Appends groups [from, to) joined by ':' at `position`; returns the new position.
size_t append_groups(const WifiIpv6& address, size_t from, size_t to, char* text, size_t size, size_t position) {
    for(size_t i = from; i < to; i++) {
        const int written = std::snprintf(
            text + position, size - position, i == from ? "%hx" : ":%hx", group_at(address, i));
        position += static_cast<size_t>(written);
    }
    return position;
}

} // namespace

void wifi_format_ipv4(const WifiIpv4* address, char* out, size_t size) {
    vexo_check(address != nullptr);
    std::array<char, WIFI_IPV4_TEXT_SIZE> text{};
    std::snprintf(text.data(), text.size(), "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1],
        address->bytes[2], address->bytes[3]);
    copy_cut(text, out, size);
}

void wifi_format_ipv6(const WifiIpv6* address, char* out, size_t size) {
    vexo_check(address != nullptr);
    std::array<char, WIFI_IPV6_TEXT_SIZE> text{};
    const ZeroRun run = longest_zero_run(*address);
    // A single zero group is printed as "0"; only two or more are shortened. 2001:db8:0:0:0:0:0:1
    // has a run with start 2 and length 5 and becomes "2001:db8::1".
    if(run.length < 2) {
        append_groups(*address, 0, kGroups, text.data(), text.size(), 0);
    } else {
        size_t position = append_groups(*address, 0, run.start, text.data(), text.size(), 0);
        // These two writes replace the terminator of the first part. If the run reaches the last
        // group, nothing is appended after them, and the zero-filled array ends the string.
        text[position++] = ':';
        text[position++] = ':';
        append_groups(*address, run.start + run.length, kGroups, text.data(), text.size(), position);
    }
    copy_cut(text, out, size);
}

void wifi_format_bssid(const uint8_t* bssid, char* out, size_t size) {
    vexo_check(bssid != nullptr);
    // Six pairs of digits, five colons and the terminator make 18.
    std::array<char, 18> text{};
    int position = std::snprintf(text.data(), text.size(), "%02hhX", bssid[0]);
    for(size_t i = 1; i < 6; i++) {
        position += std::snprintf(text.data() + position, text.size() - static_cast<size_t>(position), ":%02hhX", bssid[i]);
    }
    copy_cut(text, out, size);
}
