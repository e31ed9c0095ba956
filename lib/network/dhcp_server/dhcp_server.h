#pragma once

/*
 * The DHCP server of the USB network link: it leases the few addresses right after the
 * interface's own to the hosts on the link, so that a host that plugs the device in gets an
 * address without any set-up.
 *
 * One server at a time (the link has one interface). Its UDP socket is bound to the interface's
 * kernel device on the config's port and is read on the stack's worker ("LwipWorker"), with the
 * core lock held; every function here takes the core lock from its caller.
 *
 * What it deliberately does not do: no NAK, no lease expiry, no relay agents. A slot stays taken
 * until the same client asks again or the server stops. Lease slot i holds the interface's
 * address + 1 + i; a slot that would fall on the subnet's broadcast address or outside the
 * interface's subnet is never offered. Replies go to 255.255.255.255 at the client's source port.
 */

#include <lwip_port.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHCP_SERVER_LEASE_TIME_S 86400u
#define DHCP_SERVER_LEASES_MAX 8u

/** One lease slot. */
typedef struct {
    uint8_t mac[6];        /* all zero: free */
    ip4_addr_t addr;       /* network order */
    uint32_t lease_time_s;
} DhcpServerEntry;

typedef struct {
    struct netif* netif;       /* the interface: its name names the kernel device, its address
                                  and mask are read at each reply */
    ip4_addr_t router;         /* 0.0.0.0: not announced */
    uint16_t port;             /* 67 */
    ip4_addr_t dns;            /* 0.0.0.0: not announced */
    const char* domain;        /* kept by the caller while the server runs */
    uint8_t max_lease_count;   /* 1..DHCP_SERVER_LEASES_MAX */
} DhcpServerConfig;

/** Stops a running server, then starts one for `config` with every slot free. False (logged,
 * nothing left running) when the socket cannot be made, bound to the device or watched. Core
 * lock. */
bool dhserv_init(const DhcpServerConfig* config);
/** Stops the server and forgets every lease; nothing when none runs. Core lock. */
void dhserv_deinit(void);
/** True when a slot with `addr` is leased (its MAC is not zero). False when no server runs.
 * Core lock. */
bool dhserv_has_lease(const ip4_addr_t* addr);

#ifdef __cplusplus
}
#endif
