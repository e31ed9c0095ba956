#pragma once

/*
 * The control socket: a Unix stream socket in the board folder that accepts any number of
 * clients (korvane-ctl, tests, a person with socat) and feeds each request line of each client to
 * a BoardControl, writing back the reply line.
 *
 * It runs no thread: the board's loop asks it for the descriptors to poll and hands back the
 * poll results. Owned by the board's loop thread.
 */

#include "board_control.h"

#include <poll.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Most clients served at once. A connection that finds them all taken makes room by closing
 * the client idle longest (nothing asked and nothing owed for at least
 * BOARD_CONTROL_IDLE_MS); when none is, the new connection is closed at once. */
#define BOARD_CONTROL_MAX_CLIENTS 64u
#define BOARD_CONTROL_IDLE_MS 1000u
/** Longest request line; a client that sends a longer one is answered with an error and closed. */
#define BOARD_CONTROL_MAX_LINE 65536u
/** Replies a client may leave unread: past this its further requests wait unread (so neither
 * side's buffers grow), and a client that takes nothing of its replies for
 * BOARD_CONTROL_STALL_MS is closed. */
#define BOARD_CONTROL_MAX_PENDING 65536u
#define BOARD_CONTROL_STALL_MS 10000u

typedef struct BoardControlServer BoardControlServer;

/** Whether another board already answers at `path` (its control socket accepts a connection):
 * a board checks this before it touches anything in the folder. */
bool board_control_server_answered(const char* path);

/** Listens at `path`. A stale socket file is replaced; a path where another board answers, or
 * one too long for a socket address, fails: NULL, with the reason logged. */
BoardControlServer* board_control_server_alloc(BoardControl* control, const char* path);
/** Closes every connection and removes the socket file. */
void board_control_server_free(BoardControlServer* server);

/** Fills up to `capacity` entries (at least 1 + BOARD_CONTROL_MAX_CLIENTS are needed) and
 * returns how many were filled. */
size_t board_control_server_poll_fds(const BoardControlServer* server, struct pollfd* fds, size_t capacity);
/** Accepts, reads, answers and writes for the entries board_control_server_poll_fds filled, and
 * closes clients that stopped reading their replies. */
void board_control_server_handle(BoardControlServer* server, const struct pollfd* fds, size_t count);
/** Milliseconds until a client that does not read is due to be closed, or -1: the longest the
 * caller may poll before calling board_control_server_handle again. */
int board_control_server_next_timeout_ms(const BoardControlServer* server);

#ifdef __cplusplus
}
#endif
