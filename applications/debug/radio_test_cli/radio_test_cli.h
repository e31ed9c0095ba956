#pragma once

/*
 * The radio tests' client of the co-processor's shell: one pipe attached to the shell (closed by
 * the shell client when it detaches), commands typed into it, and the counters the test reports
 * read from its output.
 *
 * The output is read line by line (a line ends at LF or ESC; CR is ignored; at most 256 bytes of
 * a line are kept, the rest dropped up to its end). In a line the text up to and including the
 * first blank is skipped; the next word must be one of the keys "start_app:", "tx_dones:",
 * "crc_fail_cnt:", "crc_pass_cnt:" or "rssi:", and the word after it a decimal number that fits
 * 32 bits. The first four add the number up, "rssi:" keeps the last one; any other line changes
 * nothing.
 *
 * Threads: the worker (which parses and calls the update callback) and the event loop (which owns
 * the pipe); the owner allocates, sends and frees from its own thread.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RadioTestCli RadioTestCli;

typedef enum {
    RadioTestCliStatStartApp = 0,
    RadioTestCliStatTxDones = 1,
    RadioTestCliStatCrcFailCnt = 2,
    RadioTestCliStatCrcPassCnt = 3,
    RadioTestCliStatRssi = 4,
    RadioTestCliStatCount = 5,
} RadioTestCliStat;

typedef struct {
    const char* tag;
    const char* worker_name;
    const char* event_loop_name;
} RadioTestCliNames;

/** After each recognised line, in the worker thread; must not block. */
typedef void (*RadioTestCliUpdateCallback)(void* context);

/** Attaches to the shell and starts both threads, the counters at 0. NULL when the shell client
 * is missing or the shell cannot be attached (another user holds it, or it does not answer).
 * `names` must outlive the client. */
RadioTestCli* radio_test_cli_alloc(const RadioTestCliNames* names, RadioTestCliUpdateCallback callback, void* context);
/** Stops the worker (which stops the event loop, detaches from the shell and waits until the
 * shell client let go), then frees. */
void radio_test_cli_free(RadioTestCli* cli);

/** Types `text` as it is. False when not all of it went out (the shell has gone). */
bool radio_test_cli_send(RadioTestCli* cli, const char* text);
int32_t radio_test_cli_get(RadioTestCli* cli, RadioTestCliStat stat);
/** Sets every counter to 0. */
void radio_test_cli_clear(RadioTestCli* cli);
/** Waits until "start_app:" is not 0; false after `timeout_ms`. */
bool radio_test_cli_wait_started(RadioTestCli* cli, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
