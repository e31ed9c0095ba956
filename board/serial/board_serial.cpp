/*
 * Routes serial envelopes between the firmware and the model wired to each port. Incoming data and
 * settings go straight to the port's handler, while credit opens the way for bytes queued in the
 * other direction. Those bytes wait in pending, and flush is the one place that sends them, called
 * when bytes are queued and when credit arrives. A firmware hello clears credit and settings on
 * each port before its handler hears of it.
 */
#include "board_serial.h"

#include <algorithm>
#include <array>
#include <deque>

namespace {

struct Port {
    BoardSerialPort handler{};
    // Grants of 32 bits add up here in 64, so several large ones do not wrap the sum.
    uint64_t credit = 0; // bytes the firmware still takes
    std::deque<uint8_t> pending;
    BoardWireSerialConfig config{};
};

} // namespace

struct BoardSerial {
    BoardModel* model = nullptr;
    std::array<Port, BoardWireSerialCount> ports{};
};

namespace {

// Sends from the front of the queue until the bytes or the credit run out. With 10 bytes queued
// and a credit of 4, four leave and six wait for the next credit envelope.
void flush(BoardSerial* serial, uint8_t id) {
    Port& port = serial->ports[id];
    uint8_t chunk[BOARD_WIRE_MAX_PAYLOAD];
    while (!port.pending.empty() && port.credit > 0) {
        const size_t n = std::min<size_t>({port.pending.size(), sizeof chunk, static_cast<size_t>(port.credit)});
        std::copy_n(port.pending.begin(), n, chunk);
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        // Bytes and credit are taken off only after a successful send. When the model refuses the
        // envelope, both stay as they were and the next flush tries the same bytes again.
        if (!board_model_send(serial->model, out, board_wire_encode_serial_data(out, sizeof out, id, chunk, n))) {
            return;
        }
        port.pending.erase(port.pending.begin(), port.pending.begin() + static_cast<long>(n));
        port.credit -= n;
    }
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto* serial = static_cast<BoardSerial*>(context);
    Port& port = serial->ports[envelope->unit];
    switch (envelope->kind) {
    case BoardWireKindSerialData:
        if (port.handler.on_data != nullptr) {
            port.handler.on_data(port.handler.context, envelope->payload, envelope->length);
        }
        break;
    case BoardWireKindSerialCredit: {
        uint32_t bytes = 0;
        board_wire_decode_serial_credit(envelope, &bytes);
        port.credit += bytes;
        flush(serial, envelope->unit);
        break;
    }
    case BoardWireKindSerialConfig:
        board_wire_decode_serial_config(envelope, &port.config);
        if (port.handler.on_config != nullptr) {
            port.handler.on_config(port.handler.context, &port.config);
        }
        break;
    default:
        break;
    }
}

void on_hello(void* context, BoardModel*) {
    auto* serial = static_cast<BoardSerial*>(context);
    // The pending bytes are kept: they go out once the restarted firmware grants credit, unless
    // board_serial_drop_pending clears them first.
    for (Port& port : serial->ports) {
        port.credit = 0;
        port.config = {};
        if (port.handler.on_hello != nullptr) {
            port.handler.on_hello(port.handler.context);
        }
    }
}

} // namespace

extern "C" {

BoardSerial* board_serial_alloc(BoardModel* model) {
    auto* serial = new BoardSerial();
    serial->model = model;
    const BoardModelDevice device{"serial lines", serial, on_envelope, on_hello, nullptr, nullptr, nullptr, nullptr};
    const uint8_t kinds[] = {BoardWireKindSerialData, BoardWireKindSerialCredit, BoardWireKindSerialConfig};
    // sizeof gives the number of kinds only because each entry is a single byte.
    if (!board_model_add_device(model, &device, kinds, sizeof kinds)) {
        delete serial;
        return nullptr;
    }
    return serial;
}

void board_serial_free(BoardSerial* serial) {
    delete serial;
}

void board_serial_attach(BoardSerial* serial, uint8_t port, const BoardSerialPort* handler) {
    if (port < BoardWireSerialCount) {
        serial->ports[port].handler = *handler;
    }
}

void board_serial_send(BoardSerial* serial, uint8_t port, const uint8_t* data, size_t size) {
    if (port >= BoardWireSerialCount) {
        return;
    }
    // New bytes join the end of the queue even when credit is left, so they cannot overtake older
    // ones still waiting.
    serial->ports[port].pending.insert(serial->ports[port].pending.end(), data, data + size);
    flush(serial, port);
}

size_t board_serial_pending(const BoardSerial* serial, uint8_t port) {
    return port < BoardWireSerialCount ? serial->ports[port].pending.size() : 0;
}

void board_serial_drop_pending(BoardSerial* serial, uint8_t port) {
    if (port < BoardWireSerialCount) {
        serial->ports[port].pending.clear();
    }
}

void board_serial_grant(BoardSerial* serial, uint8_t port, uint32_t bytes) {
    // A grant of zero would tell the firmware nothing, so no envelope is sent for it.
    if (port >= BoardWireSerialCount || bytes == 0) {
        return;
    }
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 4];
    board_model_send(serial->model, out, board_wire_encode_serial_credit(out, sizeof out, port, bytes));
}

void board_serial_error(BoardSerial* serial, uint8_t port, uint8_t errors) {
    if (port >= BoardWireSerialCount) {
        return;
    }
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 1];
    board_model_send(serial->model, out, board_wire_encode_serial_error(out, sizeof out, port, errors));
}

BoardWireSerialConfig board_serial_config(const BoardSerial* serial, uint8_t port) {
    // A port out of range reads as all zero, the same as one the firmware has not configured since
    // its last start.
    return port < BoardWireSerialCount ? serial->ports[port].config : BoardWireSerialConfig{};
}

} // extern "C"
