#pragma once

// The flat-mode access point's DHCP server, in the co-processor model's own words: it hands the
// station 10.0.3.15/24 with router 10.0.3.1 for 86400 s. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coprocessor_wifi {

using Mac = std::array<uint8_t, 6>;

constexpr std::array<uint8_t, 4> kStationAddress = {10, 0, 3, 15};
constexpr std::array<uint8_t, 4> kRouterAddress = {10, 0, 3, 1};
constexpr uint32_t kLeaseSeconds = 86400;

// The OFFER for a DISCOVER, the ACK for a REQUEST, sent from `server_mac`; nothing for any other
// frame (a RELEASE included).
std::optional<std::vector<uint8_t>> answer_dhcp(std::span<const uint8_t> frame, const Mac& server_mac);

} // namespace coprocessor_wifi
