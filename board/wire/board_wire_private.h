#pragma once

// Little-endian field access and the per-kind rules shared by the parser and the encoders.

#include "board_wire.h"

#include <cstdint>
#include <cstring>

namespace board_wire {

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32(const uint8_t* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

// Payload sizes of the kinds whose payload has a fixed size.
constexpr uint16_t kHelloSize = 8;
constexpr uint16_t kSerialCreditSize = 4;
constexpr uint16_t kSerialConfigSize = 8;
constexpr uint16_t kSerialErrorSize = 1;
constexpr uint16_t kPinLevelSize = 8;
constexpr uint16_t kI2cStartSize = 6;
constexpr uint16_t kI2cReadSize = 4;
constexpr uint16_t kI2cReplyHeaderSize = 5;
constexpr uint16_t kAudioHeaderSize = 8;
constexpr uint16_t kCardCommandSize = 8;
constexpr uint16_t kCardResponseSize = 20;
constexpr uint16_t kCardDataPathSize = 8;
constexpr uint16_t kCardDataEndSize = 4;
constexpr uint16_t kPdCcSize = 2;
constexpr uint16_t kPdMessageHeaderSize = 2;
constexpr uint16_t kPdReceiverSize = 2;
constexpr uint16_t kClockFaultSize = 2;
constexpr uint16_t kUsbConnectSize = 2;
constexpr uint16_t kUsbBusSize = 2;
constexpr uint16_t kUsbSetupHeaderSize = 2 + BOARD_WIRE_USB_SETUP_SIZE;
constexpr uint16_t kUsbReplyHeaderSize = 4;
constexpr uint16_t kScanStateSize = 4 + BOARD_WIRE_SCAN_TABLE_SIZE;
constexpr uint16_t kDualSpiRepeatSize = 4;

// One envelope of `kind` and `unit` with `size` payload bytes, checked by the parser; its size,
// or 0 when it does not fit or the parser refuses it (board_wire_codec.cpp).
size_t encode_bytes(uint8_t* out, size_t capacity, uint8_t kind, uint8_t unit, const uint8_t* data, size_t size);

// Field checks of the Power Delivery kinds (board_wire_pd.cpp).
bool pd_fields_ok(uint8_t kind, const uint8_t* p, uint16_t length);
// Field checks of the USB kinds (board_wire_usb.cpp).
bool usb_fields_ok(uint8_t kind, const uint8_t* p, uint16_t length);
// Field checks of the front display's kinds (board_wire_display.cpp).
bool display_fields_ok(uint8_t kind, const uint8_t* p);

} // namespace board_wire
