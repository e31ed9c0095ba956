#pragma once

/*
 * The client of the co-processor's own text shell: it connects one pipe side at a time to that
 * shell over the link's shell channel. Bytes written into the pipe's other side go to the
 * co-processor's shell as Data messages of at most 63 bytes; the shell's output arrives in the
 * pipe. The command "sl_cli" attaches a command-line connection; test applications attach pipes
 * of their own.
 *
 * The service "CliIntercomSrv" owns attach, detach and the pipe's callbacks on its loop; a sender
 * thread "CliIntercomTx" reads the attached pipe and sends; the link's receive thread passes the
 * shell's output on and never waits longer than 1000 ms for a reader (output that does not fit
 * then is dropped and counted). An attachment ends when the pipe breaks, its owner finished
 * sending and all of it went out, the co-processor sends Disconnect, a send fails or the link
 * fails; the co-processor is then sent Disconnect.
 */

#include <pipe.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    /** Another pipe is attached; it stays so. */
    CliIntercomSpawnStatusChannelTaken = 1,
    /** The Spawn message did not leave within 100 ms; the pipe is detached again. */
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

/** The service's entry: creates the client (after the link is up), publishes the record
 * "cli_intercom" and runs for ever. */
int32_t cli_intercom_srv(void* context);

/** Attaches `pipe` (non-NULL; its owner must not read it or bind it to a loop until it is
 * detached) and tells the co-processor to start its shell. With `close_pipe_on_detach` the
 * client frees the side when it detaches it (the pipe breaks). Any thread but the service's;
 * blocks until the service has answered (at most about 100 ms). */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* instance, PipeSide* pipe, bool close_pipe_on_detach);
/** Waits until the attached pipe has been detached; returns at once when none is attached. One
 * waiter at a time. Any thread but the service's. */
void cli_intercom_join(CliIntercom* instance);

#ifdef __cplusplus
}
#endif
