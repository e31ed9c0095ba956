#pragma once

/*
 * The board's end of the log port (USART6, 230400 baud): what the firmware writes there goes to
 * the board's terminal (standard error) or to a pseudo-terminal that a serial terminal program
 * can open. A writer thread of its own does the writing, so a terminal that nobody reads never
 * stalls the board: the port then stops granting credit and the firmware drops its log. It
 * writes whole lines (an unfinished one after 100 ms without more), so that the board's own
 * lines on the same terminal never cut into the firmware's.
 *
 * Bytes sent at another rate than 230400 baud (3 % either way) arrive as garbage, as on a real
 * line: each becomes '?'.
 *
 * Created and used on the board's loop thread.
 */

#include "board_model.h"
#include "board_serial.h"

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_LOG_PORT_BAUD 230400u
/** Environment variable: "pty" puts the log port on a pseudo-terminal. */
#define BOARD_LOG_PORT_ENV "KORVANE_BOARD_LOG"

typedef struct BoardLogPort BoardLogPort;

/** Wires the log port to `serial` and adds its timer to `model`. With `pseudo_terminal` it opens
 * one and logs its path; when that fails it falls back to standard error. Never NULL. */
BoardLogPort* board_log_port_alloc(BoardModel* model, BoardSerial* serial, bool pseudo_terminal);
/** The pseudo-terminal's path ("/dev/pts/N"), or NULL when the log goes to standard error. */
const char* board_log_port_path(const BoardLogPort* port);

#ifdef __cplusplus
}
#endif
