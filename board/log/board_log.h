#pragma once

/*
 * Log of the board process: one line per call on standard error, prefixed "board: ", so the
 * board's lines stand apart from the firmware's log on the same terminal. It does not filter by
 * level and keeps no history. Any thread; each line is written with one write call.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** printf-style; the line ending is added. Lines longer than 1000 characters are cut. */
void board_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
