#include "board_app_private.h"

#include "board_card.h"
#include "board_chips.h"
#include "board_log_port.h"
#include "coprocessor.h"
#include "board_serial.h"

#include <cstdlib>
#include <cstring>

namespace board_app {

namespace {

// The charger's power path switches the firmware's supply like the power command does.
void set_supply(void* context, bool on) {
    Board& board = *static_cast<Board*>(context);
    if (on && !board.power) {
        board.power = true;
        if (!board_launcher_running(board.launcher)) {
            start_firmware(board);
        }
    } else if (!on && board.power) {
        board.power = false;
        cut_firmware(board, "charger: power path off");
    }
}

void cycle_supply(void* context) {
    Board& board = *static_cast<Board*>(context);
    if (board.power) {
        cut_firmware(board, "charger: system power reset");
        start_firmware(board);
    }
}

} // namespace

void add_devices(Board& board) {
    const BoardPowerSupply supply{&board, set_supply, cycle_supply};
    board_chips_add_to_board(board.model, board.control, board.dir.c_str(), &supply);
    board_card_add_to_board(board.model, board.control, board.dir.c_str());
    BoardSerial* serial = board_serial_alloc(board.model);
    const char* log = std::getenv(BOARD_LOG_PORT_ENV);
    board_log_port_alloc(board.model, serial, log != nullptr && std::strcmp(log, "pty") == 0);
    coprocessor_add_to_board(board.model, board.control, serial, KORVANE_COMMIT_TEXT_FILE);
}

} // namespace board_app
