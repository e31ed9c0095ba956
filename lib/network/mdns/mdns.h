#pragma once

/*
 * The mDNS responder of the USB network link (RFC 6762, with DNS-SD records of RFC 6763): it
 * answers for "<host>.local" with the interface's address and for the services added here, so
 * that a host on the link finds the device by name.
 *
 * One interface at a time. Its UDP socket (port 5353, group 224.0.0.251) is bound to the
 * interface's kernel device and read on the stack's worker ("LwipWorker") with the core lock
 * held; every function here takes the core lock from its caller. Queries from port 5353 are
 * answered by multicast; a query from another port (a "legacy" resolver) by unicast to its
 * sender. What it deliberately does not do: probing and conflict resolution, known-answer
 * suppression, goodbye packets.
 */

#include <lwip_port.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MDNS_MAX_SERVICES 2
/** The TXT data of one service: every item with its length byte. */
#define MDNS_TXT_MAX 128u
#define MDNS_LABEL_MAX 63u

typedef enum {
    DNSSD_PROTO_UDP = 0,
    DNSSD_PROTO_TCP = 1,
} mdns_sd_proto;

/** Starts answering on `netif` as `hostname` (at most 63 bytes). ERR_USE when another interface
 * is served, ERR_VAL for a bad name, ERR_IF when the socket cannot be made or bound to the
 * interface's kernel device (logged). Core lock. */
err_t mdns_resp_add_netif(struct netif* netif, const char* hostname);
/** Stops answering and forgets the services; nothing when `netif` is not served. Core lock. */
void mdns_resp_remove_netif(struct netif* netif);
/** Adds the service `name` of type `service` ("_http") over `proto` on `port`: its slot (0 or
 * more), or ERR_MEM when every slot is taken, ERR_VAL for a bad name or an interface not
 * served. Core lock. */
int8_t mdns_resp_add_service(struct netif* netif, const char* name, const char* service, mdns_sd_proto proto,
                             uint16_t port);
/** Appends the item `txt` ("path=/", `txt_len` bytes, at most 63) to the service's TXT record.
 * ERR_MEM when the record would grow past MDNS_TXT_MAX, ERR_VAL for a bad slot or length.
 * Core lock. */
err_t mdns_resp_add_service_txtitem(struct netif* netif, int8_t slot, const char* txt, uint8_t txt_len);
/** Announces every record now and once more 1 s later (RFC 6762 section 8.3). Core lock. */
void mdns_resp_announce(struct netif* netif);

#ifdef __cplusplus
}
#endif
