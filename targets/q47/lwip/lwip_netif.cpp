// The interface list and what happens to a frame that reaches an interface's input.

#include "lwip_port.h"

#include "lwip_port_private.h"

#include <core/check.h>
#include <core/log.h>

namespace {

// Linked through netif::next in the order of adding; nothing here takes an interface out again.
netif* g_list = nullptr;
netif* g_default = nullptr;
uint8_t g_next_number = 0;

void tell(netif* interface) {
    if(interface->status_callback != nullptr) {
        interface->status_callback(interface);
    }
}

} // namespace

namespace lwip_port {

// The size check comes first, so neither the DHCP parser nor the kernel device sees a frame
// outside 14 to 1019 bytes. The DHCP client is asked next, whether the interface is up or down. A
// frame for an interface that is down counts as having no device.
void ethernet_input(pbuf* p, netif* interface) {
    const auto* frame = static_cast<const uint8_t*>(p->payload);
    const size_t size = p->len;
    if(size < LWIP_PORT_FRAME_MIN || size > LWIP_PORT_FRAME_MAX) {
        log_drop(LwipPortDropSize, "frame of a size the link does not carry dropped");
    } else if(dhcp_take_frame(interface, frame, size)) {
        // The DHCP client's.
    } else if(interface->kernel_device != nullptr && netif_is_up(interface)) {
        if(kernel_device_write(interface->kernel_device, frame, size)) {
            count_frame_to_kernel();
        } else {
            log_drop(LwipPortDropDevice, "frame not taken by the kernel device");
        }
    } else {
        log_drop(LwipPortDropNoDevice, "frame for no device dropped");
    }
    // Every branch ends here, so none of them may keep or free the buffer.
    pbuf_free(p);
}

} // namespace lwip_port

extern "C" {

struct netif* netif_add(struct netif* interface, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask,
                        const ip4_addr_t* gw, void* state, netif_init_fn init, netif_input_fn input) {
    sys_check_core_locking();
    vexo_check(interface != nullptr && init != nullptr && input != nullptr);
    // Adding an interface twice would cut the list behind it and then link it to itself, and every
    // later walk would never end.
    for(netif* walk = g_list; walk != nullptr; walk = walk->next) {
        vexo_check(walk != interface);
    }
    interface->ip_addr = ipaddr != nullptr ? *ipaddr : ip4_addr_t{0};
    interface->netmask = netmask != nullptr ? *netmask : ip4_addr_t{0};
    interface->gw = gw != nullptr ? *gw : ip4_addr_t{0};
    // dhcp, kernel_device and status_callback are not reset here, so the caller's storage must
    // hold null in them when they are not in use.
    interface->state = state;
    interface->input = input;
    interface->flags = 0;
    interface->num = g_next_number++;
    // Runs before the interface is linked, so a failed init leaves the list as it was, though the
    // number stays used.
    if(init(interface) != ERR_OK) {
        return nullptr;
    }
    interface->next = nullptr;
    // Walking the address of each link, not the nodes, lets an empty list take the same path.
    netif** tail = &g_list;
    while(*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = interface;
    return interface;
}

void netif_set_default(struct netif* interface) {
    sys_check_core_locking();
    g_default = interface;
}

struct netif* netif_get_default(void) {
    sys_check_core_locking();
    return g_default;
}

struct netif* netif_list_head(void) {
    sys_check_core_locking();
    return g_list;
}

void netif_set_up(struct netif* interface) {
    sys_check_core_locking();
    // Without a change of state, neither the kernel device nor the status callback hears of the
    // call.
    if(netif_is_up(interface)) {
        return;
    }
    interface->flags |= NETIF_FLAG_UP;
    if(interface->kernel_device != nullptr) {
        lwip_port::kernel_device_set_up(interface->kernel_device, true);
    }
    // Told last, so the callback finds the flag set and the kernel device already asked to follow.
    tell(interface);
}

void netif_set_down(struct netif* interface) {
    sys_check_core_locking();
    if(!netif_is_up(interface)) {
        return;
    }
    interface->flags &= static_cast<uint8_t>(~NETIF_FLAG_UP);
    if(interface->kernel_device != nullptr) {
        lwip_port::kernel_device_set_up(interface->kernel_device, false);
    }
    tell(interface);
}

void netif_set_link_up(struct netif* interface) {
    sys_check_core_locking();
    // Changes the flag alone: no callback, no kernel device, and netif_is_up does not depend on
    // it.
    interface->flags |= NETIF_FLAG_LINK_UP;
}

void netif_set_link_down(struct netif* interface) {
    sys_check_core_locking();
    interface->flags &= static_cast<uint8_t>(~NETIF_FLAG_LINK_UP);
}

void netif_set_addr(struct netif* interface, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw) {
    sys_check_core_locking();
    interface->ip_addr = ipaddr != nullptr ? *ipaddr : ip4_addr_t{0};
    interface->netmask = netmask != nullptr ? *netmask : ip4_addr_t{0};
    interface->gw = gw != nullptr ? *gw : ip4_addr_t{0};
    if(interface->kernel_device != nullptr) {
        lwip_port::kernel_device_set_addr(interface->kernel_device, interface->ip_addr.addr, interface->netmask.addr,
                                          interface->gw.addr);
    }
    // Called even when the addresses are the same as before; bind compares them first for that
    // reason.
    tell(interface);
}

void netif_set_status_callback(struct netif* interface, netif_status_callback_fn callback) {
    sys_check_core_locking();
    interface->status_callback = callback;
}

bool netif_is_up(const struct netif* interface) {
    return (interface->flags & NETIF_FLAG_UP) != 0;
}

bool netif_is_link_up(const struct netif* interface) {
    return (interface->flags & NETIF_FLAG_LINK_UP) != 0;
}

bool netif_has_kernel_device(const struct netif* interface) {
    sys_check_core_locking();
    return interface->kernel_device != nullptr;
}

} // extern "C"
