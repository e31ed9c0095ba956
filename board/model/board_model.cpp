/*
 * Keeps the board's side of the wire: the state of the pins, the devices attached to them and the
 * bytes waiting to be sent. Incoming bytes pass through the reader, and each whole envelope goes
 * to the hello handler, the pin handler or the device that claimed its kind. Both sides' drives
 * are resolved into one level per pin, and devices hear when it changes. Output is queued and
 * leaves when the caller reports the descriptor writable. A false from the readable or writable
 * call means the connection is finished; closing the descriptor is left to the caller.
 */
#include "board_model.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A firmware that stops reading must not make the board grow without bound; past this the
// connection is given up as a real line would be if the far side never listened.
constexpr size_t kMaxQueued = 4u << 20;

// Wraps to 0 after 2^32 microseconds, about 71.6 minutes, so two stamps can be compared only by
// their unsigned difference.
uint32_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000);
}

} // namespace

struct BoardModel {
    int fd = -1;
    BoardWireReader* reader = board_wire_reader_alloc();
    std::vector<uint8_t> queued;
    // Bytes of queued before this index are already sent.
    size_t queued_from = 0;
    // Set when the queue overflows. Further output is then dropped until a detach clears it.
    bool failed = false;
    bool garble = false;
    uint32_t hellos = 0;
    std::array<std::array<BoardModelPin, BOARD_WIRE_PINS_PER_PORT>, BOARD_WIRE_PORT_COUNT> pins{};
    // One bit for each kind already reported, so an unserved kind is logged once in the model's
    // life, not once per connection.
    std::bitset<256> unserved_logged;
    std::vector<BoardModelDevice> devices;
    // Index into devices for each envelope kind, -1 when no device claimed it. Devices are never
    // removed, so an index stays valid.
    std::array<int, 256> device_of_kind = make_unclaimed();

    static std::array<int, 256> make_unclaimed() {
        std::array<int, 256> none{};
        none.fill(-1);
        return none;
    }

    ~BoardModel() { board_wire_reader_free(reader); }
};

