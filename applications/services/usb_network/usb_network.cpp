// The service: the interface "EX" with its servers, and the USB device core on the service's
// thread, whose events bring the interface up and down.

#include "usb_network_private.h"

#include <dhcp_server.h>
#include <iperf_server.h>
#include <mdns.h>
#include <network.h>
#include <vexo_hal_usb.h>
#include <vexo_hal_version.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kHostName = "kuvobar";
constexpr uint16_t kDhcpPort = 67;
constexpr int kDhcpAttempts = 10;
// The IP packet's size; the link's largest segment (1514) is this with the Ethernet header.
constexpr uint16_t kMtu = 1500;

} // namespace

// The one instance, made by usb_network_init and kept for ever. lwIP keeps a pointer to `netif`
// and the DHCP server gets one to `dhcp_config`, so the struct must not move. `lab` is settled
// before the record is published and does not change afterwards.
struct UsbNetwork {
    struct netif netif{};
    DhcpServerConfig dhcp_config{};
    UsbNetworkSettingsV1 settings{};
    UsbNetworkIdentity identity{};
    UsbDevice* device = nullptr;
    bool lab = false;
};

namespace {

UsbNetwork* g_instance = nullptr;

err_t no_frames(struct netif*, struct pbuf*) {
    // The kernel carries the link's frames between the veth's ends; none reaches this output.
    return ERR_IF;
}

// Called by netif_add, which has already stored the instance as the interface's state. The
// identity's MAC must therefore be filled in before netif_add. The interface is not up yet:
// link_up does that when the bus reports a host.
err_t init_netif(struct netif* interface) {
    auto* instance = static_cast<UsbNetwork*>(interface->state);
    interface->name[0] = 'E';
    interface->name[1] = 'X';
    interface->mtu = kMtu;
    interface->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    interface->linkoutput = no_frames;
    interface->hwaddr_len = 6;
    std::memcpy(interface->hwaddr, instance->identity.mac, 6);
    // The host's adapter takes the identity's MAC from string 5, so this end of the link needs
    // another one: with a last byte of 0xef the interface gets 0xee.
    interface->hwaddr[5] ^= 0x01;
    return ERR_OK;
}

// Needs the core lock, held by usb_network_init. A server that fails is logged and the rest go on.
// The DHCP server only gets its configuration here; link_up starts it.
void start_servers(UsbNetwork& instance) {
    instance.dhcp_config = {&instance.netif, {0}, kDhcpPort, {0}, "usb", 3};
    const err_t added = mdns_resp_add_netif(&instance.netif, kHostName);
    // A failed mdns_resp_add_netif also gives slot -1, so the check below covers both failures and
    // skips the text item, whose 6 is the length of "path=/".
    const int8_t slot = added == ERR_OK ? mdns_resp_add_service(&instance.netif, "httpd", "_http", DNSSD_PROTO_TCP,
                                                                        network_get_http_port()) : -1;
    if(slot < 0 || mdns_resp_add_service_txtitem(&instance.netif, slot, "path=/", 6) != ERR_OK) {
        VEXO_LOG_E(kUsbNetTag, "mdns add service txt failed");
    }
    if(lwiperf_start_tcp_server_default() == nullptr) {
        VEXO_LOG_E(kUsbNetTag, "iperf server not started");
    }
}

// Runs on the service thread for both mounted and resumed. The core lock spans all of it, since
// lwIP's state is shared with other threads.
void link_up(UsbNetwork& instance) {
    LOCK_TCPIP_CORE();
    netif_set_up(&instance.netif);
    netif_set_link_up(&instance.netif);
    if(instance.lab) {
        bool started = false;
        for(int attempt = 0; attempt < kDhcpAttempts && !started; ++attempt) {
            // Stops at the first success. After ten failures the interface stays up without DHCP,
            // and a host with an address set by hand can still use it.
            started = dhserv_init(&instance.dhcp_config);
        }
        if(!started) {
            VEXO_LOG_E(kUsbNetTag, "Failed to start DHCP server");
        }
        mdns_resp_announce(&instance.netif);
    }
    UNLOCK_TCPIP_CORE();
}

// Undoes link_up in reverse: the DHCP server stops while its interface is still up, then the link
// and the interface go down.
void link_down(UsbNetwork& instance) {
    LOCK_TCPIP_CORE();
    dhserv_deinit();
    netif_set_link_down(&instance.netif);
    netif_set_down(&instance.netif);
    UNLOCK_TCPIP_CORE();
}

void on_usb_event(UsbDeviceEvent event, void* context) {
    auto& instance = *static_cast<UsbNetwork*>(context);
    switch(event) {
    case UsbDeviceEventMounted:
        VEXO_LOG_I(kUsbNetTag, "Mounted");
        link_up(instance);
        break;
    case UsbDeviceEventResumed:
        VEXO_LOG_I(kUsbNetTag, "Resumed");
        link_up(instance);
        break;
    case UsbDeviceEventUnmounted:
        VEXO_LOG_I(kUsbNetTag, "Unmounted");
        link_down(instance);
        break;
    case UsbDeviceEventSuspended:
        VEXO_LOG_I(kUsbNetTag, "Suspended");
        link_down(instance);
        break;
    }
}

// Builds the instance in the order its parts depend on each other: identity and settings first,
// then the interface that reads them, then the servers on that interface, and the record last.
UsbNetwork* usb_network_init() {
    if(g_instance != nullptr) {
        vexo_crash("usb_network_init called twice");
    }
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    auto* instance = new UsbNetwork();
    g_instance = instance;
    std::memcpy(instance->identity.mac, vexo_hal_version_get_usb_mac(), 6);
    // A longer uid is cut to the room in the identity; the copy below uses the cut size and cannot
    // run past the array.
    instance->identity.uid_size = std::min(vexo_hal_version_uid_size(), sizeof instance->identity.uid);
    std::memcpy(instance->identity.uid, vexo_hal_version_uid(), instance->identity.uid_size);
    usb_network_settings_load(&instance->settings);
    instance->lab = network_get_mode() == NetworkModeLab;

    const ip4_addr_t address{instance->settings.address}, netmask{instance->settings.netmask},
        gateway{instance->settings.gateway};
    LOCK_TCPIP_CORE();
    netif_add(&instance->netif, &address, &netmask, &gateway, instance, init_netif, tcpip_input);
    // Without the kernel's link the service goes on as in flat mode: clearing `lab` keeps the
    // servers off and makes both address queries answer false.
    if(instance->lab && !netif_attach_kernel_link(&instance->netif)) {
        instance->lab = false;
    }
    if(instance->lab) {
        // The kernel device took the address while it was attached; give it the settings' again.
        netif_set_addr(&instance->netif, &address, &netmask, &gateway);
        start_servers(*instance);
    }
    UNLOCK_TCPIP_CORE();
    if(!instance->lab) {
        VEXO_LOG_W(kUsbNetTag, "USB network needs lab mode");
    }
    // Published only now, so a caller that gets the record finds `lab` settled and can read it
    // without the lock.
    vexo_record_create(RECORD_USB_NETWORK, instance);
    return instance;
}

} // namespace

