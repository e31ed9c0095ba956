// The USB device port's kinds: soft connect, bus events and control transfers.

#include "board_wire.h"
#include "board_wire_private.h"

namespace board_wire {

// Encodes, decodes and checks the USB device port's payloads. Encoders assemble a payload on the
// stack and hand it to encode_bytes, which runs the parser and thereby usb_fields_ok, so a setup
// or reply that contradicts itself is refused at the sender as well as the receiver. Setup and
// reply both begin with a 16-bit tag, stored little-endian. Decoders look only at the kind and
// need a parsed envelope.
bool usb_fields_ok(uint8_t kind, const uint8_t* p, uint16_t length) {
    switch (kind) {
    case BoardWireKindUsbConnect:
        return p[0] <= 1 && p[1] == 0;
    case BoardWireKindUsbBus:
        return p[0] <= BoardWireUsbDetach && p[1] <= BoardWireUsbHighSpeed;
    case BoardWireKindUsbSetup: {
        // Data travels with the setup only for a host-to-device request, exactly wLength of it.
        const bool to_device = (p[2] & 0x80) == 0;
        // The setup packet starts after the 2-byte tag, and wLength is at offset 6 within it,
        // little-endian as USB defines it.
        const uint16_t w_length = get16(p + 2 + 6);
        // The table's minimum length covers the header, so this cannot go below zero.
        const size_t data = length - kUsbSetupHeaderSize;
        // A host-to-device request with wLength 8 must bring 8 bytes. A device-to-host request
        // with wLength 18 must bring none, as its data travels in the reply.
        return to_device ? data == w_length : data == 0;
    }
    case BoardWireKindUsbReply:
        // A stalled reply must end at its header; only one that is not stalled may carry data.
        return p[2] <= 1 && p[3] == 0 && (p[2] == 0 || length == kUsbReplyHeaderSize);
    default:
        return true;
    }
}

} // namespace board_wire

namespace {

using namespace board_wire;

// The table gives the USB kinds a single unit, so 0 is the only one possible.
size_t encode(uint8_t* out, size_t capacity, uint8_t kind, const uint8_t* payload, size_t length) {
    return encode_bytes(out, capacity, kind, 0, payload, length);
}

} // namespace

extern "C" {

size_t board_wire_encode_usb_connect(uint8_t* out, size_t capacity, bool connected) {
    const uint8_t payload[kUsbConnectSize] = {static_cast<uint8_t>(connected ? 1 : 0), 0};
    return encode(out, capacity, BoardWireKindUsbConnect, payload, sizeof payload);
}

bool board_wire_decode_usb_connect(const BoardWireEnvelope* envelope, bool* connected) {
    if (envelope == nullptr || envelope->kind != BoardWireKindUsbConnect) {
        return false;
    }
    *connected = envelope->payload[0] != 0;
    return true;
}

size_t board_wire_encode_usb_bus(uint8_t* out, size_t capacity, uint8_t event, uint8_t speed) {
    const uint8_t payload[kUsbBusSize] = {event, speed};
    return encode(out, capacity, BoardWireKindUsbBus, payload, sizeof payload);
}

bool board_wire_decode_usb_bus(const BoardWireEnvelope* envelope, uint8_t* event, uint8_t* speed) {
    if (envelope == nullptr || envelope->kind != BoardWireKindUsbBus) {
        return false;
    }
    *event = envelope->payload[0];
    *speed = envelope->payload[1];
    return true;
}

size_t board_wire_encode_usb_setup(uint8_t* out, size_t capacity, const BoardWireUsbSetup* setup) {
    // Limits the size to what the stack buffer holds. A null data pointer is accepted when there
    // is nothing to send.
    if (setup == nullptr || setup->size > BOARD_WIRE_USB_DATA_MAX || (setup->size != 0 && setup->data == nullptr)) {
        return 0;
    }
    uint8_t payload[kUsbSetupHeaderSize + BOARD_WIRE_USB_DATA_MAX];
    put16(payload, setup->tag);
    std::memcpy(payload + 2, setup->setup, BOARD_WIRE_USB_SETUP_SIZE);
    // Skipped for an empty stage because memcpy must not be given a null pointer, even for zero
    // bytes.
    if (setup->size != 0) {
        std::memcpy(payload + kUsbSetupHeaderSize, setup->data, setup->size);
    }
    // A size that disagrees with wLength is not caught above; the parser refuses it and the result
    // is 0.
    return encode(out, capacity, BoardWireKindUsbSetup, payload, kUsbSetupHeaderSize + setup->size);
}

bool board_wire_decode_usb_setup(const BoardWireEnvelope* envelope, BoardWireUsbSetup* setup) {
    if (envelope == nullptr || envelope->kind != BoardWireKindUsbSetup) {
        return false;
    }
    setup->tag = get16(envelope->payload);
    std::memcpy(setup->setup, envelope->payload + 2, BOARD_WIRE_USB_SETUP_SIZE);
    // Borrowed from the envelope. Without data it points just past the header, so go by size and
    // not by the pointer.
    setup->data = envelope->payload + kUsbSetupHeaderSize;
    setup->size = envelope->length - kUsbSetupHeaderSize;
    return true;
}

size_t board_wire_encode_usb_reply(uint8_t* out, size_t capacity, const BoardWireUsbReply* reply) {
    if (reply == nullptr || reply->size > BOARD_WIRE_USB_DATA_MAX || (reply->size != 0 && reply->data == nullptr)) {
        return 0;
    }
    uint8_t payload[kUsbReplyHeaderSize + BOARD_WIRE_USB_DATA_MAX];
    put16(payload, reply->tag);
    // Setting stall together with data makes the parser refuse the envelope, so the encoder
    // returns 0.
    payload[2] = reply->stall ? 1 : 0;
    payload[3] = 0;
    if (reply->size != 0) {
        std::memcpy(payload + kUsbReplyHeaderSize, reply->data, reply->size);
    }
    return encode(out, capacity, BoardWireKindUsbReply, payload, kUsbReplyHeaderSize + reply->size);
}

bool board_wire_decode_usb_reply(const BoardWireEnvelope* envelope, BoardWireUsbReply* reply) {
    if (envelope == nullptr || envelope->kind != BoardWireKindUsbReply) {
        return false;
    }
    reply->tag = get16(envelope->payload);
    reply->stall = envelope->payload[2] != 0;
    reply->data = envelope->payload + kUsbReplyHeaderSize;
    reply->size = envelope->length - kUsbReplyHeaderSize;
    return true;
}

} // extern "C"
