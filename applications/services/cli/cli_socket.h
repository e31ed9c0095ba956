#pragma once

/*
 * The command line over TCP: a server that gives every accepted connection a thread of its own
 * ("CliSocketClient"), an 8192-byte two-sided pipe and a shell on the registry "cli" with the
 * greeting. Bytes pass through unchanged in both directions (no Telnet negotiation). The server
 * reads from a connection only while its pipe has room, so TCP's flow control holds a fast client
 * back, and writes what the socket accepts.
 *
 * Only peers at the loopback address are served (the USB network's peers join once that network
 * exists); any other connection is closed at once. The server listens on the loopback address
 * (in lab mode, inside the firmware's own namespace: on every address), port 23, or the port in
 * the environment variable KORVANE_CLI_PORT.
 *
 * The server's thread ("CliSocketServer") accepts, watches every connection's socket for the
 * readiness its client asked for, and closes sockets; each client thread reads and writes its
 * own socket without ever blocking on it.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: opens "network" (waits for it), then starts the server thread. A port that
 * cannot be bound is logged and leaves the device without the TCP command line. */
void cli_socket_on_system_start(void);

#ifdef __cplusplus
}
#endif
