// The front display's kinds: the octal-SPI's two data lines (and their repeats) and the row scan's
// state.

#include "board_wire.h"
#include "board_wire_private.h"

namespace board_wire {

// Builds and reads the front display's three payloads and supplies the field rules the parser
// applies to them. An encoder screens its arguments, writes the payload behind the space left for
// the header, and calls finish, which adds the header and runs board_wire_parse; that in turn
// reaches display_fields_ok, so sending and receiving obey one rule set. Decoders test only for
// null and the kind before reading fixed offsets, so they need an envelope the parser has
// accepted.
bool display_fields_ok(uint8_t kind, const uint8_t* p) {
    switch (kind) {
    case BoardWireKindDualSpiData:
        return (p[0] & ~BOARD_WIRE_DUAL_SPI_FLAG_END) == 0;
    case BoardWireKindScanState: {
        constexpr uint8_t known =
            BOARD_WIRE_SCAN_TIMER | BOARD_WIRE_SCAN_GREY_CLOCK | BOARD_WIRE_SCAN_LATCH | BOARD_WIRE_SCAN_FEED;
        // Unknown flag bits and nonzero padding are refused; the scan table behind them may hold
        // any values.
        return (p[0] & ~known) == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    }
    case BoardWireKindDualSpiRepeat:
        return get32(p) != 0;
    default:
        return true;
    }
}

} // namespace board_wire

namespace {

using namespace board_wire;

// The header, then whatever the caller writes behind it; checked by the parser like every kind.
size_t finish(uint8_t* out, uint8_t kind, size_t length) {
    out[0] = kind;
    out[1] = 0;
    put16(out + 2, static_cast<uint16_t>(length));
    BoardWireEnvelope envelope{};
    size_t consumed = 0;
    // A broken field rule, such as an unknown flag bit, surfaces here as 0, by which time out has
    // already been overwritten.
    if (board_wire_parse(out, BOARD_WIRE_HEADER_SIZE + length, &envelope, &consumed) != BoardWireParseOk) {
        return 0;
    }
    return consumed;
}

} // namespace

extern "C" {

size_t board_wire_encode_dual_spi_data(uint8_t* out, size_t capacity, uint8_t flags, const uint8_t* data, size_t size) {
    // The size limit is tested before the sum, so the sum cannot wrap. The extra byte holds the
    // flags: 2 data bytes need 4 + 1 + 2 = 7.
    if (out == nullptr || data == nullptr || size == 0 || size > BOARD_WIRE_DUAL_SPI_MAX_BYTES ||
        capacity < BOARD_WIRE_HEADER_SIZE + 1 + size) {
        return 0;
    }
    out[BOARD_WIRE_HEADER_SIZE] = flags;
    std::memcpy(out + BOARD_WIRE_HEADER_SIZE + 1, data, size);
    return finish(out, BoardWireKindDualSpiData, 1 + size);
}

bool board_wire_decode_dual_spi_data(const BoardWireEnvelope* envelope, BoardWireDualSpiData* data) {
    if (envelope == nullptr || envelope->kind != BoardWireKindDualSpiData) {
        return false;
    }
    data->flags = envelope->payload[0];
    // Borrowed, not copied: the pointer is good only while the parsed bytes stay in place.
    data->data = envelope->payload + 1;
    // The parser's minimum length of 2 keeps this at 1 or more.
    data->size = envelope->length - 1u;
    return true;
}

size_t board_wire_encode_dual_spi_repeat(uint8_t* out, size_t capacity, uint32_t size) {
    if (out == nullptr || size == 0 || capacity < BOARD_WIRE_HEADER_SIZE + kDualSpiRepeatSize) {
        return 0;
    }
    put32(out + BOARD_WIRE_HEADER_SIZE, size);
    return finish(out, BoardWireKindDualSpiRepeat, kDualSpiRepeatSize);
}

bool board_wire_decode_dual_spi_repeat(const BoardWireEnvelope* envelope, uint32_t* size) {
    if (envelope == nullptr || envelope->kind != BoardWireKindDualSpiRepeat) {
        return false;
    }
    *size = get32(envelope->payload);
    return true;
}

size_t board_wire_encode_scan_state(uint8_t* out, size_t capacity, const BoardWireScanState* state) {
    if (out == nullptr || state == nullptr || capacity < BOARD_WIRE_HEADER_SIZE + kScanStateSize) {
        return 0;
    }
    uint8_t* p = out + BOARD_WIRE_HEADER_SIZE;
    p[0] = state->flags;
    p[1] = p[2] = p[3] = 0;
    // The table starts at payload offset 4, after the flags and three zero bytes.
    std::memcpy(p + 4, state->table, BOARD_WIRE_SCAN_TABLE_SIZE);
    return finish(out, BoardWireKindScanState, kScanStateSize);
}

bool board_wire_decode_scan_state(const BoardWireEnvelope* envelope, BoardWireScanState* state) {
    if (envelope == nullptr || envelope->kind != BoardWireKindScanState) {
        return false;
    }
    state->flags = envelope->payload[0];
    std::memcpy(state->table, envelope->payload + 4, BOARD_WIRE_SCAN_TABLE_SIZE);
    return true;
}

} // extern "C"
