#include "board_log_port.h"

#include "board_log.h"
#include "board_log_lines.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint8_t kPort = BoardWireSerialUsart6;
// What the port buffers before the firmware has to wait for the terminal.
constexpr size_t kWindow = 16384;
constexpr uint32_t kToleranceDivisor = 33; // about 3 %
// An unfinished line waits this long for its end before it is written as it is.
constexpr auto kLineWait = std::chrono::milliseconds(100);

} // namespace

struct BoardLogPort {
    BoardSerial* serial = nullptr;
    int fd = STDERR_FILENO;
    std::string path;
    bool rate_ok = true;
    size_t granted = 0; // credit the firmware holds or has used into `buffer`
    // Shared with the writer thread.
    std::mutex mutex;
    std::condition_variable more;
    std::string buffer;
    size_t drained = 0; // written since the loop last granted
};

namespace {

void write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

// Writes whole lines, each batch in one write, so the board's own lines (board_log, one write
// each) fall between the firmware's lines, never inside one.
void writer(BoardLogPort* port) {
    board_serial::LogLines lines;
    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock(port->mutex);
            const auto ready = [&] { return !port->buffer.empty(); };
            if (!lines.holding()) {
                port->more.wait(lock, ready);
            } else {
                port->more.wait_for(lock, kLineWait, ready);
            }
            chunk.swap(port->buffer);
        }
        write_all(port->fd, chunk.empty() ? lines.flush() : lines.add(chunk));
        std::lock_guard lock(port->mutex);
        port->drained += chunk.size();
    }
}

void on_data(void* context, const uint8_t* data, size_t size) {
    auto* port = static_cast<BoardLogPort*>(context);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!port->rate_ok) {
        bytes.assign(size, '?');
    }
    std::lock_guard lock(port->mutex);
    port->buffer += bytes;
    port->more.notify_one();
}

void on_config(void* context, const BoardWireSerialConfig* config) {
    auto* port = static_cast<BoardLogPort*>(context);
    const uint32_t tolerance = BOARD_LOG_PORT_BAUD / kToleranceDivisor;
    port->rate_ok = config->baud_rate + tolerance >= BOARD_LOG_PORT_BAUD
        && config->baud_rate <= BOARD_LOG_PORT_BAUD + tolerance;
    if (config->enabled && port->granted == 0) {
        port->granted = kWindow;
        board_serial_grant(port->serial, kPort, kWindow);
    }
}

void on_hello(void* context) {
    auto* port = static_cast<BoardLogPort*>(context);
    // What the terminal still has to write counts against the new window.
    std::lock_guard lock(port->mutex);
    port->granted = 0;
    port->drained = 0;
}

void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

int next_timeout_ms(void* context) {
    auto* port = static_cast<BoardLogPort*>(context);
    std::lock_guard lock(port->mutex);
    return port->granted > 0 && (port->drained > 0 || !port->buffer.empty()) ? 5 : -1;
}

void on_poll(void* context, BoardModel*) {
    auto* port = static_cast<BoardLogPort*>(context);
    size_t drained = 0;
    {
        std::lock_guard lock(port->mutex);
        drained = port->drained;
        port->drained = 0;
    }
    if (drained > 0 && port->granted > 0) {
        board_serial_grant(port->serial, kPort, static_cast<uint32_t>(drained));
    }
}

bool open_pseudo_terminal(BoardLogPort* port) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    // The bytes of a serial line, unchanged: no "\n" becomes "\r\n" on the way.
    termios raw{};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    port->path = ptsname(fd);
    port->fd = fd;
    return true;
}

} // namespace

extern "C" {

BoardLogPort* board_log_port_alloc(BoardModel* model, BoardSerial* serial, bool pseudo_terminal) {
    auto* port = new BoardLogPort();
    port->serial = serial;
    if (pseudo_terminal) {
        if (open_pseudo_terminal(port)) {
            board_log("log port (%u baud) on %s", BOARD_LOG_PORT_BAUD, port->path.c_str());
        } else {
            board_log("no pseudo-terminal for the log port; it goes to this terminal");
        }
    }
    const BoardSerialPort handler{port, on_data, on_config, on_hello};
    board_serial_attach(serial, kPort, &handler);
    const BoardModelDevice device{"log port", port, on_envelope, nullptr, nullptr, nullptr, next_timeout_ms, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    // Lives as long as the board; it may sit in a write to a terminal nobody reads.
    std::thread(writer, port).detach();
    return port;
}

const char* board_log_port_path(const BoardLogPort* port) {
    return port->path.empty() ? nullptr : port->path.c_str();
}

} // extern "C"
