#pragma once

/*
 * The iperf TCP server (iperf 2's protocol, server side): it takes connections on every address
 * and reads and discards what they send, so a host measures the link's throughput towards the
 * device. The client's header is read as data: a dual-test request in it is ignored, and nothing
 * is sent back. Served on the stack's worker with the core lock held; the functions take the
 * core lock from their caller.
 */

#include <lwip_port.h>

#ifdef __cplusplus
extern "C" {
#endif

/** iperf 2's default port. */
#define LWIPERF_TCP_PORT_DEFAULT 5001u
/** Connections served at once; more are closed as they come. */
#define LWIPERF_CONNECTIONS_MAX 8u

typedef struct LwiperfServer LwiperfServer;

/** Listens on LWIPERF_TCP_PORT_DEFAULT; NULL (logged) when the port cannot be had. Core lock. */
LwiperfServer* lwiperf_start_tcp_server_default(void);
/** Listens on `port` (0: one the system picks; see lwiperf_get_port). Core lock. */
LwiperfServer* lwiperf_start_tcp_server(uint16_t port);
uint16_t lwiperf_get_port(const LwiperfServer* server);
/** Closes the listener and every connection. Core lock. */
void lwiperf_abort(LwiperfServer* server);

#ifdef __cplusplus
}
#endif
