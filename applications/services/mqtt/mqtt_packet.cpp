// The broker's packets framed and checked field by field, as MQTT 5 lays them out for a client.

#include "mqtt_packet.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace {

enum PacketType : uint8_t {
    kConnack = 2,
    kPublish = 3,
    kPuback = 4,
    kPubrec = 5,
    kPubrel = 6,
    kPubcomp = 7,
    kSuback = 9,
    kUnsuback = 11,
    kPingreq = 12,
    kPingresp = 13,
    kDisconnect = 14,
    kAuth = 15,
};

enum class Value : uint8_t { None, Byte, Two, Four, VarInt, Text, Binary, Pair };

struct PropertyKind {
    Value value = Value::None;
    // Bits of the packet types that may carry it.
    uint16_t packets = 0;
    bool repeats = false;
};

constexpr uint16_t bit(PacketType type) {
    return static_cast<uint16_t>(1u << type);
}

constexpr uint16_t kAcks = bit(kPuback) | bit(kPubrec) | bit(kPubrel) | bit(kPubcomp) | bit(kSuback) | bit(kUnsuback);
constexpr uint16_t kWithReasons = kAcks | bit(kConnack) | bit(kDisconnect) | bit(kAuth);

// Every property MQTT 5 defines, with the packets a broker may send it in; any other identifier
// is refused.
constexpr std::array<PropertyKind, 43> kProperties = [] {
    std::array<PropertyKind, 43> table{};
    table[0x01] = {Value::Byte, bit(kPublish)};
    table[0x02] = {Value::Four, bit(kPublish)};
    table[0x03] = {Value::Text, bit(kPublish)};
    table[0x08] = {Value::Text, bit(kPublish)};
    table[0x09] = {Value::Binary, bit(kPublish)};
    table[0x0B] = {Value::VarInt, bit(kPublish), true};
    table[0x11] = {Value::Four, bit(kConnack) | bit(kDisconnect)};
    table[0x12] = {Value::Text, bit(kConnack)};
    table[0x13] = {Value::Two, bit(kConnack)};
    table[0x15] = {Value::Text, bit(kConnack) | bit(kAuth)};
    table[0x16] = {Value::Binary, bit(kConnack) | bit(kAuth)};
    table[0x1A] = {Value::Text, bit(kConnack)};
    table[0x1C] = {Value::Text, bit(kConnack) | bit(kDisconnect)};
    table[0x1F] = {Value::Text, kWithReasons};
    table[0x21] = {Value::Two, bit(kConnack)};
    table[0x22] = {Value::Two, bit(kConnack)};
    table[0x23] = {Value::Two, bit(kPublish)};
    table[0x24] = {Value::Byte, bit(kConnack)};
    table[0x25] = {Value::Byte, bit(kConnack)};
    table[0x26] = {Value::Pair, kWithReasons | bit(kPublish), true};
    table[0x27] = {Value::Four, bit(kConnack)};
    table[0x28] = {Value::Byte, bit(kConnack)};
    table[0x29] = {Value::Byte, bit(kConnack)};
    table[0x2A] = {Value::Byte, bit(kConnack)};
    return table;
}();

// A cursor over one packet's bytes; every read fails rather than leave them.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t left() const { return bytes_.size() - pos_; }

    bool skip(size_t count) {
        if(count > left()) return false;
        pos_ += count;
        return true;
    }

    bool byte(uint8_t* out) {
        if(left() < 1) return false;
        *out = bytes_[pos_++];
        return true;
    }

    bool two(uint16_t* out) {
        if(left() < 2) return false;
        *out = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return true;
    }

    // A variable byte integer: at most four bytes.
    bool varint(uint32_t* out) {
        uint32_t value = 0;
        for(int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if(!byte(&b)) return false;
            value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
            if((b & 0x80) == 0) {
                *out = value;
                return true;
            }
        }
        return false;
    }

    // A string or binary field: a two-byte length and that many bytes.
    bool sized() {
        uint16_t length = 0;
        return two(&length) && skip(length);
    }

    Reader sub(size_t count) const { return Reader(bytes_.subspan(pos_, count)); }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

bool fail(const char** why, const char* text) {
    if(why != nullptr) *why = text;
    return false;
}

