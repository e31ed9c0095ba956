// The DHCP client's reply parser on whatever a network may carry.

#include "dhcp_frame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr dhcp_frame::Mac own = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    dhcp_frame::Reply reply;
    dhcp_frame::parse({data, size}, own, &reply);
    return 0;
}
