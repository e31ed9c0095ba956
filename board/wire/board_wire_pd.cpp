// The Power Delivery kinds (CC levels, messages, hard resets, the firmware's receiver line) and the
// clock-security fault, the other signal the board raises inside the chip.

#include "board_wire.h"
#include "board_wire_private.h"

namespace board_wire {

// Encodes and decodes the Power Delivery payloads and the clock fault, and checks the fields of
// the former; the clock fault's own check sits in the parser. Encoders lay out a small payload on
// the stack and pass it through encode to encode_bytes, which adds the header and has the parser
// check the result, so out-of-range values yield 0 instead of an envelope. Decoders read fixed
// offsets after testing the kind, and so depend on an envelope that was parsed successfully.
bool pd_fields_ok(uint8_t kind, const uint8_t* p, uint16_t length) {
    switch (kind) {
    case BoardWireKindPdCc:
        return p[0] <= BOARD_WIRE_PD_CC_3A0 && p[1] <= BOARD_WIRE_PD_CC_3A0;
    case BoardWireKindPdMessage:
        return p[0] <= BOARD_WIRE_PD_ORDERED_SET_MAX && (p[1] & ~BOARD_WIRE_PD_FLAG_DAMAGED) == 0 &&
               length >= kPdMessageHeaderSize + BOARD_WIRE_PD_MESSAGE_MIN;
    case BoardWireKindPdReceiver:
        return p[0] <= 2 && p[1] == 0;
    default:
        return true;
    }
}

} // namespace board_wire

namespace {

using namespace board_wire;

// Fixes the unit at 0 for everything encoded here.
size_t encode(uint8_t* out, size_t capacity, uint8_t kind, const uint8_t* payload, size_t length) {
    return encode_bytes(out, capacity, kind, 0, payload, length);
}

} // namespace

extern "C" {

size_t board_wire_encode_pd_cc(uint8_t* out, size_t capacity, uint8_t cc1, uint8_t cc2) {
    const uint8_t payload[kPdCcSize] = {cc1, cc2};
    return encode(out, capacity, BoardWireKindPdCc, payload, sizeof payload);
}

bool board_wire_decode_pd_cc(const BoardWireEnvelope* envelope, uint8_t* cc1, uint8_t* cc2) {
    if (envelope == nullptr || envelope->kind != BoardWireKindPdCc) {
        return false;
    }
    *cc1 = envelope->payload[0];
    *cc2 = envelope->payload[1];
    return true;
}

size_t board_wire_encode_pd_message(uint8_t* out, size_t capacity, const BoardWirePdMessage* message) {
    // The bounds must hold before the copy below, since the stack buffer has room for exactly the
    // largest message.
    if (message == nullptr || message->data == nullptr || message->size < BOARD_WIRE_PD_MESSAGE_MIN ||
        message->size > BOARD_WIRE_PD_MESSAGE_MAX) {
        return 0;
    }
    uint8_t payload[kPdMessageHeaderSize + BOARD_WIRE_PD_MESSAGE_MAX];
    payload[0] = message->ordered_set;
    payload[1] = message->flags;
    std::memcpy(payload + kPdMessageHeaderSize, message->data, message->size);
    // Only the filled part of the buffer is sent: the two header bytes plus the message itself.
    return encode(out, capacity, BoardWireKindPdMessage, payload, kPdMessageHeaderSize + message->size);
}

bool board_wire_decode_pd_message(const BoardWireEnvelope* envelope, BoardWirePdMessage* message) {
    if (envelope == nullptr || envelope->kind != BoardWireKindPdMessage) {
        return false;
    }
    message->ordered_set = envelope->payload[0];
    message->flags = envelope->payload[1];
    // Points into the envelope's payload, so the message is usable only as long as those bytes
    // are.
    message->data = envelope->payload + kPdMessageHeaderSize;
    // Cannot wrap for a parsed envelope, because the minimum length already includes this header.
    message->size = envelope->length - kPdMessageHeaderSize;
    return true;
}

size_t board_wire_encode_pd_hard_reset(uint8_t* out, size_t capacity) {
    // The kind alone is the message; the parser accepts no payload length but 0.
    return encode(out, capacity, BoardWireKindPdHardReset, nullptr, 0);
}

size_t board_wire_encode_pd_receiver(uint8_t* out, size_t capacity, uint8_t line) {
    // The second byte is padding that the field check requires to be zero.
    const uint8_t payload[kPdReceiverSize] = {line, 0};
    return encode(out, capacity, BoardWireKindPdReceiver, payload, sizeof payload);
}

size_t board_wire_encode_clock_fault(uint8_t* out, size_t capacity, uint8_t source, bool lse_ready) {
    // The flag is written as exactly 0 or 1, the only values the parser takes for this byte.
    const uint8_t payload[kClockFaultSize] = {source, static_cast<uint8_t>(lse_ready ? 1 : 0)};
    return encode(out, capacity, BoardWireKindClockFault, payload, sizeof payload);
}

bool board_wire_decode_clock_fault(const BoardWireEnvelope* envelope, uint8_t* source, bool* lse_ready) {
    if (envelope == nullptr || envelope->kind != BoardWireKindClockFault || envelope->length != kClockFaultSize) {
        return false;
    }
    *source = envelope->payload[0];
    *lse_ready = envelope->payload[1] != 0;
    return true;
}

bool board_wire_decode_pd_receiver(const BoardWireEnvelope* envelope, uint8_t* line) {
    if (envelope == nullptr || envelope->kind != BoardWireKindPdReceiver) {
        return false;
    }
    *line = envelope->payload[0];
    return true;
}

} // extern "C"