// A property list (its length first) for a packet of `type`, within what `reader` has left.
bool properties(Reader& reader, PacketType type, const char** why) {
    uint32_t length = 0;
    if(!reader.varint(&length)) return fail(why, "property length malformed");
    if(length > reader.left()) return fail(why, "property length past the packet");
    Reader list = reader.sub(length);
    reader.skip(length);
    std::bitset<kProperties.size()> seen;
    while(list.left() > 0) {
        uint32_t id = 0;
        // Every identifier MQTT 5 defines takes one byte; a longer one is none of them.
        if(!list.varint(&id) || id >= kProperties.size() || kProperties[id].value == Value::None) {
            return fail(why, "undefined property");
        }
        const PropertyKind& kind = kProperties[id];
        if((kind.packets & bit(type)) == 0) return fail(why, "property not allowed in this packet");
        if(seen[id] && !kind.repeats) return fail(why, "property repeated");
        seen[id] = true;
        uint8_t b = 0;
        uint16_t two = 0;
        uint32_t varint = 0;
        bool ok = false;
        switch(kind.value) {
        case Value::Byte: ok = list.byte(&b); break;
        case Value::Two: ok = list.two(&two); break;
        case Value::Four: ok = list.skip(4); break;
        case Value::VarInt: ok = list.varint(&varint); break;
        case Value::Text:
        case Value::Binary: ok = list.sized(); break;
        case Value::Pair: ok = list.sized() && list.sized(); break;
        case Value::None: break;
        }
        if(!ok) return fail(why, "property runs past its list");
    }
    return true;
}

// The fixed header's flags each type must carry (PUBLISH's are checked on their own).
bool flags_valid(PacketType type, uint8_t flags) {
    return flags == (type == kPubrel ? 0x02 : 0x00);
}

bool publish(Reader& reader, uint8_t flags, const char** why) {
    const uint8_t qos = (flags >> 1) & 0x03;
    if(qos == 3) return fail(why, "publish QoS 3");
    if(qos == 0 && (flags & 0x08) != 0) return fail(why, "publish DUP at QoS 0");
    if(!reader.sized()) return fail(why, "publish topic past the packet");
    uint16_t id = 0;
    if(qos > 0 && (!reader.two(&id) || id == 0)) return fail(why, "publish packet id");
    return properties(reader, kPublish, why);
}

// PUBACK, PUBREC, PUBREL, PUBCOMP: a packet id, then optionally a reason, then optionally
// properties, which must then fill the packet.
bool acknowledgement(Reader& reader, PacketType type, const char** why) {
    uint16_t id = 0;
    if(!reader.two(&id) || id == 0) return fail(why, "packet id");
    uint8_t reason = 0;
    if(reader.left() == 0 || !reader.byte(&reason)) return true;
    if(reader.left() == 0) return true;
    return properties(reader, type, why);
}

// SUBACK, UNSUBACK: a packet id, properties and at least one reason code.
bool subscription_ack(Reader& reader, PacketType type, const char** why) {
    uint16_t id = 0;
    if(!reader.two(&id) || id == 0) return fail(why, "packet id");
    if(!properties(reader, type, why)) return false;
    if(reader.left() == 0) return fail(why, "no reason code");
    reader.skip(reader.left());
    return true;
}

// DISCONNECT, AUTH: nothing, or a reason and then optionally properties.
bool reasoned(Reader& reader, PacketType type, const char** why) {
    uint8_t reason = 0;
    if(reader.left() == 0) return true;
    reader.byte(&reason);
    if(reader.left() == 0) return true;
    return properties(reader, type, why);
}

} // namespace

MqttPacketFrame mqtt_packet_frame(std::span<const uint8_t> bytes, uint64_t max_size) {
    uint32_t remaining = 0;
    for(size_t i = 1; i <= 4; ++i) {
        if(i >= bytes.size()) return {};
        const uint8_t b = bytes[i];
        remaining |= static_cast<uint32_t>(b & 0x7F) << (7 * (i - 1));
        if((b & 0x80) == 0) {
            const uint64_t size = 1 + i + static_cast<uint64_t>(remaining);
            return {size > max_size ? MqttPacketFraming::TooLarge : MqttPacketFraming::Sized, size};
        }
    }
    return {MqttPacketFraming::Malformed, 0};
}

