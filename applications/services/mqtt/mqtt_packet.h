#pragma once

// The broker's packets as they arrive, framed and checked before libmosquitto reads any of them.
// The library takes whatever size a broker announces and buffers it whole, and an MQTT 5 property
// it does not know (or one its reader runs into past the announced length) makes it log through a
// client it does not have, which aborts. So each packet is framed from its fixed header (refused
// there when too large, before anything is buffered) and handed on only when every field the
// library will read lies inside it and holds only what MQTT 5 defines for that packet. Pure: no
// state, no I/O.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class MqttPacketFraming : uint8_t {
    // More bytes are needed before the packet's size is known.
    Incomplete,
    // `size` bytes make the whole packet (fixed header included).
    Sized,
    // The remaining length is not a valid variable byte integer.
    Malformed,
    // The packet would be larger than allowed.
    TooLarge,
};

struct MqttPacketFrame {
    MqttPacketFraming framing = MqttPacketFraming::Incomplete;
    // Sized and TooLarge: the whole packet's bytes (fixed header included).
    uint64_t size = 0;
};

// The size of the packet that starts `bytes`, from its fixed header alone.
MqttPacketFrame mqtt_packet_frame(std::span<const uint8_t> bytes, uint64_t max_size);

// The broker's bytes as they arrived, in order: how many of them from the start make whole packets
// that passed mqtt_packet_check (`whole`, ready for the library), or the first refusal: a packet
// announced larger than `max_size` (refused from its header, however little of it arrived), a
// malformed length, or a packet that failed its check. `refused` names why (a static text) and
// `first` and `size` describe that packet; `whole` then counts the good packets before it.
struct MqttPacketScan {
    size_t whole = 0;
    const char* refused = nullptr;
    uint8_t first = 0;
    uint64_t size = 0;
};
MqttPacketScan mqtt_packet_scan(std::span<const uint8_t> bytes, uint64_t max_size);

// Appends a checked packet to `out` as the library is to read it: PUBACK, PUBREC, PUBREL and
// PUBCOMP lose their properties (a reason string, user properties), which the client never uses
// and the library leaks when the packet id is not one of its own; every other packet unchanged.
void mqtt_packet_forward(std::span<const uint8_t> packet, std::vector<uint8_t>* out);

// What a checked packet means for the exactly-once flow: a QoS 2 PUBLISH the library holds until
// the broker releases it, or that release (PUBREL), with the packet identifier.
struct MqttPacketExactlyOnce {
    enum Kind : uint8_t { None, Publish, Release } kind = None;
    uint16_t id = 0;
};
MqttPacketExactlyOnce mqtt_packet_exactly_once(std::span<const uint8_t> packet);

// The packet type's name for a log line, from the packet's first byte.
const char* mqtt_packet_name(uint8_t first);

// Whether `packet` (exactly one whole packet, fixed header included) is one a broker may send to
// an MQTT 5 client, laid out so that every field lies inside it: its type and flags, its variable
// header, and each property defined by MQTT 5 for that packet, at most once unless MQTT 5 lets it
// repeat, the property list ending exactly where its length says. On false, `why` (when not
// null) names the first fault, a static text.
bool mqtt_packet_check(std::span<const uint8_t> packet, const char** why);
