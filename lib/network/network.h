#pragma once

/*
 * The network service: the start-up hook that announces the IP stack with the record "network",
 * the per-thread set-up of threads that use sockets, and the host's network settings that every
 * network service shares.
 *
 * The hook starts the stack's port first (targets/q47/lwip: the worker "LwipWorker", the core
 * lock, the frame pool) and waits until its worker runs, then sets the network libraries' log
 * level (mg_init_early: errors and information). Sockets are the host kernel's, so the
 * per-thread set-up only marks the thread (in its thread-local slot 0, which the device uses for
 * the same purpose). Every network user opens "network" first (opening waits until it exists);
 * the record carries no object.
 *
 * The command "netstat" (netstat_cli_command_entry) prints the sockets as the stack's connection
 * table, or with -s the stack's pools, once or with -c every second. The sockets are the host
 * kernel's, read through its socket diagnostics: in lab mode every IPv4 socket of the firmware's
 * network namespace, in flat mode only those the process holds.
 *
 * Settings from the environment, each read once, on first use: KORVANE_NETWORK ("flat", the
 * default, or "lab") and KORVANE_HTTP_PORT (the web server's port, 80 by default). A value that
 * does not parse is logged once and its default kept.
 */

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where the firmware's servers listen. */
typedef enum {
    /** No privileges: servers listen on the loopback address, 127.0.0.1. */
    NetworkModeFlat = 0,
    /** In the firmware's own network namespace: servers listen on every IPv4 address. */
    NetworkModeLab = 1,
} NetworkMode;

/** Start-up hook: starts the stack, waits for it, then creates the record "network" with no
 * data. Runs once, in a hook thread. */
void network_on_system_start(void);

/** The first call of a thread that uses sockets or the HTTP client. Calling it again before
 * network_deinit_current_thread does nothing. `context` is unused. Thread context (a
 * `VexoThread`); never blocks. */
void network_init_current_thread(void* context);

/** The last call of such a thread: undoes network_init_current_thread (nothing when the thread
 * was not marked). `context` is unused. Thread context; never blocks. */
void network_deinit_current_thread(void* context);

/** The command "netstat [-c|--continuous] [-s|--stats] [-h|--help]"; runs in its own command
 * thread (the pipe is the connection's). */
typedef struct PipeSide PipeSide;
void netstat_cli_command_entry(PipeSide* pipe, VexoString* args, void* context);

/** KORVANE_NETWORK: flat unless it says "lab". Any thread; never blocks. */
NetworkMode network_get_mode(void);

/** KORVANE_HTTP_PORT (1 to 65535), else 80: where the web server listens and where its local
 * clients (the Bluetooth LE bridge, the MQTT proxy) reach it at 127.0.0.1. Any thread; never
 * blocks. */
uint16_t network_get_http_port(void);

/** Flat mode only: true when `address` (IPv4, network order) lies on the network of one of the
 * firmware's own interfaces (the Wi-Fi "WL", the USB "EX") while it has an address. Those
 * interfaces have no kernel device in flat mode, so the host would carry such a packet out of its
 * own default route instead of to the board's models; a caller refuses to send it and logs
 * NETWORK_MODEL_ONLY_TEXT. Always false in lab mode and before the stack runs. Takes the core
 * lock: any thread that does not hold it. */
bool network_is_model_only_address(uint32_t address);

/** The reason given when network_is_model_only_address refuses an address. */
#define NETWORK_MODEL_ONLY_TEXT "on the board's simulated network, reachable in lab mode only"

#ifdef __cplusplus
}
#endif
