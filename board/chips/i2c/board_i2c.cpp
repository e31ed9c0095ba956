/*
 * Turns the wire's I2C envelopes into callbacks on the chip models and sends their answers back. A
 * start looks up the addressed device and remembers it as the bus's current one; later writes and
 * reads go to that device until a stop, a start elsewhere or a restarted firmware ends its part.
 * Each bus keeps its own device table and transaction state, so transactions on different buses
 * don't disturb one another. Replies carry the tag of the request they answer; a stop gets none.
 */
#include "board_i2c.h"

#include "board_log.h"

#include <array>
#include <map>
#include <vector>

struct BoardI2c {
    struct Bus {
        // Holds copies of the device structs. A std::map doesn't move its elements on insertion,
        // so `current` stays valid when more devices are added.
        std::map<uint16_t, BoardI2cDevice> devices;
        // The device of the open transaction, if it acknowledged its address.
        const BoardI2cDevice* current = nullptr;
        // Stays true after a refused address too, so the next start without a stop in between
        // still counts as repeated.
        bool open = false;
    };
    std::array<Bus, BOARD_WIRE_I2C_BUS_COUNT> buses;
};

namespace {

// With `data` null only the status and `count` matter, as for a write, where `count` is the number
// of bytes taken; the buffer then has no room for a payload.
void reply(BoardModel* model, uint8_t bus, uint16_t tag, uint8_t status, uint16_t count, const uint8_t* data) {
    std::vector<uint8_t> out(BOARD_WIRE_HEADER_SIZE + 5 + (data != nullptr ? count : 0));
    const BoardWireI2cReply answer{tag, status, count, data};
    board_model_send(model, out.data(), board_wire_encode_i2c_reply(out.data(), out.size(), bus, &answer));
}

// Only a device that acknowledged its start is told of the stop. Calling this on an idle bus is
// harmless, which on_hello relies on.
void end(BoardI2c::Bus& bus) {
    if (bus.current != nullptr && bus.current->on_stop != nullptr) {
        bus.current->on_stop(bus.current->context);
    }
    bus.current = nullptr;
    bus.open = false;
}

void on_envelope(void* context, BoardModel* model, const BoardWireEnvelope* envelope) {
    auto* i2c = static_cast<BoardI2c*>(context);
    BoardI2c::Bus& bus = i2c->buses[envelope->unit];
    switch (envelope->kind) {
    case BoardWireKindI2cStart: {
        BoardWireI2cStart start{};
        board_wire_decode_i2c_start(envelope, &start);
        // Read before `open` is set and before end() can clear it, so the new device learns that
        // the start was a repeated one even when the previous device was a different one.
        const bool repeated = bus.open;
        bus.open = true;
        const bool read = (start.flags & BOARD_WIRE_I2C_FLAG_READ) != 0;
        // Devices are registered with 7-bit addresses only, so a ten-bit start finds none and is
        // answered with an address NACK.
        const auto found = (start.flags & BOARD_WIRE_I2C_FLAG_TEN_BIT) ? bus.devices.end() : bus.devices.find(start.address);
        const BoardI2cDevice* device = found != bus.devices.end() ? &found->second : nullptr;
        if (bus.current != nullptr && bus.current != device) {
            // A repeated start to another device ends this one's part.
            end(bus);
            // end() has just closed the bus, but the transaction goes on with the new start.
            bus.open = true;
        }
        const bool ack = device != nullptr && (device->on_start == nullptr || device->on_start(device->context, read, repeated));
        bus.current = ack ? device : nullptr;
        reply(model, envelope->unit, start.tag, ack ? BoardWireI2cAck : BoardWireI2cNackAddress, 0, nullptr);
        break;
    }
    case BoardWireKindI2cWrite: {
        uint16_t tag = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        board_wire_decode_i2c_write(envelope, &tag, &data, &size);
        if (bus.current == nullptr) {
            reply(model, envelope->unit, tag, BoardWireI2cNackData, 0, nullptr);
            break;
        }
        // A partial write is reported as a data NACK together with the count accepted: 2 of 5
        // bytes taken gives NackData and 2.
        const size_t taken = bus.current->on_write(bus.current->context, data, size);
        reply(model, envelope->unit, tag, taken < size ? BoardWireI2cNackData : BoardWireI2cAck,
              static_cast<uint16_t>(taken), nullptr);
        break;
    }
    case BoardWireKindI2cRead: {
        uint16_t tag = 0, count = 0;
        board_wire_decode_i2c_read(envelope, &tag, &count);
        if (bus.current == nullptr) {
            reply(model, envelope->unit, tag, BoardWireI2cNackAddress, 0, nullptr);
            break;
        }
        // Zero-filled, so bytes a device leaves untouched reach the firmware as 0.
        std::vector<uint8_t> bytes(count);
        bus.current->on_read(bus.current->context, bytes.data(), count);
        reply(model, envelope->unit, tag, BoardWireI2cAck, count, bytes.data());
        break;
    }
    case BoardWireKindI2cStop:
        end(bus);
        break;
    default:
        break;
    }
}

void on_hello(void* context, BoardModel*) {
    // A firmware that restarted mid-transaction left its bus open; the devices see a stop.
    for (BoardI2c::Bus& bus : static_cast<BoardI2c*>(context)->buses) {
        end(bus);
    }
}

} // namespace

extern "C" {

BoardI2c* board_i2c_alloc(BoardModel* model) {
    auto* i2c = new BoardI2c;
    const BoardModelDevice device{"i2c", i2c, on_envelope, on_hello, nullptr, nullptr, nullptr, nullptr};
    const uint8_t kinds[] = {BoardWireKindI2cStart, BoardWireKindI2cWrite, BoardWireKindI2cRead, BoardWireKindI2cStop};
    if (!board_model_add_device(model, &device, kinds, sizeof kinds)) {
        board_log("i2c: the bus kinds are claimed already");
        delete i2c;
        return nullptr;
    }
    return i2c;
}

void board_i2c_free(BoardI2c* i2c) {
    delete i2c;
}

bool board_i2c_add_device(BoardI2c* i2c, uint8_t bus, uint8_t address, const BoardI2cDevice* device) {
    if (i2c == nullptr || bus >= BOARD_WIRE_I2C_BUS_COUNT || address > 0x7F || device == nullptr
        || device->on_write == nullptr || device->on_read == nullptr) {
        return false;
    }
    // emplace keeps an existing entry, so a second device at a taken address is refused and the
    // first stays in place.
    return i2c->buses[bus].devices.emplace(address, *device).second;
}

} // extern "C"
