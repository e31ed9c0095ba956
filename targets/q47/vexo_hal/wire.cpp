#include "internal/wire.h"

#include <core/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vexo_hal::wire {

namespace {

constexpr const char* kTag = "VexoHalWire";

std::mutex send_mutex;
std::atomic<int> wire_fd{-1};
std::atomic<PinHandler> pin_handler{nullptr};
std::atomic<uint32_t> hellos{0};
std::atomic<EnvelopeHandler> handlers[256]{};

// The board's answer to a hello, byte for byte. After a reset the previous image may have left
// the stream anywhere inside an envelope, so the reader skips everything before this answer.
const uint8_t* board_hello(size_t* size) {
    static uint8_t bytes[BOARD_WIRE_HEADER_SIZE + 8];
    static const size_t length = [] {
        const BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleBoard};
        return board_wire_encode_hello(bytes, sizeof bytes, &hello);
    }();
    *size = length;
    return bytes;
}

void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

// The wire carries every pin, bus and port of the chip: a firmware that stopped reading it would
// run on deaf. Nothing more goes out on a stream that can no longer be trusted; the line goes to
// standard error, where the board's terminal shows it, and the process ends with the status the
// board knows.
[[noreturn]] __attribute__((format(printf, 1, 2))) void broken(const char* format, ...) {
    wire_fd.store(-1);
    char reason[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    VEXO_LOG_E(kTag, "Board wire broken (%s): the firmware stops", reason);
    _exit(BOARD_WIRE_EXIT_BROKEN);
}

void handle(const BoardWireEnvelope& envelope) {
    switch (envelope.kind) {
    case BoardWireKindHello: {
        BoardWireHello hello{};
        board_wire_decode_hello(&envelope, &hello);
        if (hello.version != BOARD_WIRE_VERSION || hello.role != BoardWireRoleBoard) {
            broken("a hello of wire version %u, role %u, from the board; this firmware speaks version %u",
                   hello.version, hello.role, BOARD_WIRE_VERSION);
        }
        hellos.fetch_add(1);
        return;
    }
    case BoardWireKindPinLevel: {
        BoardWirePinLevel level{};
        board_wire_decode_pin_level(&envelope, &level);
        if (PinHandler handler = pin_handler.load()) {
            handler(envelope.unit, level.pin, level.drive);
        }
        return;
    }
    default:
        if (EnvelopeHandler handler = handlers[envelope.kind].load()) {
            handler(envelope);
        }
        return;
    }
}

// Set when the wire came from a board process rather than from a test playing the board.
std::atomic<bool> powered_by_board{false};

void read_loop(int fd) {
    // Named for what it does: it would otherwise carry the image's name, which reads as a thread
    // of some flash model in per-thread figures.
    pthread_setname_np(pthread_self(), "board-wire");
    BoardWireReader* reader = board_wire_reader_alloc();
    size_t hello_size = 0;
    const uint8_t* hello = board_hello(&hello_size);
    std::string unsynced;
    bool synced = false;
    for (;;) {
        uint8_t buffer[4096];
        // A thread blocked in read() on a stream socket is also woken whenever the board takes
        // bytes this side sent (the socket's write space), which on a busy wire was most of its
        // wake-ups; a poll for input alone is woken only by input.
        // Whatever the poll ends with (a hang-up, a closed descriptor), the read below reports.
        pollfd input{fd, POLLIN, 0};
        (void)poll(&input, 1, -1);
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (powered_by_board.load()) {
                // A board that cuts power or pulls reset ends this process before it closes the
                // wire, and a board that is gone ends it through the parent-death signal; a wire
                // closed under a running image is a board that refused what this image sent.
                broken("the board closed the wire");
            }
            VEXO_LOG_E(kTag, "Board wire closed");
            break;
        }
        const uint8_t* data = buffer;
        size_t size = static_cast<size_t>(got);
        if (!synced) {
            unsynced.append(reinterpret_cast<const char*>(buffer), size);
            const size_t at = unsynced.find(reinterpret_cast<const char*>(hello), 0, hello_size);
            if (at == std::string::npos) {
                unsynced.erase(0, unsynced.size() - std::min(unsynced.size(), hello_size - 1));
                continue;
            }
            synced = true;
            unsynced.erase(0, at);
            data = reinterpret_cast<const uint8_t*>(unsynced.data());
            size = unsynced.size();
        }
        while (size > 0) {
            const size_t taken = board_wire_reader_feed(reader, data, size);
            data += taken;
            size -= taken;
            BoardWireEnvelope envelope{};
            BoardWireParseResult result;
            while ((result = board_wire_reader_next(reader, &envelope)) == BoardWireParseOk) {
                handle(envelope);
            }
            if (result != BoardWireParseIncomplete) {
                broken("malformed envelope from the board: %s", board_wire_parse_result_text(result));
            }
        }
        unsynced.clear();
    }
    board_wire_reader_free(reader);
}

void start(int fd) {
    // The chip lives only while the board powers it. The board asked for this before the first
    // image ran, but a reset is an exec from whichever thread asked for it, and the kernel keeps
    // the request only for the thread that made it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    wire_fd.store(fd);
    const BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
    send(out, board_wire_encode_hello(out, sizeof out, &hello));
    std::thread(read_loop, fd).detach();
}

} // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv(BOARD_WIRE_FD_ENV);
        char* end = nullptr;
        const long fd = text != nullptr ? std::strtol(text, &end, 10) : -1;
        if (text == nullptr || *end != '\0' || fd < 0) {
            return;
        }
        powered_by_board.store(true);
        start(static_cast<int>(fd));
    });
}

void init_with_fd(int fd) {
    start(fd);
}

bool connected() {
    return wire_fd.load() >= 0;
}

uint32_t board_hellos() {
    return hellos.load();
}

void set_pin_handler(PinHandler handler) {
    pin_handler.store(handler);
}

void set_handler(uint8_t kind, EnvelopeHandler handler) {
    handlers[kind].store(handler);
}

void send(const uint8_t* envelope, size_t size) {
    const int fd = wire_fd.load();
    if (fd < 0 || size == 0) {
        return;
    }
    std::lock_guard lock(send_mutex);
    write_all(fd, envelope, size);
}

void prepare_reset() {
    // Never released: the exec that follows ends every thread of this image.
    send_mutex.lock();
}

} // namespace vexo_hal::wire
