#pragma once

/*
 * Starts and ends the firmware process the way power and the reset line start and end the
 * microcontroller: each start gets a fresh board wire (a socketpair whose firmware end the child
 * inherits, its number in KORVANE_BOARD_WIRE_FD) and the board folder in KORVANE_BOARD_DIR
 * (both named in board_wire.h).
 *
 * The firmware's own resets are an exec of its image inside the same process, so they are
 * invisible here except through a new hello on the wire. The child dies with the board
 * (parent-death signal), so a killed board leaves no firmware behind.
 *
 * Owned by the board's loop thread. Exits are noticed by the caller (SIGCHLD) and collected with
 * board_launcher_reap.
 */

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardLauncher BoardLauncher;

/** `firmware`: path of the executable; `arguments`: NULL-terminated extra arguments (may be
 * NULL); `board_dir`: absolute path. All copied. Never NULL. */
BoardLauncher* board_launcher_alloc(const char* firmware, const char* const* arguments, const char* board_dir);
/** Ends a running firmware (as board_launcher_stop with 2000 ms) and frees. */
void board_launcher_free(BoardLauncher* launcher);

/** Starts the firmware. Returns the board's end of its wire (the caller owns and closes it), or
 * -1 when a firmware runs already or the process could not be created (logged). An executable
 * that cannot be run shows up as an exit with status 127. */
int board_launcher_start(BoardLauncher* launcher);
/** Ends the firmware at once (SIGKILL: a reset line or a power cut gives it no time) and waits
 * for it. Logs "<why>: firmware (pid N) ended by signal 9 (SIGKILL)". Nothing when none runs. */
void board_launcher_kill(BoardLauncher* launcher, const char* why);
/** Asks the firmware to end (SIGTERM), waits up to `timeout_ms`, then kills it. */
void board_launcher_stop(BoardLauncher* launcher, uint32_t timeout_ms);
/** Collects an ended firmware without waiting; true when one ended (its exit is logged and
 * kept as the last exit). Also notices a firmware that was stopped by a signal (a crash halt
 * waiting for a debugger, logged as halted) or continued again. */
bool board_launcher_reap(BoardLauncher* launcher);
/** "signal 19 (SIGSTOP)" while the running firmware is stopped by that signal, else NULL.
 * Valid until the next reap. */
const char* board_launcher_halted(const BoardLauncher* launcher);

/** True while a firmware process exists, halted or not. */
bool board_launcher_running(const BoardLauncher* launcher);
/** The running firmware's process id, or 0. */
pid_t board_launcher_pid(const BoardLauncher* launcher);
/** Firmware processes started since the board started. */
uint32_t board_launcher_starts(const BoardLauncher* launcher);
/** How the last firmware process ended ("exited with status 0", "ended by signal 9 (SIGKILL)"),
 * or NULL when none has ended yet. Valid until the next exit. */
const char* board_launcher_last_exit(const BoardLauncher* launcher);

#ifdef __cplusplus
}
#endif