MqttPacketScan mqtt_packet_scan(std::span<const uint8_t> bytes, uint64_t max_size) {
    MqttPacketScan scan;
    for(;;) {
        const std::span<const uint8_t> rest = bytes.subspan(scan.whole);
        const MqttPacketFrame frame = mqtt_packet_frame(rest, max_size);
        if(frame.framing == MqttPacketFraming::Incomplete) return scan;
        scan.first = rest[0];
        scan.size = frame.size;
        if(frame.framing == MqttPacketFraming::TooLarge) {
            scan.refused = "too large";
            return scan;
        }
        if(frame.framing == MqttPacketFraming::Malformed) {
            scan.refused = "malformed length";
            return scan;
        }
        if(rest.size() < frame.size) return scan;
        if(!mqtt_packet_check(rest.first(frame.size), &scan.refused)) return scan;
        scan.whole += frame.size;
    }
}

void mqtt_packet_forward(std::span<const uint8_t> packet, std::vector<uint8_t>* out) {
    const uint8_t type = packet[0] >> 4;
    const bool acknowledgement = type == kPuback || type == kPubrec || type == kPubrel || type == kPubcomp;
    // A remaining length above 3 means properties follow the packet id and the reason.
    if(acknowledgement && packet.size() > 2 + 3) {
        size_t header = 2;
        while((packet[header - 1] & 0x80) != 0) ++header;
        out->insert(out->end(), {packet[0], 3, packet[header], packet[header + 1], packet[header + 2]});
        return;
    }
    out->insert(out->end(), packet.begin(), packet.end());
}

MqttPacketExactlyOnce mqtt_packet_exactly_once(std::span<const uint8_t> packet) {
    size_t header = 2;
    while(header < packet.size() && (packet[header - 1] & 0x80) != 0) ++header;
    Reader reader(packet.subspan(std::min(header, packet.size())));
    uint16_t id = 0;
    const uint8_t type = packet.empty() ? 0 : packet[0] >> 4;
    if(type == kPublish && ((packet[0] >> 1) & 0x03) == 2 && reader.sized() && reader.two(&id)) {
        return {MqttPacketExactlyOnce::Publish, id};
    }
    if(type == kPubrel && reader.two(&id)) return {MqttPacketExactlyOnce::Release, id};
    return {};
}

const char* mqtt_packet_name(uint8_t first) {
    static constexpr const char* kNames[] = {"reserved", "CONNECT", "CONNACK", "PUBLISH", "PUBACK", "PUBREC",
                                             "PUBREL", "PUBCOMP", "SUBSCRIBE", "SUBACK", "UNSUBSCRIBE", "UNSUBACK",
                                             "PINGREQ", "PINGRESP", "DISCONNECT", "AUTH"};
    return kNames[first >> 4];
}

bool mqtt_packet_check(std::span<const uint8_t> packet, const char** why) {
    const MqttPacketFrame frame = mqtt_packet_frame(packet, UINT64_MAX);
    if(frame.framing != MqttPacketFraming::Sized || frame.size != packet.size()) return fail(why, "not one whole packet");
    const auto type = static_cast<PacketType>(packet[0] >> 4);
    const uint8_t flags = packet[0] & 0x0F;
    size_t header = 2;
    while(packet[header - 1] & 0x80) ++header;
    Reader reader(packet.subspan(header));
    bool ok = false;
    switch(type) {
    case kPublish:
        ok = publish(reader, flags, why);
        // The rest is the payload.
        reader.skip(reader.left());
        break;
    case kConnack: {
        uint8_t acknowledge = 0, reason = 0;
        if(!flags_valid(type, flags)) return fail(why, "fixed header flags");
        if(!reader.byte(&acknowledge) || !reader.byte(&reason) || (acknowledge & 0xFE) != 0) return fail(why, "connack header");
        ok = properties(reader, type, why);
        break;
    }
    case kPuback:
    case kPubrec:
    case kPubrel:
    case kPubcomp:
        if(!flags_valid(type, flags)) return fail(why, "fixed header flags");
        ok = acknowledgement(reader, type, why);
        break;
    case kSuback:
    case kUnsuback:
        if(!flags_valid(type, flags)) return fail(why, "fixed header flags");
        ok = subscription_ack(reader, type, why);
        break;
    case kPingreq:
    case kPingresp:
        if(!flags_valid(type, flags)) return fail(why, "fixed header flags");
        ok = true;
        break;
    case kDisconnect:
    case kAuth:
        if(!flags_valid(type, flags)) return fail(why, "fixed header flags");
        ok = reasoned(reader, type, why);
        break;
    default:
        // CONNECT, SUBSCRIBE, UNSUBSCRIBE and the reserved type only ever go to a broker.
        return fail(why, "packet type a broker does not send");
    }
    if(!ok) return false;
    if(reader.left() != 0) return fail(why, "bytes after the packet's fields");
    return true;
}
