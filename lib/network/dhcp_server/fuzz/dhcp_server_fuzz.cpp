// Whatever a datagram holds, the server reads only inside it and writes only a whole reply.

#include "dhcp_server_message.h"

#include <arpa/inet.h>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::array<DhcpServerEntry, 3> slots = [] {
        std::array<DhcpServerEntry, 3> made{};
        for(uint32_t i = 0; i < made.size(); ++i) {
            made[i].addr.addr = htonl(0x0a000415u + i);
        }
        return made;
    }();
    const dhcp_server::Link link{htonl(0x0a000414u), htonl(0xffffff00u), 0, 0, "usb"};
    std::array<uint8_t, dhcp_server::kMessageSize> reply{};
    if(dhcp_server::answer(link, slots, std::span(data, size), reply)) {
        if(reply[0] != 2 || reply[240] != 53) {
            std::abort();
        }
    }
    return 0;
}
