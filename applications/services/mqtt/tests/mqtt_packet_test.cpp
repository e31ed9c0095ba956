// The broker's packets before the library reads them: framing from the fixed header, and a table
// of packets a broker may send beside ones whose fields or properties the library would read
// past, or whose property MQTT 5 does not define (each of which aborts libmosquitto 2.0.11).

#include "mqtt_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A packet from its first byte and its body, the remaining length encoded in between.
Bytes packet(uint8_t first, const Bytes& body) {
    Bytes out{first};
    size_t length = body.size();
    // Seven bits go into each byte, lowest first, with the top bit set while more follow: a length
    // of 200 becomes 0xC8 0x01. The loop tests at its end so that an empty body still gets its
    // single 0x00 length byte.
    do {
        uint8_t b = length & 0x7F;
        length >>= 7;
        out.push_back(static_cast<uint8_t>(b | (length > 0 ? 0x80 : 0)));
    } while(length > 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Lets a case list its topic, property length, properties and payload as separate pieces. The
// lengths inside the pieces are written by hand, so a case can make them disagree with what
// follows.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for(const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A complete topic field: the two-byte length 3, high byte first, then "a/b". In a PUBLISH with
// QoS above 0 the packet identifier comes right after it.
const Bytes kTopic = {0x00, 0x03, 'a', '/', 'b'};

TEST(MqttPacket, Framing) {
    // `max` and `size` count the whole packet, the fixed header included, and not only the body.
    struct Case {
        Bytes bytes;
        uint64_t max;
        MqttPacketFraming framing;
        uint64_t size;
    };
    // 0x80 0x01 encodes 128, so with one type byte and two length bytes the packet takes 131: it
    // fits a maximum of 200 but not one of 130. A size is known as soon as the length field ends,
    // even if the body has not arrived, while 0x80 alone still waits for its next byte. Four
    // length bytes reach 268435455 at most; a fourth byte that announces a fifth is malformed.
    const std::vector<Case> cases = {
        {{}, 100, MqttPacketFraming::Incomplete, 0},
        {{0x30}, 100, MqttPacketFraming::Incomplete, 0},
        {{0xD0, 0x00}, 100, MqttPacketFraming::Sized, 2},
        {{0x30, 0x05, 1, 2}, 100, MqttPacketFraming::Sized, 7},
        {{0x30, 0x80}, 100, MqttPacketFraming::Incomplete, 0},
        {{0x30, 0x80, 0x01}, 200, MqttPacketFraming::Sized, 131},
        {{0x30, 0x80, 0x01}, 130, MqttPacketFraming::TooLarge, 131},
        // 200 MiB announced: refused from the header, before any of it is held.
        {{0x30, 0x80, 0x80, 0x80, 0x64}, 300 * 1024, MqttPacketFraming::TooLarge, 200ull * 1024 * 1024 + 5},
        {{0x30, 0xFF, 0xFF, 0xFF, 0x7F}, UINT64_MAX, MqttPacketFraming::Sized, 268435455ull + 5},
        {{0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX, MqttPacketFraming::Malformed, 0},
    };
    for(const Case& c : cases) {
        const MqttPacketFrame frame = mqtt_packet_frame(c.bytes, c.max);
        EXPECT_EQ(frame.framing, c.framing) << testing::PrintToString(c.bytes);
        // For Incomplete and Malformed the 0 in the table is only a filler, and the frame's size
        // is left unchecked.
        if(c.framing == MqttPacketFraming::Sized || c.framing == MqttPacketFraming::TooLarge) {
            EXPECT_EQ(frame.size, c.size) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(MqttPacket, WhatABrokerMaySend) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    // Most refused cases differ from an accepted packet in one detail, so a new rule should get a
    // pair too. Property lengths are counted by hand: in the QoS 1 case 0x0E is 14, made of 4
    // bytes for the response topic, 5 for the correlation data and 5 for the 0x02 property with
    // its four-byte value. A property must also belong to its packet type: 0x01 passes in a
    // PUBLISH but is refused in a PUBACK or CONNACK.
    const std::vector<Case> cases = {
        {"publish QoS 0", packet(0x30, cat({kTopic, {0x00}, {'h', 'i'}})), true},
        {"publish QoS 1 with a response topic and correlation", packet(0x32, cat({kTopic, {0x00, 0x07}, {0x0E},
            {0x08, 0x00, 0x01, 'r'}, {0x09, 0x00, 0x02, 0x00, 0x01}, {0x02, 0, 0, 0, 60}, {'x'}})), true},
        {"publish with user properties and subscription ids repeated",
         packet(0x30, cat({kTopic, {0x0C}, {0x26, 0, 1, 'k', 0, 1, 'v'}, {0x26, 0, 0, 0, 0}, {0x0B, 0x01}})), true},
        {"publish with an undefined property 0x7f", packet(0x30, cat({kTopic, {0x01, 0x7F}, {'x'}})), false},
        {"publish with property 0x00", packet(0x30, cat({kTopic, {0x01, 0x00}, {'x'}})), false},
        {"publish whose property length runs past the packet", packet(0x30, cat({kTopic, {0x32, 0x01, 0x00, 0x7F}})), false},
        {"publish whose property runs past its list", packet(0x30, cat({kTopic, {0x02, 0x02, 0x00}, {0, 0, 0, 0}})), false},
        {"publish with a two-byte identifier", packet(0x30, cat({kTopic, {0x02, 0x81, 0x00}})), false},
        {"publish with a CONNACK property", packet(0x30, cat({kTopic, {0x02, 0x24, 0x01}})), false},
        {"publish with a property twice", packet(0x30, cat({kTopic, {0x04, 0x01, 0x00, 0x01, 0x01}})), false},
        {"publish topic past the packet", packet(0x30, {0x00, 0x09, 'a'}), false},
        {"publish QoS 3", packet(0x36, cat({kTopic, {0x00, 0x01, 0x00}})), false},
        {"publish QoS 1 packet id 0", packet(0x32, cat({kTopic, {0x00, 0x00, 0x00}})), false},
        {"puback", packet(0x40, {0x00, 0x01}), true},
        {"puback with a reason", packet(0x40, {0x00, 0x01, 0x10}), true},
        {"puback with a reason string", packet(0x40, {0x00, 0x01, 0x00, 0x04, 0x1F, 0x00, 0x01, 'e'}), true},
        {"puback with an undefined property", packet(0x40, {0x00, 0x01, 0x00, 0x02, 0x7F, 0x00}), false},
        {"puback with property 0x00", packet(0x40, {0x00, 0x01, 0x00, 0x01, 0x00}), false},
        {"puback whose property length runs past the packet", packet(0x40, {0x00, 0x01, 0x00, 0x09, 0x1F}), false},
        {"puback with a publish property", packet(0x40, {0x00, 0x01, 0x00, 0x02, 0x01, 0x00}), false},
        {"pubrel with its flags", packet(0x62, {0x00, 0x01}), true},
        {"pubrel without its flags", packet(0x60, {0x00, 0x01}), false},
        {"pubcomp with bytes after its properties", packet(0x70, {0x00, 0x01, 0x00, 0x00, 0x05}), false},
        {"connack", packet(0x20, {0x00, 0x00, 0x05, 0x27, 0x00, 0x01, 0x00, 0x00}), true},
        {"connack without properties", packet(0x20, {0x00, 0x00}), false},
        {"connack with a publish property", packet(0x20, {0x00, 0x00, 0x02, 0x01, 0x00}), false},
        {"suback", packet(0x90, {0x00, 0x05, 0x00, 0x02}), true},
        {"suback without reason codes", packet(0x90, {0x00, 0x05, 0x00}), false},
        {"unsuback with an undefined property", packet(0xB0, {0x00, 0x05, 0x02, 0x7F, 0x00, 0x00}), false},
        {"pingresp", packet(0xD0, {}), true},
        {"pingreq", packet(0xC0, {}), true},
        {"pingresp with a byte", packet(0xD0, {0x00}), false},
        {"disconnect bare", packet(0xE0, {}), true},
        {"disconnect with a server reference", packet(0xE0, {0x9C, 0x04, 0x1C, 0x00, 0x01, 'h'}), true},
        {"disconnect with an undefined property", packet(0xE0, {0x00, 0x01, 0x7F}), false},
        {"auth with data", packet(0xF0, {0x18, 0x04, 0x16, 0x00, 0x01, 0x00}), true},
        {"connect", packet(0x10, {0x00}), false},
        {"subscribe", packet(0x82, {0x00, 0x01, 0x00}), false},
        {"reserved type 0", packet(0x00, {}), false},
        {"two packets", cat({packet(0xD0, {}), packet(0xD0, {})}), false},
    };
    for(const Case& c : cases) {
        // Reset for each case, so that a reason left by an earlier packet cannot satisfy the check
        // below. It is added to the message only when set, because a std::string cannot be joined
        // with a null pointer.
        const char* why = nullptr;
        EXPECT_EQ(mqtt_packet_check(c.bytes, &why), c.ok) << c.name << (why != nullptr ? std::string(": ") + why : "");
        if(!c.ok) {
            // A refusal has to come with a reason, since a bare false would not tell which rule
            // the packet broke.
            EXPECT_NE(why, nullptr) << c.name;
        }
    }
}

TEST(MqttPacket, ExactlyOnceFlow) {
    struct Case {
        const char* name;
        Bytes bytes;
        MqttPacketExactlyOnce::Kind kind;
        uint16_t id;
    };
    // The QoS sits in bits 1 and 2 of the first byte, so 0x34 is QoS 2 and 0x32 is QoS 1. The
    // first two cases share the same body and identifier, 0x01 0x02 read high byte first as
    // 0x0102, yet at QoS 1 the result must be None with id 0. The same holds for a PUBACK: an
    // identifier is reported only for the exactly-once exchange.
    const std::vector<Case> cases = {
        {"publish QoS 2", packet(0x34, cat({kTopic, {0x01, 0x02, 0x00}})), MqttPacketExactlyOnce::Publish, 0x0102},
        {"publish QoS 1", packet(0x32, cat({kTopic, {0x01, 0x02, 0x00}})), MqttPacketExactlyOnce::None, 0},
        {"pubrel", packet(0x62, {0x00, 0x07}), MqttPacketExactlyOnce::Release, 7},
        {"puback", packet(0x40, {0x00, 0x07}), MqttPacketExactlyOnce::None, 0},
    };
    for(const Case& c : cases) {
        const MqttPacketExactlyOnce flow = mqtt_packet_exactly_once(c.bytes);
        EXPECT_EQ(flow.kind, c.kind) << c.name;
        EXPECT_EQ(flow.id, c.id) << c.name;
    }
}

// Acknowledgements reach the library without properties; the rest as they came.
TEST(MqttPacket, ForwardedAsTheLibraryReadsThem) {
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // Dropping the properties also means rewriting the remaining length: the first PUBACK goes
    // from 8 body bytes to 3, the identifier and the reason 0x10. A reason of 0x00 stays in place,
    // as the PUBREL case shows, and an acknowledgement that came without a reason does not gain
    // one. The PUBLISH keeps its properties byte for byte.
    const std::vector<Case> cases = {
        {"puback with a reason string", packet(0x40, {0x00, 0x01, 0x10, 0x04, 0x1F, 0x00, 0x01, 'e'}), {0x40, 0x03, 0x00, 0x01, 0x10}},
        {"pubrel with a user property", packet(0x62, {0x00, 0x02, 0x00, 0x05, 0x26, 0, 0, 0, 0}), {0x62, 0x03, 0x00, 0x02, 0x00}},
        {"pubcomp bare", packet(0x70, {0x00, 0x03}), packet(0x70, {0x00, 0x03})},
        {"pubrec with a reason", packet(0x50, {0x00, 0x03, 0x10}), packet(0x50, {0x00, 0x03, 0x10})},
        {"publish with properties", packet(0x30, cat({kTopic, {0x02, 0x01, 0x00}})), packet(0x30, cat({kTopic, {0x02, 0x01, 0x00}}))},
    };
    for(const Case& c : cases) {
        // Declared inside the loop so that each case starts with an empty output.
        Bytes out;
        mqtt_packet_forward(c.in, &out);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

} // namespace
