#pragma once

/*
 * The network service: the start-up hook that announces the IP stack with the record "network",
 * and the per-thread set-up of threads that use sockets.
 *
 * The hook starts the stack's port first (targets/q47/lwip: the worker "LwipWorker", the core
 * lock, the frame pool) and waits until its worker runs. Sockets are the host kernel's, so the
 * per-thread set-up only marks the thread (in its thread-local slot 0, which the device uses for
 * the same purpose). Every network user opens "network" first (opening waits until it exists);
 * the record carries no object. The "netstat" command is not here yet.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: starts the stack, waits for it, then creates the record "network" with no
 * data. Runs once, in a hook thread. */
void network_on_system_start(void);

/** Where the firmware's servers listen, in network order: every address in lab mode
 * (KORVANE_NETWORK=lab, inside the firmware's own namespace), the loopback address otherwise.
 * Any thread. */
uint32_t network_listen_address(void);

/** The first call of a thread that uses sockets or the HTTP client. Calling it again before
 * network_deinit_current_thread does nothing. `context` is unused. Thread context (a
 * `VexoThread`); never blocks. */
void network_init_current_thread(void* context);

/** The last call of such a thread: undoes network_init_current_thread (nothing when the thread
 * was not marked). `context` is unused. Thread context; never blocks. */
void network_deinit_current_thread(void* context);

#ifdef __cplusplus
}
#endif
