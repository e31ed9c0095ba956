// Envelope checks: the header first (so a broken stream is noticed before its payload
// arrives), then the payload rules of the kind.

#include "board_wire.h"
#include "board_wire_private.h"

namespace {

using namespace board_wire;

// Turns raw bytes into a checked envelope, driven by a table that gives each kind its name, unit
// count and payload length range. board_wire_parse finds the row, judges length and unit from the
// header, waits for the payload and then passes it to payload_fields_ok, which hands the display,
// Power Delivery and USB kinds to their own checkers. That order matters: the field checks index
// the payload without bounds tests and rely on the length range. Separate helpers give texts for
// results and kinds and work out a pin's level from both sides' drives.
struct KindRule {
    uint8_t kind;
    const char* name;
    // Valid units run from 0 to unit_count - 1, so a count of 1 admits unit 0 alone.
    uint8_t unit_count;
    uint16_t min_length;
    uint16_t max_length; // equal to min_length for fixed-size payloads
};

// A kind without a row is refused as unknown, so a new kind needs one. The minimum must cover
// every byte its field check reads unconditionally; for AudioBlock it is the header plus 2, one
// 16-bit mono sample.
constexpr KindRule kRules[] = {
    {BoardWireKindHello, "Hello", 1, kHelloSize, kHelloSize},
    {BoardWireKindSerialData, "SerialData", BoardWireSerialCount, 1, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindSerialCredit, "SerialCredit", BoardWireSerialCount, kSerialCreditSize, kSerialCreditSize},
    {BoardWireKindSerialConfig, "SerialConfig", BoardWireSerialCount, kSerialConfigSize, kSerialConfigSize},
    {BoardWireKindSerialError, "SerialError", BoardWireSerialCount, kSerialErrorSize, kSerialErrorSize},
    {BoardWireKindPinLevel, "PinLevel", BOARD_WIRE_PORT_COUNT, kPinLevelSize, kPinLevelSize},
    {BoardWireKindI2cStart, "I2cStart", BOARD_WIRE_I2C_BUS_COUNT, kI2cStartSize, kI2cStartSize},
    {BoardWireKindI2cWrite, "I2cWrite", BOARD_WIRE_I2C_BUS_COUNT, 3, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindI2cRead, "I2cRead", BOARD_WIRE_I2C_BUS_COUNT, kI2cReadSize, kI2cReadSize},
    {BoardWireKindI2cStop, "I2cStop", BOARD_WIRE_I2C_BUS_COUNT, 0, 0},
    {BoardWireKindI2cReply, "I2cReply", BOARD_WIRE_I2C_BUS_COUNT, kI2cReplyHeaderSize, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindSpiData, "SpiData", BOARD_WIRE_SPI_BUS_COUNT, 1, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindDualSpiData, "DualSpiData", 1, 2, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindScanState, "ScanState", 1, kScanStateSize, kScanStateSize},
    {BoardWireKindDualSpiRepeat, "DualSpiRepeat", 1, kDualSpiRepeatSize, kDualSpiRepeatSize},
    {BoardWireKindAudioBlock, "AudioBlock", BOARD_WIRE_AUDIO_COUNT, kAudioHeaderSize + 2, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindCardCommand, "CardCommand", 1, kCardCommandSize, kCardCommandSize},
    {BoardWireKindCardResponse, "CardResponse", 1, kCardResponseSize, kCardResponseSize},
    {BoardWireKindCardData, "CardData", 1, 1, BOARD_WIRE_MAX_PAYLOAD},
    {BoardWireKindCardDataPath, "CardDataPath", 1, kCardDataPathSize, kCardDataPathSize},
    {BoardWireKindCardDataEnd, "CardDataEnd", 1, kCardDataEndSize, kCardDataEndSize},
    {BoardWireKindPdCc, "PdCc", BOARD_WIRE_PD_PORT_COUNT, kPdCcSize, kPdCcSize},
    {BoardWireKindPdMessage, "PdMessage", BOARD_WIRE_PD_PORT_COUNT, kPdMessageHeaderSize + BOARD_WIRE_PD_MESSAGE_MIN,
        kPdMessageHeaderSize + BOARD_WIRE_PD_MESSAGE_MAX},
    {BoardWireKindPdHardReset, "PdHardReset", BOARD_WIRE_PD_PORT_COUNT, 0, 0},
    {BoardWireKindPdReceiver, "PdReceiver", BOARD_WIRE_PD_PORT_COUNT, kPdReceiverSize, kPdReceiverSize},
    {BoardWireKindClockFault, "ClockFault", 1, kClockFaultSize, kClockFaultSize},
    {BoardWireKindUsbConnect, "UsbConnect", 1, kUsbConnectSize, kUsbConnectSize},
    {BoardWireKindUsbBus, "UsbBus", 1, kUsbBusSize, kUsbBusSize},
    {BoardWireKindUsbSetup, "UsbSetup", 1, kUsbSetupHeaderSize, kUsbSetupHeaderSize + BOARD_WIRE_USB_DATA_MAX},
    {BoardWireKindUsbReply, "UsbReply", 1, kUsbReplyHeaderSize, kUsbReplyHeaderSize + BOARD_WIRE_USB_DATA_MAX},
};

// Returns null for a kind that has no row; callers must test for it.
const KindRule* find_rule(uint8_t kind) {
    for (const KindRule& rule : kRules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr;
}

bool serial_config_fields_ok(const uint8_t* p) {
    return p[4] >= 7 && p[4] <= 9 && p[5] <= BoardWireParityOdd && p[6] <= BoardWireStopBitsTwo && p[7] <= 1;
}

bool i2c_start_fields_ok(const uint8_t* p) {
    const uint16_t address = get16(p + 2);
    const uint8_t flags = p[4];
    constexpr uint8_t known = BOARD_WIRE_I2C_FLAG_READ | BOARD_WIRE_I2C_FLAG_TEN_BIT | BOARD_WIRE_I2C_FLAG_REPEATED;
    // The flag selects a 10-bit or a 7-bit address range: 0x80 passes with the ten-bit flag and is
    // refused without it.
    const uint16_t limit = (flags & BOARD_WIRE_I2C_FLAG_TEN_BIT) ? 0x3FF : 0x7F;
    return (flags & ~known) == 0 && address <= limit && p[5] == 0;
}

bool i2c_reply_fields_ok(const uint8_t* p, uint16_t length) {
    const uint16_t count = get16(p + 3);
    // The table guarantees at least the 5 header bytes, so the subtraction cannot wrap.
    const size_t data = length - kI2cReplyHeaderSize;
    // A reply carries either no data or exactly the announced count. With a count of 4, lengths 5
    // and 9 pass and 7 is refused.
    return p[2] <= BoardWireI2cNackData && (data == 0 || data == count);
}

bool audio_fields_ok(const uint8_t* p, uint16_t length) {
    const uint8_t channels = p[4];
    // The channel range has to be settled first, because zero channels would make the remainder
    // below divide by zero.
    if (channels < 1 || channels > 2 || p[5] != 16 || get16(p + 6) != 0) {
        return false;
    }
    // Only whole sample frames pass. In stereo a frame is 4 bytes, so length 16 (8 data bytes) is
    // accepted and length 14 (6 data bytes) is not.
    return (length - kAudioHeaderSize) % (2u * channels) == 0;
}

bool payload_fields_ok(uint8_t kind, const uint8_t* p, uint16_t length) {
    switch (kind) {
    case BoardWireKindHello:
        return get32(p) == BOARD_WIRE_HELLO_MAGIC && p[6] <= BoardWireRoleBoard && p[7] == 0;
    case BoardWireKindSerialConfig:
        return serial_config_fields_ok(p);
    case BoardWireKindSerialError:
        // At least one known error bit must be set; an empty error report is refused.
        return p[0] != 0 && (p[0] & ~BoardWireSerialErrorAll) == 0;
    case BoardWireKindPinLevel:
        return p[0] < BOARD_WIRE_PINS_PER_PORT && p[1] <= BoardWireDriveHigh && p[2] <= BoardWirePullDown
            && (p[3] & ~BOARD_WIRE_PIN_INPUT_OFF) == 0;
    case BoardWireKindI2cStart:
        return i2c_start_fields_ok(p);
    case BoardWireKindI2cRead: {
        const uint16_t count = get16(p + 2);
        // The upper limit leaves room for the reply header, so the answer to the largest read
        // still fits in one payload.
        return count >= 1 && count <= BOARD_WIRE_MAX_PAYLOAD - kI2cReplyHeaderSize;
    }
    case BoardWireKindI2cReply:
        return i2c_reply_fields_ok(p, length);
    case BoardWireKindAudioBlock:
        return audio_fields_ok(p, length);
    case BoardWireKindCardCommand:
        return p[0] < 64 && (p[1] & ~BOARD_WIRE_CARD_FLAG_APP) == 0 && get16(p + 2) == 0;
    case BoardWireKindCardResponse:
        return p[1] <= BoardWireCardCrcFail && get16(p + 2) == 0;
    case BoardWireKindCardDataPath: {
        const uint32_t bytes = get32(p);
        // The lower bound is needed besides the remainder test, since zero is also a multiple of
        // the block size.
        return bytes >= BOARD_WIRE_CARD_BLOCK && bytes % BOARD_WIRE_CARD_BLOCK == 0 && p[4] <= BoardWireCardFromCard &&
               p[5] == 0 && get16(p + 6) == 0;
    }
    case BoardWireKindDualSpiData:
    case BoardWireKindScanState:
    case BoardWireKindDualSpiRepeat:
        return display_fields_ok(kind, p);
    case BoardWireKindPdCc:
    case BoardWireKindPdMessage:
    case BoardWireKindPdReceiver:
        return pd_fields_ok(kind, p, length);
    case BoardWireKindClockFault:
        return p[0] <= BoardWireClockLse && p[1] <= 1;
    case BoardWireKindUsbConnect:
    case BoardWireKindUsbBus:
    case BoardWireKindUsbSetup:
    case BoardWireKindUsbReply:
        return usb_fields_ok(kind, p, length);
    // Kinds without field rules, such as SerialData, end here; their length and unit have already
    // been checked.
    default:
        return true;
    }
}

} // namespace

extern "C" BoardWireParseResult board_wire_parse(
    const uint8_t* data, size_t size, BoardWireEnvelope* envelope, size_t* consumed) {
    // Nothing of data is read until a whole header is there, so an empty input simply reports
    // incomplete.
    if (size < BOARD_WIRE_HEADER_SIZE) {
        return BoardWireParseIncomplete;
    }
    const uint8_t kind = data[0];
    const uint8_t unit = data[1];
    const uint16_t length = get16(data + 2);
    const KindRule* rule = find_rule(kind);
    if (rule == nullptr) {
        return BoardWireParseUnknownKind;
    }
    // Tested before the kind's own range so that a length above the global limit gets its own
    // result rather than a bad length.
    if (length > BOARD_WIRE_MAX_PAYLOAD) {
        return BoardWireParseOversize;
    }
    if (length < rule->min_length || length > rule->max_length) {
        return BoardWireParseBadLength;
    }
    if (unit >= rule->unit_count) {
        return BoardWireParseBadUnit;
    }
    // Incomplete is reported only once the header has passed, so waiting for more bytes makes
    // sense. A ScanState header announcing 27 bytes fails above as a bad length, even with no
    // payload received.
    if (size < BOARD_WIRE_HEADER_SIZE + static_cast<size_t>(length)) {
        return BoardWireParseIncomplete;
    }
    const uint8_t* payload = data + BOARD_WIRE_HEADER_SIZE;
    if (!payload_fields_ok(kind, payload, length)) {
        return BoardWireParseBadField;
    }
    // The outputs are written only from here on; after any other result the caller's envelope and
    // consumed are unchanged.
    envelope->kind = kind;
    envelope->unit = unit;
    envelope->length = length;
    // The payload is not copied, so the envelope must not outlive the caller's buffer or a move of
    // its contents.
    envelope->payload = payload;
    *consumed = BOARD_WIRE_HEADER_SIZE + static_cast<size_t>(length);
    return BoardWireParseOk;
}

extern "C" const char* board_wire_parse_result_text(BoardWireParseResult result) {
    switch (result) {
    case BoardWireParseOk:
        return "ok";
    case BoardWireParseIncomplete:
        return "incomplete";
    case BoardWireParseUnknownKind:
        return "unknown kind";
    case BoardWireParseOversize:
        return "oversize length";
    case BoardWireParseBadLength:
        return "bad length for kind";
    case BoardWireParseBadUnit:
        return "bad unit";
    case BoardWireParseBadField:
        return "bad payload field";
    }
    // Reached only for a value outside the listed results.
    return "?";
}

extern "C" const char* board_wire_kind_name(uint8_t kind) {
    const KindRule* rule = find_rule(kind);
    return rule != nullptr ? rule->name : "?";
}

extern "C" bool board_wire_pin_resolve(uint8_t own_drive, uint8_t pull, uint8_t other_drive, bool previous) {
    // Low from either side beats high from the other, so this test must stay ahead of the one for
    // high.
    if (own_drive == BoardWireDriveLow || other_drive == BoardWireDriveLow) {
        return false;
    }
    if (own_drive == BoardWireDriveHigh || other_drive == BoardWireDriveHigh) {
        return true;
    }
    // The pull counts only when neither side drives the pin.
    if (pull == BoardWirePullUp) {
        return true;
    }
    if (pull == BoardWirePullDown) {
        return false;
    }
    // With no drive and no pull the pin keeps its last level, which the caller has to remember and
    // pass in.
    return previous;
}
