/*
 * Supplies a test process with a fixed identity, std::rand bytes and a Wi-Fi lookup that hands
 * back its own argument, all with C linkage, beside two stateless helpers for choosing a port and
 * polling.
 */
#include "mqtt_in_process.h"

#include <wifi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr uint8_t kUid[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

} // namespace

namespace mqtt_in_process {

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname reads
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

bool wait_for(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(std::chrono::steady_clock::now() < deadline) {
        if(condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check counts a condition that came true during the final sleep, and still checks
    // once when `seconds` is 0.
    return condition();
}

} // namespace mqtt_in_process

extern "C" {

const uint8_t* vexo_hal_version_uid(void) {
    return kUid;
}

size_t vexo_hal_version_uid_size(void) {
    return sizeof kUid;
}

void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    for(uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(std::rand());
}

// The test posts the state itself, in a state it registered as the "wifi" record.
VexoState* wifi_get_state(Wifi* instance) {
    return reinterpret_cast<VexoState*>(instance);
}

} // extern "C"