namespace {

void queue(BoardModel* model, const uint8_t* bytes, size_t size) {
    if (model->fd < 0 || model->failed) {
        return;
    }
    // Only unsent bytes count. The limit is 4194304: with 4194300 waiting, 4 more bytes fit and 8
    // more fail the connection.
    if (model->queued.size() - model->queued_from + size > kMaxQueued) {
        board_log("the firmware does not read the wire; giving the connection up");
        model->failed = true;
        return;
    }
    model->queued.insert(model->queued.end(), bytes, bytes + size);
}

void send_pin(BoardModel* model, uint8_t port, uint8_t pin) {
    // Remembers what the firmware last heard, so on_pin_level can skip repeating it. Without a
    // connection the queue drops the message, but the next attach or hello sets told_drive back to
    // release.
    model->pins[port][pin].told_drive = model->pins[port][pin].board_drive;
    const BoardWirePinLevel level{pin, model->pins[port][pin].board_drive, BoardWirePullNone, now_us()};
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
    const size_t size = board_wire_encode_pin_level(out, sizeof out, port, &level);
    queue(model, out, size);
}

// Returns true when the resolved level changed.
bool resolve(BoardModelPin& pin) {
    const bool before = pin.level;
    pin.level = board_wire_pin_resolve(pin.firmware_drive, pin.firmware_pull, pin.board_drive, pin.level);
    return pin.level != before;
}

void tell_pin(BoardModel* model, uint8_t port, uint8_t pin) {
    // Callbacks run inside the call that changed the pin and may set pins themselves. Each device
    // gets the level as it stands at its turn, so a later device may see what an earlier one
    // caused. A callback must not add a device, since that could move the vector being walked.
    for (const BoardModelDevice& device : model->devices) {
        if (device.on_pin != nullptr) {
            device.on_pin(device.context, model, port, pin, model->pins[port][pin].level);
        }
    }
}

// A new image starts with every pin in its reset state: the board forgets what the previous
// one drove but keeps driving its own inputs.
void forget_firmware_pins(BoardModel* model) {
    for (uint8_t port = 0; port < BOARD_WIRE_PORT_COUNT; ++port) {
        for (uint8_t pin = 0; pin < BOARD_WIRE_PINS_PER_PORT; ++pin) {
            BoardModelPin& state = model->pins[port][pin];
            state.firmware_drive = BoardWireDriveRelease;
            state.firmware_pull = BoardWirePullNone;
            state.firmware_input_off = false;
            // The new image has heard nothing yet and assumes no drive from the board.
            state.told_drive = BoardWireDriveRelease;
            if (resolve(state)) {
                tell_pin(model, port, pin);
            }
        }
    }
}

bool on_hello(BoardModel* model, const BoardWireEnvelope& envelope) {
    BoardWireHello hello{};
    board_wire_decode_hello(&envelope, &hello);
    // The false travels through handle to board_model_on_readable, whose caller then drops the
    // connection.
    if (hello.version != BOARD_WIRE_VERSION || hello.role != BoardWireRoleFirmware) {
        board_log("hello of wire version %u, role %u refused (this board speaks version %u)",
                  hello.version, hello.role, BOARD_WIRE_VERSION);
        return false;
    }
    ++model->hellos;
    // Comes before the pin levels below are sent, because it resets told_drive, which send_pin
    // then sets to what the new image is told.
    forget_firmware_pins(model);
    const BoardWireHello ours{BOARD_WIRE_VERSION, BoardWireRoleBoard};
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
    queue(model, out, board_wire_encode_hello(out, sizeof out, &ours));
    for (uint8_t port = 0; port < BOARD_WIRE_PORT_COUNT; ++port) {
        for (uint8_t pin = 0; pin < BOARD_WIRE_PINS_PER_PORT; ++pin) {
            // Released pins need no message: release is what a new image starts from.
            if (model->pins[port][pin].board_drive != BoardWireDriveRelease) {
                send_pin(model, port, pin);
            }
        }
    }
    // Devices come last, when the answering hello and the driven pins are already queued ahead of
    // anything they send from here.
    for (const BoardModelDevice& device : model->devices) {
        if (device.on_hello != nullptr) {
            device.on_hello(device.context, model);
        }
    }
    return true;
}

void on_pin_level(BoardModel* model, const BoardWireEnvelope& envelope) {
    BoardWirePinLevel level{};
    board_wire_decode_pin_level(&envelope, &level);
    BoardModelPin& pin = model->pins[envelope.unit][level.pin];
    pin.firmware_drive = level.drive;
    pin.firmware_pull = level.pull;
    pin.touched = true;
    const bool was_off = pin.firmware_input_off;
    pin.firmware_input_off = (level.flags & BOARD_WIRE_PIN_INPUT_OFF) != 0;
    // The firmware reads the pin again: it learns what the board drives there now, unless that is
    // what it last heard (it keeps that while its input is off). A bus whose pins go to analog
    // between transfers would otherwise hear of every unchanged line at each transfer.
    if (was_off && !pin.firmware_input_off && pin.board_drive != pin.told_drive) {
        send_pin(model, envelope.unit, level.pin);
    }
    if (resolve(pin)) {
        tell_pin(model, envelope.unit, level.pin);
    }
}

bool handle(BoardModel* model, const BoardWireEnvelope& envelope) {
    switch (envelope.kind) {
    case BoardWireKindHello:
        return on_hello(model, envelope);
    case BoardWireKindPinLevel:
        on_pin_level(model, envelope);
        return true;
    default:
        if (const int device = model->device_of_kind[envelope.kind]; device >= 0) {
            const BoardModelDevice& served = model->devices[static_cast<size_t>(device)];
            served.on_envelope(served.context, model, &envelope);
            return true;
        }
        // An unserved kind is not an error: it is skipped and the connection goes on.
        if (!model->unserved_logged.test(envelope.kind)) {
            model->unserved_logged.set(envelope.kind);
            board_log("no model serves %s envelopes yet; ignoring them", board_wire_kind_name(envelope.kind));
        }
        return true;
    }
}

} // namespace

