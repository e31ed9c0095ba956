// Whatever a datagram holds, the parser reads only inside it, and an answer is a well-formed
// response.

#include "mdns_message.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const mdns_message::Host host{"kuvobar", 0x1404000a, {{"httpd", "_http", "_tcp", 80, {6, 'p', 'a', 't', 'h', '=', '/'}}}};
    const auto query = mdns_message::parse_query(std::span(data, size));
    if(!query) {
        return 0;
    }
    for(const bool legacy : {false, true}) {
        const auto reply = mdns_message::respond(host, *query, legacy);
        if(reply && (reply->size() < 12 || (*reply)[2] != 0x84)) {
            std::abort();
        }
    }
    return 0;
}
