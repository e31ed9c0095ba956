#pragma once

/*
 * The co-processor's own text shell on the shell channel. The firmware's Spawn (status byte
 * 0x00) starts it: it prints "\r\n917>: ", echoes what is typed, and runs a line when CR, LF or
 * CR LF ends it: "help", "echo TEXT" (prints "\r\n" and the text) and "exit" (ends the shell and
 * sends Disconnect, 0x40); then the prompt again. The firmware's Disconnect ends it silently.
 * Output leaves as Data messages of at most 63 bytes. Data without a running shell, a second
 * Spawn and malformed messages (length against status byte, type 3, payload on Spawn or
 * Disconnect, empty Data) are counted and ignored.
 *
 * A co-processor reset ends the shell and starts the counts afresh. For tests and people it
 * sends unasked: a Spawn, a Disconnect (its shell ends too), malformed messages, or N bytes of
 * output (a flood, whether or not a shell runs).
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorShell CoprocessorShell;

#define COPROCESSOR_SHELL_PROMPT "\r\n917>: "
/** Longest line kept; further characters are neither kept nor echoed. */
#define COPROCESSOR_SHELL_LINE_MAX 256u
/** Largest flood one request sends. */
#define COPROCESSOR_SHELL_FLOOD_MAX (1u << 20)
#define COPROCESSOR_SHELL_SIZES_KEPT 8u

typedef struct {
    bool running;
    uint32_t spawns;          /* Spawns from the firmware that started the shell */
    uint32_t disconnects;     /* Disconnects from the firmware */
    uint32_t data_messages;   /* Data messages from the firmware that a running shell read */
    uint32_t data_bytes;
    uint32_t without_shell;   /* Data while no shell ran */
    uint32_t second_spawns;   /* Spawns while the shell ran */
    uint32_t malformed;
    uint32_t output_bytes;    /* text sent to the firmware, floods included */
    uint32_t lines;           /* lines run */
    /** Sizes of the last Data messages read, oldest first. */
    uint8_t last_sizes[COPROCESSOR_SHELL_SIZES_KEPT];
    uint8_t last_sizes_count;
} CoprocessorShellStats;

/** Serves the shell channel of `coprocessor`. Never NULL. */
CoprocessorShell* coprocessor_shell_alloc(Coprocessor* coprocessor);
/** After the co-processor it serves is freed. */
void coprocessor_shell_free(CoprocessorShell* shell);
/** The control commands "coprocessor_shell" and "radio_test". False when one is taken. */
bool coprocessor_shell_add_commands(CoprocessorShell* shell, BoardControl* control);
/** Lets a running radio test report on the board's loop. */
void coprocessor_shell_add_timer(CoprocessorShell* shell, BoardModel* model);
/** Makes the crypto check `check` answer FAILURE; NULL or "" clears it. */
void coprocessor_shell_set_failing_check(CoprocessorShell* shell, const char* check);

CoprocessorShellStats coprocessor_shell_get_stats(const CoprocessorShell* shell);

/** Unasked traffic; each false, with nothing sent, while the firmware does not listen. */
bool coprocessor_shell_send_spawn(CoprocessorShell* shell);
/** Ends the shell if it runs, then sends Disconnect. */
bool coprocessor_shell_send_disconnect(CoprocessorShell* shell);
/** Three malformed messages: a Data length above the bytes sent, type 3, Disconnect with a byte. */
bool coprocessor_shell_send_garbage(CoprocessorShell* shell);
/** `bytes` (1 to COPROCESSOR_SHELL_FLOOD_MAX) of output in Data messages of 63 bytes. */
bool coprocessor_shell_flood(CoprocessorShell* shell, size_t bytes);

#ifdef __cplusplus
}
#endif
