/*
 * Runs the board on one thread: board_app_run builds the model, devices, launcher and control
 * server, then loop polls the signals, the firmware's wire, the control clients and the device
 * descriptors until a stop is asked for. The helpers share one Board: board.wire goes back to -1
 * when the wire is dropped, board.pending holds the closing edges of pulses, and
 * broken_wire_deadline is set while a firmware that lost its wire gets time to exit. Control
 * commands and charger callbacks change the same fields, and the loop reads them afresh each
 * round.
 */
#include "board_app.h"

#include "board_app_private.h"
#include "board_control_server.h"
#include "board_log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace board_app {

void start_firmware(Board& board) {
    // A deadline left over from the previous firmware would otherwise count against the new one.
    board.broken_wire_deadline.reset();
    const int wire = board_launcher_start(board.launcher);
    if (wire >= 0) {
        board.wire = wire;
        board_model_attach(board.model, wire);
    }
}

void drop_wire(Board& board) {
    // The -1 makes a second call do nothing, so cut_firmware can follow a wire that serve_wire
    // already dropped.
    if (board.wire >= 0) {
        // The model lets go of the descriptor before it is closed, since the number may be reused
        // by the next open.
        board_model_detach(board.model);
        close(board.wire);
        board.wire = -1;
    }
}

void cut_firmware(Board& board, const char* why) {
    // Killed before its wire closes: a firmware that saw the wire end first would leave on its
    // own, and the board would log an ordinary exit instead of the cut.
    board_launcher_kill(board.launcher, why);
    drop_wire(board);
    board.broken_wire_deadline.reset();
}

// Switches the parts that may be absent one by one; a null pointer means the part is not fitted
// and is skipped.
void set_rail(Board& board, bool on) {
    if (board.chips.front != nullptr) {
        board_led_chain_set_powered(board.chips.front, on);
    }
    if (board.chips.oled != nullptr) {
        board_ssd1320_set_powered(board.chips.oled, on);
    }
    if (board.coprocessor != nullptr) {
        coprocessor_set_powered(board.coprocessor, on);
    }
}

void power_off(Board& board, const char* why) {
    board.power = false;
    // The firmware is gone before the rail drops, so it does not run on against displays that have
    // lost power.
    cut_firmware(board, why);
    set_rail(board, false);
    board_log("off: the displays and lights are dark and keys are refused; plug USB in (usb state=plug) "
              "or power it on (power state=on) to start it again");
}

// Leaves the firmware alone: callers check board_launcher_running and call start_firmware
// themselves.
void power_on(Board& board) {
    board.power = true;
    set_rail(board, true);
}

namespace {

constexpr uint32_t kStopTimeoutMs = 2000;
// A firmware whose wire the board gave up ends by itself on seeing it closed; this is its time.
constexpr auto kBrokenWireGrace = std::chrono::milliseconds(2000);

int open_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
    }
    // Blocked signals stay pending for the signalfd; unblocked, SIGINT or SIGTERM would end the
    // process before the firmware could be stopped.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // The firmware's wire and the control clients may vanish mid-write; that is handled where
    // the write fails, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Returns false when the board is asked to stop.
bool handle_signals(Board& board, int fd) {
    signalfd_siginfo info{};
    bool keep_running = true;
    // The descriptor is non-blocking, so the read fails once the queue is empty and ends the loop.
    // A stop request does not end it early: a SIGCHLD queued behind it is still reaped.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
            board_launcher_reap(board.launcher);
        } else {
            keep_running = false;
        }
    }
    return keep_running;
}

int next_timeout_ms(const Board& board) {
    const int devices = board_model_next_timeout_ms(board.model);
    // With no pulse and no deadline the devices' answer stands, including a negative one, which
    // lets poll wait without limit.
    if (board.pending.empty() && !board.broken_wire_deadline) {
        return devices;
    }
    auto due = board.broken_wire_deadline.value_or(Clock::time_point::max());
    for (const PendingEdge& edge : board.pending) {
        due = std::min(due, edge.due);
    }
    // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until
    // the edge is due. An overdue edge gives 0, and a wait above 60000 ms is cut to that, after
    // which the loop simply computes it again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    const int edges = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
    return devices >= 0 ? std::min(devices, edges) : edges;
}

void run_due_edges(Board& board) {
    const auto now = Clock::now();
    for (size_t i = 0; i < board.pending.size();) {
        const PendingEdge edge = board.pending[i];
        if (edge.due <= now) {
            // The edge was copied above because erasing shifts the list. The index stays put, as
            // the next edge has moved into this slot.
            board.pending.erase(board.pending.begin() + static_cast<long>(i));
            board_model_set_pin(board.model, edge.port, edge.pin, edge.drive);
        } else {
            ++i;
        }
    }
}

void serve_wire(Board& board, short revents) {
    bool alive = true;
    // A hang-up is handled as readable too, so bytes sent just before the firmware ended can still
    // be read.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        alive = board_model_on_readable(board.model);
    }
    if (alive && (revents & POLLOUT)) {
        alive = board_model_on_writable(board.model);
    }
    if (!alive) {
        // The firmware ended or broke the wire; its exit is reported when it is reaped.
        drop_wire(board);
        // The process may outlive its wire. It gets 2000 ms to leave by itself before
        // cut_deaf_firmware kills it.
        if (board_launcher_running(board.launcher)) {
            board.broken_wire_deadline = Clock::now() + kBrokenWireGrace;
        }
    }
}

