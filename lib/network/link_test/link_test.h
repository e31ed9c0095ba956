#pragma once

// For the tests of the USB link's servers: a network namespace of the test's own with a veth pair
// "EX" (the device's side) / "usb0" (the host's side), the stack's worker running, and the
// interface "EX" added, attached, up and at 10.0.4.20/24. The host's side is played through a
// packet socket on "usb0", as a DHCP client does, or through UDP sockets.

#include <lwip_port.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace link_test {

inline constexpr std::array<uint8_t, 6> kDeviceMac = {0x02, 0x4b, 0x56, 0x00, 0x00, 0x01};

// The test program's main: runs the tests in a forked child in a namespace of its own with the
// veth pair up; skips (status 0, a line naming why) when not root or when the machine cannot.
int main_in_namespace(const char* name, int argc, char** argv);

// Starts the worker (once) and brings "EX" up at `address`/`mask`; returns the interface.
netif* start_link(const char* address = "10.0.4.20", const char* mask = "255.255.255.0");

// Runs `body` on a runtime thread with the core lock held.
void with_core(const std::function<void()>& body);

uint32_t address(const char* text); // network order

// Runs a shell command; returns its standard output.
std::string shell(const char* command);

// A raw Ethernet socket on a device of the namespace.
class PacketSocket {
public:
    explicit PacketSocket(const char* device);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    void send(std::span<const uint8_t> frame);
    // The next frame that `accept` takes, within `timeout_ms`.
    std::optional<std::vector<uint8_t>> receive(const std::function<bool(std::span<const uint8_t>)>& accept,
                                                int timeout_ms = 5000);

private:
    int fd_ = -1;
    int index_ = 0;
};

} // namespace link_test