extern "C" {

BoardModel* board_model_alloc(void) {
    return new BoardModel();
}

void board_model_free(BoardModel* model) {
    delete model;
}

void board_model_attach(BoardModel* model, int fd) {
    // Clears what the previous connection left: unsent bytes, a failure, garbling and partly read
    // input.
    board_model_detach(model);
    model->fd = fd;
    // Nonblocking, so that a read with nothing waiting returns EAGAIN instead of stalling the
    // board's loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Runs after fd is set, so anything a device sends in answer to a level change is queued for
    // the new connection.
    forget_firmware_pins(model);
}

void board_model_detach(BoardModel* model) {
    // The descriptor is forgotten, not closed. Pins keep their last state until the next attach,
    // and the hello count carries on.
    model->fd = -1;
    model->failed = false;
    model->garble = false;
    model->queued.clear();
    model->queued_from = 0;
    board_wire_reader_reset(model->reader);
}

int board_model_fd(const BoardModel* model) {
    return model->fd;
}

bool board_model_on_readable(BoardModel* model) {
    if (model->fd < 0) {
        return false;
    }
    size_t space = 0;
    uint8_t* to = board_wire_reader_buffer(model->reader, &space);
    const ssize_t got = read(model->fd, to, space);
    if (got < 0) {
        // Nothing to read now, or interrupted by a signal: the connection is still good.
        return errno == EAGAIN || errno == EINTR;
    }
    // End of file: the firmware's end of the wire is closed.
    if (got == 0) {
        return false;
    }
    // Must happen before the commit, since the reader parses what is committed.
    if (model->garble) {
        // All ones: whatever envelope the noise starts in, the next header names no kind.
        std::fill(to, to + got, 0xFF);
    }
    board_wire_reader_commit(model->reader, static_cast<size_t>(got));
    BoardWireEnvelope envelope{};
    BoardWireParseResult result;
    // One read may bring several envelopes, or only part of one. Running out of whole envelopes is
    // the normal end of the loop; any other result closes the wire.
    while ((result = board_wire_reader_next(model->reader, &envelope)) == BoardWireParseOk) {
        if (!handle(model, envelope)) {
            return false;
        }
    }
    if (result != BoardWireParseIncomplete) {
        board_log("malformed envelope from the firmware (%s); closing the wire", board_wire_parse_result_text(result));
        return false;
    }
    return true;
}

bool board_model_wants_write(const BoardModel* model) {
    // A failed connection also asks to write, so that the caller comes to board_model_on_writable
    // and gets its false.
    return model->fd >= 0 && (model->failed || model->queued_from < model->queued.size());
}

bool board_model_on_writable(BoardModel* model) {
    if (model->fd < 0 || model->failed) {
        return false;
    }
    while (model->queued_from < model->queued.size()) {
        // MSG_NOSIGNAL turns a closed far side into an error return instead of a SIGPIPE that
        // would end the board.
        const ssize_t sent = send(model->fd, model->queued.data() + model->queued_from,
                                  model->queued.size() - model->queued_from, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        // A send may take only a part: after 60 of 100 bytes the next one starts at byte 60, in
        // this call or a later one.
        model->queued_from += static_cast<size_t>(sent);
    }
    model->queued.clear();
    model->queued_from = 0;
    return true;
}

bool board_model_set_pin(BoardModel* model, uint8_t port, uint8_t pin, uint8_t drive) {
    if (port >= BOARD_WIRE_PORT_COUNT || pin >= BOARD_WIRE_PINS_PER_PORT || drive > BoardWireDriveHigh) {
        return false;
    }
    BoardModelPin& state = model->pins[port][pin];
    state.board_drive = drive;
    state.touched = true;
    const bool changed = resolve(state);
    // With its input off the firmware is not told. told_drive keeps the old value, and
    // on_pin_level sends the new drive when the input comes back on, if the two differ.
    if (!state.firmware_input_off) {
        send_pin(model, port, pin);
    }
    if (changed) {
        tell_pin(model, port, pin);
    }
    return true;
}

bool board_model_pin_heard(const BoardModel* model, uint8_t port, uint8_t pin) {
    if (port >= BOARD_WIRE_PORT_COUNT || pin >= BOARD_WIRE_PINS_PER_PORT) {
        return false;
    }
    return !model->pins[port][pin].firmware_input_off;
}

bool board_model_get_pin(const BoardModel* model, uint8_t port, uint8_t pin, BoardModelPin* out) {
    if (port >= BOARD_WIRE_PORT_COUNT || pin >= BOARD_WIRE_PINS_PER_PORT || out == nullptr) {
        return false;
    }
    *out = model->pins[port][pin];
    return true;
}

uint32_t board_model_hello_count(const BoardModel* model) {
    return model->hellos;
}

bool board_model_add_device(BoardModel* model, const BoardModelDevice* device, const uint8_t* kinds, size_t kind_count) {
    // on_envelope is required because handle calls it unchecked; the other callbacks may be null.
    if (device == nullptr || device->on_envelope == nullptr) {
        return false;
    }
    // All kinds are checked before any is claimed, so a refused device leaves the model unchanged.
    // Hello and pin level belong to the model itself.
    for (size_t i = 0; i < kind_count; ++i) {
        if (model->device_of_kind[kinds[i]] >= 0 || kinds[i] == BoardWireKindHello || kinds[i] == BoardWireKindPinLevel) {
            return false;
        }
    }
    const int index = static_cast<int>(model->devices.size());
    model->devices.push_back(*device);
    for (size_t i = 0; i < kind_count; ++i) {
        model->device_of_kind[kinds[i]] = index;
    }
    return true;
}

bool board_model_send(BoardModel* model, const uint8_t* envelope, size_t size) {
    if (model->fd < 0 || model->failed) {
        return false;
    }
    queue(model, envelope, size);
    // True says that a connection was up, not that the bytes arrived: the queue may just have hit
    // its limit, which the next board_model_on_writable reports.
    return true;
}

void board_model_garble_input(BoardModel* model) {
    // Lasts until a detach; input read before this call is not affected.
    model->garble = true;
}

int board_model_next_timeout_ms(const BoardModel* model) {
    int soonest = -1;
    for (const BoardModelDevice& device : model->devices) {
        if (device.next_timeout_ms == nullptr) {
            continue;
        }
        const int due = device.next_timeout_ms(device.context);
        // Negative means that a device waits for nothing. From -1, 40 and 15 the result is 15;
        // with no deadline at all it stays -1.
        if (due >= 0 && (soonest < 0 || due < soonest)) {
            soonest = due;
        }
    }
    return soonest;
}

size_t board_model_device_fds(const BoardModel* model, int* fds, size_t capacity) {
    size_t count = 0;
    for (const BoardModelDevice& device : model->devices) {
        // Once fds is full the remaining devices are left out, and the count never exceeds
        // capacity.
        if (device.fd == nullptr || count == capacity) {
            continue;
        }
        const int fd = device.fd(device.context);
        if (fd >= 0) {
            fds[count++] = fd;
        }
    }
    return count;
}

void board_model_poll(BoardModel* model) {
    // Devices are not told which descriptor or deadline woke the board, so each has to check for
    // itself what is due.
    for (const BoardModelDevice& device : model->devices) {
        if (device.on_poll != nullptr) {
            device.on_poll(device.context, model);
        }
    }
}

bool board_model_parse_pin_name(const char* name, uint8_t* port, uint8_t* pin) {
    if (name == nullptr || (name[0] != 'P' && name[0] != 'p')) {
        return false;
    }
    // Clearing bit 0x20 turns a lower-case letter into its capital: 'b' (0x62) becomes 'B' (0x42).
    // A name that ends after the "P" gives 0 and is refused before name[2] is read.
    const char letter = static_cast<char>(name[1] & ~0x20);
    if (letter < 'A' || letter >= 'A' + static_cast<int>(BOARD_WIRE_PORT_COUNT)) {
        return false;
    }
    unsigned number = 0;
    size_t i = 2;
    // Takes two digits at most; in "PA123" it stops at the '3', which the check for the end of the
    // name then refuses.
    for (; name[i] >= '0' && name[i] <= '9' && i < 4; ++i) {
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // A leading zero is refused so that each pin has one number: "PA5" and "PA0" pass, "PA05" does
    // not. The outputs are written only after all checks.
    if (i == 2 || name[i] != '\0' || number >= BOARD_WIRE_PINS_PER_PORT || (i == 4 && name[2] == '0')) {
        return false;
    }
    *port = static_cast<uint8_t>(letter - 'A');
    *pin = static_cast<uint8_t>(number);
    return true;
}

void board_model_format_pin_name(uint8_t port, uint8_t pin, char* out, size_t size) {
    // Port 1, pin 12 gives "PB12", which needs 5 bytes with its terminator; a smaller buffer gets
    // a cut name.
    std::snprintf(out, size, "P%c%u", 'A' + port, static_cast<unsigned>(pin));
}

} // extern "C"