void cut_deaf_firmware(Board& board) {
    if (!board.broken_wire_deadline || Clock::now() < *board.broken_wire_deadline) {
        return;
    }
    board.broken_wire_deadline.reset();
    if (board_launcher_running(board.launcher) && board.wire < 0) {
        cut_firmware(board, "board wire broken, firmware still running");
    }
}

void loop(Board& board, int signals, BoardControlServer* server) {
    constexpr size_t kMaxDeviceFds = 8;
    for (;;) {
        // Slot 0 is the signals, slot 1 the wire, then the control server's entries, then the
        // devices. The last two groups vary in size, so devices start at 2 + control.
        pollfd fds[2 + 1 + BOARD_CONTROL_MAX_CLIENTS + kMaxDeviceFds];
        fds[0] = {signals, POLLIN, 0};
        // With no firmware the descriptor is -1, which poll skips. POLLOUT is asked for only while
        // the model has bytes waiting; otherwise a writable wire would wake the loop at once every
        // round.
        fds[1] = {board.wire, static_cast<short>(POLLIN | (board_model_wants_write(board.model) ? POLLOUT : 0)), 0};
        const size_t control = board_control_server_poll_fds(server, fds + 2, 1 + BOARD_CONTROL_MAX_CLIENTS);
        int device_fds[kMaxDeviceFds];
        const size_t devices = board_model_device_fds(board.model, device_fds, kMaxDeviceFds);
        for (size_t i = 0; i < devices; ++i) {
            fds[2 + control + i] = {device_fds[i], POLLIN, 0};
        }
        int timeout = next_timeout_ms(board);
        const int server_timeout = board_control_server_next_timeout_ms(server);
        // A negative timeout means no timer, so it must not win a plain minimum: devices -1 and
        // server 50 gives 50.
        if (server_timeout >= 0 && (timeout < 0 || server_timeout < timeout)) {
            timeout = server_timeout;
        }
        // An interrupted poll goes on as a round without events, since every revents was set to 0
        // above.
        if (poll(fds, 2 + control + devices, timeout) < 0 && errno != EINTR) {
            board_log("poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[0].revents && !handle_signals(board, signals)) {
            return;
        }
        run_due_edges(board);
        cut_deaf_firmware(board);
        // The events belong to the descriptor that was polled, so they are used only if it is
        // still the board's wire.
        if (board.wire >= 0 && fds[1].fd == board.wire) {
            serve_wire(board, fds[1].revents);
        }
        board_control_server_handle(server, fds + 2, control);
        // Runs every round, whichever descriptor woke the poll; the device entries serve to end
        // the wait and their revents are not looked at here.
        board_model_poll(board.model);
        if (board.stop) {
            return;
        }
    }
}

} // namespace
} // namespace board_app

extern "C" int board_app_run(const BoardAppOptions* options) {
    using namespace board_app;
    Board board;
    if (!open_folder(options->board_dir, &board.dir)) {
        return 1;
    }
    const std::string socket_path = board.dir + "/" BOARD_APP_CONTROL_SOCKET;
    // Before the flash or the card is touched: they belong to the board that answers there.
    if (board_control_server_answered(socket_path.c_str())) {
        board_log("another board already answers at %s", socket_path.c_str());
        return 1;
    }
    // Comes before the launcher exists, so the exit of a firmware that ends at once is still
    // queued as SIGCHLD.
    const int signals = open_signals();
    board.model = board_model_alloc();
    board.control = board_control_alloc();
    board.lab = options->lab != nullptr ? options->lab : "";
    board.flash = prepare_flash(board.dir, options->firmware, options->blank_flash_firmware);
    setenv(BOARD_APP_FLASH_ENV, board.flash.c_str(), 1);
    board.launcher = board_launcher_alloc(board.flash.c_str(), options->firmware_arguments, board.dir.c_str());
    add_commands(board);
    add_flash_command(board);
    add_devices(board);
    add_window(board, options->window);
    install_assets(board.dir, options->assets);
    BoardControlServer* server = board_control_server_alloc(board.control, socket_path.c_str());
    int status = 1;
    // Without a server the firmware is not started; control falls through to the frees below and
    // returns 1.
    if (server != nullptr) {
        board_log("board folder %s, control socket %s", board.dir.c_str(), socket_path.c_str());
        board.power = options->power_on;
        set_rail(board, board.power);
        if (board.power) {
            start_firmware(board);
        }
        loop(board, signals, server);
        // The firmware is asked to end while its wire still stands, so it ends on the request
        // rather than on a wire that vanished.
        board_launcher_stop(board.launcher, kStopTimeoutMs);
        drop_wire(board);
        board_log("stopped");
        status = 0;
    }
    // The window was handed the control table and the model, and the server the control table, so
    // both go before what they point to.
    board_window_free(board.window);
    board_control_server_free(server);
    board_launcher_free(board.launcher);
    board_control_free(board.control);
    board_model_free(board.model);
    close(signals);
    return status;
}
