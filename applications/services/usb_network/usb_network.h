#pragma once

/*
 * The USB network service "USBSrv" (record "usb_network"): the device as a USB network adapter.
 * A host that plugs it in enumerates it, gets an address from its DHCP server, finds it by mDNS
 * as "kuvobar.local" and reaches its servers at the link's address.
 *
 * The thread runs the USB device core at high priority, woken by the controller's interrupt; the
 * bus's events set the interface "EX" up (mounted, resumed) or down (unmounted, suspended) and
 * start or stop the DHCP server. On this host the link is the lab's veth pair ("EX" in the
 * firmware's namespace, "usb0" on the host's side); in flat mode there is no link: the DHCP
 * server, the mDNS responder and the iperf server are not started and no address is leased.
 */

#include <lwip_port.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef struct UsbNetwork UsbNetwork;

/** The service's entry ("USBSrv"); never returns. */
int32_t usb_srv(void* context);

/** True when `addr` (network order) is leased to a host on the link. Takes the core lock; any
 * thread that does not hold it. */
bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const ip4_addr_t* addr);

/** True when `addr` (network order) is a host on the link's own network while the interface is
 * up, leased or configured by hand: the kernel routes that network only through the link, so a
 * connection from it that completed its handshake came over the link. Takes the core lock; any
 * thread that does not hold it. */
bool usb_network_is_link_peer(UsbNetwork* usb_network, const ip4_addr_t* addr);

#ifdef __cplusplus
}
#endif
