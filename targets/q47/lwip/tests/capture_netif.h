#pragma once

// The tests' interface "WL": MTU 1005, the MAC of kCaptureMac, and a link output that keeps every
// frame the stack sends, for the test to read.

#include "lwip_port.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace lwip_test {

inline constexpr std::array<uint8_t, 6> kCaptureMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline std::mutex g_sent_mutex;
inline std::vector<std::vector<uint8_t>> g_sent;

inline err_t capture(struct netif*, struct pbuf* p) {
    std::lock_guard lock(g_sent_mutex);
    const auto* bytes = static_cast<const uint8_t*>(p->payload);
    g_sent.emplace_back(bytes, bytes + p->tot_len);
    return ERR_OK;
}

inline std::vector<std::vector<uint8_t>> sent_frames() {
    std::lock_guard lock(g_sent_mutex);
    return g_sent;
}

inline void clear_sent_frames() {
    std::lock_guard lock(g_sent_mutex);
    g_sent.clear();
}

// netif_add's initialisation.
inline err_t init_capture_netif(struct netif* interface) {
    interface->name[0] = 'W';
    interface->name[1] = 'L';
    interface->mtu = 1005;
    interface->linkoutput = capture;
    interface->hwaddr_len = 6;
    std::memcpy(interface->hwaddr, kCaptureMac.data(), 6);
    return ERR_OK;
}

} // namespace lwip_test
