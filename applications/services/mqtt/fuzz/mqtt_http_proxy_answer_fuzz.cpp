// The local server's answer as the proxy reads it, in pieces of any size: whatever the bytes,
// the reader never reads outside them, and an answer it calls complete is one the proxy can
// publish (never empty, never above the limit).

#include "mqtt_http_proxy_private.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    // First byte: a HEAD request or not; second: the size of each piece.
    MqttHttpProxyAnswer answer((data[0] & 1) != 0);
    const size_t piece = 1 + data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    using State = MqttHttpProxyAnswer::State;
    State state = State::More;
    while(state == State::More && !rest.empty()) {
        const std::string_view now = rest.substr(0, piece);
        rest.remove_prefix(now.size());
        state = answer.add(now);
    }
    if(state == State::More) state = answer.end();
    if(state == State::Done && (answer.bytes().empty() || answer.bytes().size() > kMqttHttpProxyResponseMax)) std::abort();
    return 0;
}
