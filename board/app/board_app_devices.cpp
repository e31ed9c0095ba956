/*
 * Fits the chips, card, serial port, coprocessor, USB parts and window to the board's model and
 * control table. add_devices must run before add_window, which takes its displays, amplifier and
 * input from what the first stored in Board. The callbacks at the top go the other way: the
 * charger calls them to switch, cycle or restore the supply, and they use the same power and
 * firmware helpers as the control commands.
 */
#include "board_app_private.h"

#include "korvane_paths.h"
#include "board_card.h"
#include "board_chips.h"
#include "board_log_port.h"
#include "coprocessor.h"
#include "coprocessor_wifi.h"
#include "board_serial.h"

#include <cstdlib>
#include <cstring>
#include "pd_source.h"
#include "board_usb_host.h"

namespace board_app {

namespace {

// The charger's power path switches the firmware's supply like the power command does.
void set_supply(void* context, bool on) {
    Board& board = *static_cast<Board*>(context);
    // Acts only on a change: on while already on, or off while already off, falls through both
    // branches.
    if (on && !board.power) {
        power_on(board);
        if (!board_launcher_running(board.launcher)) {
            start_firmware(board);
        }
    } else if (!on && board.power) {
        power_off(board, "charger: power path off");
    }
}

// board.power stays true throughout, as the supply only dips. Dropping and raising the rail makes
// the displays and coprocessor see the loss, and the firmware starts once power is back.
void cycle_supply(void* context) {
    Board& board = *static_cast<Board*>(context);
    if (board.power) {
        cut_firmware(board, "charger: system power reset");
        set_rail(board, false);
        set_rail(board, true);
        start_firmware(board);
    }
}

// An adapter powers a board whose power was switched off by the power command as well.
void adapter_plugged(void* context) {
    Board& board = *static_cast<Board*>(context);
    if (!board.power) {
        power_on(board);
        if (!board_launcher_running(board.launcher)) {
            start_firmware(board);
        }
    }
}

} // namespace

void add_devices(Board& board) {
    const BoardPowerSupply supply{&board, set_supply, cycle_supply, adapter_plugged};
    board.chips = board_chips_add_to_board(board.model, board.control, board.dir.c_str(), &supply);
    board_card_add_to_board(board.model, board.control, board.dir.c_str());
    BoardSerial* serial = board_serial_alloc(board.model);
    const char* log = std::getenv(BOARD_LOG_PORT_ENV);
    board_log_port_alloc(board.model, serial, log != nullptr && std::strcmp(log, "pty") == 0);
    board.coprocessor =
        coprocessor_add_to_board(board.model, board.control, serial, KORVANE_COMMIT_TEXT_FILE, board.dir.c_str());
    // Both are needed: without a lab prefix there is no namespace to join, and without a
    // coprocessor there is no Wi-Fi service to open it on.
    if(!board.lab.empty() && board.coprocessor != nullptr) {
        coprocessor_wifi_open_lab(coprocessor_get_services(board.coprocessor).wifi, board.lab.c_str());
    }
    board_pd_source_add_to_board(board.model, board.control, board.dir.c_str());
    // The charger travels as a plain pointer and the small function casts it back, so the USB host
    // needs no knowledge of its type.
    board_usb_host_add_to_board(
        board.model, board.control,
        [](void* charger) { return board_bq25798_usb_plugged(static_cast<const BoardBq25798*>(charger)); },
        board.chips.charger, board.lab.empty() ? nullptr : board.lab.c_str());
}

void add_window(Board& board, bool show) {
    // Without a coprocessor the services are empty, so input and lights are passed on as null.
    const CoprocessorServices services = board.coprocessor != nullptr ? coprocessor_get_services(board.coprocessor)
                                                                        : CoprocessorServices{};
    BoardWindowOptions options{};
    options.model = board.model;
    options.control = board.control;
    options.board_dir = board.dir.c_str();
    options.front = board.chips.front;
    options.oled = board.chips.oled;
    options.amplifier = board.chips.amplifier;
    options.input = services.input;
    options.lights = services.status_lights;
    // The window object is allocated either way; this flag decides whether it is shown.
    options.show = show;
    // Closing the window is Ctrl+C: the firmware is asked to end, then the board ends.
    options.on_close = [](void* context) { static_cast<Board*>(context)->stop = true; };
    options.context = &board;
    board.window = board_window_alloc(&options);
}

} // namespace board_app