extern "C" bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const ip4_addr_t* addr) {
    vexo_check(usb_network != nullptr && addr != nullptr);
    if(!usb_network->lab) {
        return false;
    }
    LOCK_TCPIP_CORE();
    const bool leased = dhserv_has_lease(addr);
    UNLOCK_TCPIP_CORE();
    return leased;
}

extern "C" bool usb_network_is_link_peer(UsbNetwork* usb_network, const ip4_addr_t* addr) {
    vexo_check(usb_network != nullptr && addr != nullptr);
    if(!usb_network->lab) {
        return false;
    }
    LOCK_TCPIP_CORE();
    const netif& interface = usb_network->netif;
    const uint32_t mask = interface.netmask.addr;
    const bool on_link = netif_is_up(&interface) && interface.ip_addr.addr != 0 && mask != 0
                         && addr->addr != interface.ip_addr.addr
                         && (addr->addr & mask) == (interface.ip_addr.addr & mask);
    UNLOCK_TCPIP_CORE();
    return on_link;
}

extern "C" int32_t usb_srv(void*) {
    UsbNetwork* instance = usb_network_init();
    // The strings must be in place before usb_device_connect, because a host reads them as soon as
    // it enumerates the device.
    usb_network_descriptors_set_identity(&instance->identity);
    UsbDeviceCallbacks callbacks = usb_network_descriptor_callbacks();
    callbacks.event = on_usb_event;
    instance->device = usb_device_alloc(&callbacks, instance);
    // The handler gets the device as its argument, so it can be set only after the allocation, and
    // it must be there before the bus is connected.
    vexo_hal_usb_set_irq(usb_device_int_handler, instance->device);
    vexo_thread_set_current_priority(VexoThreadPriorityHigh);
    usb_device_connect(instance->device);
    for(;;) {
        usb_device_task(instance->device, VexoWaitForever);
    }
}
