#include "board_app_private.h"

#include "board_log_port.h"
#include "coprocessor.h"
#include "board_serial.h"

#include <cstdlib>
#include <cstring>

namespace board_app {

void add_devices(Board& board) {
    BoardSerial* serial = board_serial_alloc(board.model);
    const char* log = std::getenv(BOARD_LOG_PORT_ENV);
    board_log_port_alloc(board.model, serial, log != nullptr && std::strcmp(log, "pty") == 0);
    coprocessor_add_to_board(board.model, board.control, serial, KORVANE_COMMIT_TEXT_FILE);
}

} // namespace board_app
