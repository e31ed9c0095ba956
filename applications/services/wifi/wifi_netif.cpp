// The interface "WL": frames between the network stack and the link's Wi-Fi data channel, and
// the interface's up, down and configuration for the state machine.

#include "wifi_private.h"

#include <intercom.h>
#include <network.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstring>

namespace {

constexpr uint32_t kFrameSendTimeoutMs = 500;

// Holds the lwIP core lock for a scope, so early returns release it too. Copying is deleted
// because a copy would unlock a second time.
class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

// On the link's receive thread: into a frame buffer and on to the stack's mailbox, never waiting.
void on_data_frame(const void* data, size_t size, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    if(size < LWIP_PORT_FRAME_MIN || size > LWIP_PORT_FRAME_MAX) {
        // The drop is counted in either case; the result only decides whether this one is logged.
        if(lwip_port_count_drop(LwipPortDropSize)) {
            VEXO_LOG_W(WIFI_TAG, "frame of %u bytes dropped", static_cast<unsigned>(size));
        }
        return;
    }
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(size), PBUF_POOL);
    if(p == nullptr) {
        if(lwip_port_count_drop(LwipPortDropPool)) {
            VEXO_LOG_E(WIFI_TAG, "cannot receive frame, pbuf_alloc failed");
        }
        return;
    }
    // A pool buffer may be a chain of several pieces; pbuf_take() spreads the frame over them.
    pbuf_take(p, data, static_cast<uint16_t>(size));
    // On ERR_OK the stack owns the buffer and frees it later. On an error it still belongs to this
    // function, which has to free it below.
    const err_t error = instance->netif.input(p, &instance->netif);
    if(error != ERR_OK) {
        if(lwip_port_count_drop(LwipPortDropMailbox)) {
            VEXO_LOG_W(WIFI_TAG, "netif->input failed with error: %d", error);
        }
        pbuf_free(p);
    }
}

err_t link_output(struct netif* interface, struct pbuf* p) {
    auto* instance = static_cast<Wifi*>(interface->state);
    // The interface is added before the channel is opened, so the stack can try to send while
    // there is still no channel.
    if(instance->data_channel == nullptr) {
        return ERR_IF;
    }
    // Holds up the calling thread for at most the send timeout; a partly sent frame counts as a
    // drop.
    const size_t sent = intercom_tx(instance->data_channel, p->payload, p->tot_len, kFrameSendTimeoutMs);
    if(sent < p->tot_len) {
        if(lwip_port_count_drop(LwipPortDropDevice)) {
            VEXO_LOG_W(WIFI_TAG, "intercom_tx timeout or incomplete send");
        }
        return ERR_IF;
    }
    return ERR_OK;
}

// Called back by netif_add(), which has already put the Wifi object into `state`.
// NETIF_FLAG_LINK_UP is left out, so the link counts as down until wifi_netif_up().
err_t init_interface(struct netif* interface) {
    interface->mtu = WIFI_MTU;
    interface->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    interface->name[0] = 'W';
    interface->name[1] = 'L';
    interface->linkoutput = link_output;
    return ERR_OK;
}

// Runs on whichever thread changed the interface, with the core lock held: the service learns
// of the lease on its own loop.
void on_status(struct netif* interface) {
    auto* instance = static_cast<Wifi*>(interface->state);
    // The callback comes for other changes of the interface as well, such as going up, so only an
    // address from DHCP counts.
    if(dhcp_supplied_address(interface)) {
        // One report per wait: with the callback removed, later changes post no further event.
        netif_set_status_callback(interface, nullptr);
        vexo_event_loop_set_custom_event(instance->event_loop, WifiEventIpConfigured);
    }
}

} // namespace

// Init can succeed again after a Deinit, so this must work on an interface that exists already:
// the address, host name and default route are set anew, while adding and opening happen once.
void wifi_netif_add(Wifi* instance, const uint8_t* mac) {
    // The USB network goes first on the device; its interface is always there before this one.
    vexo_record_open("usb_network");
    {
        CoreLock lock;
        // Adding the same struct twice would put it into lwIP's interface list twice.
        if(!instance->netif_added) {
            netif_add(&instance->netif, nullptr, nullptr, nullptr, instance, init_interface, tcpip_input);
            instance->netif_added = true;
        }
        instance->netif.hwaddr_len = 6;
        std::memcpy(instance->netif.hwaddr, mac, 6);
        // lwIP keeps this pointer and does not copy the text, so the string must stay alive and
        // unmoved as long as the interface uses it.
        instance->netif.hostname = vexo_string_get_cstr(instance->dhcp_hostname);
        netif_set_default(&instance->netif);
        if(network_get_mode() == NetworkModeLab) {
            netif_attach_kernel_tap(&instance->netif);
        }
    }
    // Opened last because on_data_frame() calls netif.input, which netif_add() sets.
    if(instance->data_channel == nullptr) {
        instance->data_channel = intercom_channel_open(instance->intercom, IntercomChannelIdWifiData, on_data_frame, instance);
    }
}

bool wifi_netif_up(Wifi* instance, const WifiIpConfig* ip_config) {
    CoreLock lock;
    struct netif* interface = &instance->netif;
    const bool dynamic = ip_config->mgmt == WifiIpManagementDynamic;
    // A static configuration is complete here, so no status callback is installed and no event
    // will follow.
    if(!dynamic) {
        const ip4_addr_t address{ip_config->ip4.address.value};
        const ip4_addr_t mask{ip_config->ip4.mask.value};
        const ip4_addr_t gateway{ip_config->ip4.gateway.value};
        netif_set_link_up(interface);
        netif_set_up(interface);
        netif_set_addr(interface, &address, &mask, &gateway);
        return true;
    }
    netif_set_link_up(interface);
    netif_set_up(interface);
    // Installed before DHCP starts, so that the lease cannot arrive unnoticed.
    netif_set_status_callback(interface, on_status);
    vexo_check(dhcp_start(interface) == ERR_OK);
    return false;
}

void wifi_netif_down(Wifi* instance) {
    instance->ip_wait = WifiIpWait::None;
    vexo_event_loop_timer_stop(instance->ip_timer);
    // A Deinit or an override may come before the interface was ever added; the wait and its timer
    // are ended even then.
    if(!instance->netif_added) {
        return;
    }
    CoreLock lock;
    struct netif* interface = &instance->netif;
    // Removed first, because the steps below change the address and the up state, which would call
    // it again.
    netif_set_status_callback(interface, nullptr);
    dhcp_release_and_stop(interface);
    netif_set_addr(interface, nullptr, nullptr, nullptr);
    netif_set_down(interface);
    netif_set_link_down(interface);
}

// Lets the service confirm an IP event, which may be left over from a wait that has ended since.
bool wifi_netif_has_dhcp_address(Wifi* instance) {
    CoreLock lock;
    return dhcp_supplied_address(&instance->netif);
}

// Reads back what the interface really uses, so with DHCP the leased address is returned and not
// the requested settings. The fields for IPv6 stay zero.
WifiIpConfig wifi_netif_read_config(Wifi* instance) {
    CoreLock lock;
    const struct netif* interface = &instance->netif;
    WifiIpConfig config{};
    config.type = WifiIpTypeV4;
    config.mgmt = dhcp_supplied_address(interface) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    config.ip4.address.value = interface->ip_addr.addr;
    config.ip4.mask.value = interface->netmask.addr;
    config.ip4.gateway.value = interface->gw.addr;
    return config;
}
