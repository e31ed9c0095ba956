// The kernel device of an interface in lab mode: a persistent TAP device, read by the worker,
// with its link state, address and default route set through rtnetlink.

#include "lwip_port.h"

#include "lwip_port_private.h"

#include <core/check.h>
#include <core/log.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

// Bridges an lwIP interface to a kernel network device with the same two-character name. An attach
// call fills this record and passes it to adopt, which takes the link down, clears its IPv4
// addresses, copies MAC and MTU and, for a TAP, has the worker watch the descriptor. From then on
// on_readable hands the kernel's frames to the interface's linkoutput, while kernel_device_write
// carries frames the other way. Link, address and route changes each travel as a Request through
// talk. The attach calls need the core lock, and the worker holds it around on_readable.
struct LwipKernelDevice {
    int fd = -1;
    int index = 0;
    char name[IFNAMSIZ] = {};
    netif* owner = nullptr;
};

namespace {

using lwip_port::kTag;

// Frames read per wake: the others wait for the next turn, so callbacks and timeouts keep theirs.
constexpr int kReadsPerWake = 16;

// --- rtnetlink -----------------------------------------------------------------------------------

class Request {
public:
    // The length starts at the bare 16-byte header and grows with body and attribute, so it is
    // both the size to send and the place for the next part. The caller adds NLM_F_ACK or
    // NLM_F_DUMP, which gives talk a final message to wait for.
    Request(uint16_t type, uint16_t flags) {
        header()->nlmsg_type = type;
        header()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        header()->nlmsg_len = NLMSG_LENGTH(0);
    }

    // Call it once and before any attribute, since the kernel expects the fixed struct right after
    // the header. The struct comes back zeroed, so fields a caller leaves alone stay unspecified.
    // An ifaddrmsg takes the length from 16 to 24.
    template <typename T>
    T* body() {
        auto* item = reinterpret_cast<T*>(bytes_.data() + header()->nlmsg_len);
        std::memset(item, 0, sizeof(T));
        header()->nlmsg_len = NLMSG_ALIGN(header()->nlmsg_len) + static_cast<uint32_t>(NLMSG_ALIGN(sizeof(T)));
        return item;
    }

    // Copies the value behind a 4-byte attribute header. rta_len keeps the unpadded size while the
    // message grows by the padded one. A 4-byte address adds 8, so the three in
    // kernel_device_set_addr bring the message from 24 to 48 of the 512 bytes.
    void attribute(uint16_t type, const void* data, size_t size) {
        auto* attr = reinterpret_cast<rtattr*>(bytes_.data() + NLMSG_ALIGN(header()->nlmsg_len));
        attr->rta_type = type;
        attr->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attr), data, size);
        header()->nlmsg_len = NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(attr->rta_len);
    }

    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }

private:
    alignas(nlmsghdr) std::array<uint8_t, 512> bytes_{};
};

// Sends one request and reads to its acknowledgement (or, for a dump, to its end), handing every
// message to `each`. Returns the kernel's error (0 for success).
template <typename Each>
int talk(Request& request, Each each) {
    // Each request gets a socket of its own, so replies to an earlier one cannot turn up here and
    // the fixed sequence number needs no matching.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if(fd < 0) {
        return errno;
    }
    request.header()->nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = 0;
    if(sendto(fd, request.header(), request.header()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
              sizeof kernel) < 0) {
        result = errno;
    }
    std::vector<uint8_t> buffer(32768);
    // A request that was not sent gets no reply, so the loop is skipped rather than left blocking
    // in recv.
    bool done = result != 0;
    while(!done) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if(got < 0) {
            result = errno;
            break;
        }
        auto length = static_cast<unsigned>(got);
        for(auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
            message = NLMSG_NEXT(message, length)) {
            if(message->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if(message->nlmsg_type == NLMSG_ERROR) {
                // An acknowledgement is an NLMSG_ERROR with error 0. A refusal carries a negative
                // errno, so -17 becomes 17 (EEXIST).
                result = -static_cast<nlmsgerr*>(NLMSG_DATA(message))->error;
                done = true;
                break;
            }
            each(message);
        }
    }
    close(fd);
    if(result != 0) {
        lwip_glue_log("rtnetlink request %u: %s\r\n", static_cast<unsigned>(request.header()->nlmsg_type),
                      std::strerror(result));
    }
    return result;
}

int talk(Request& request) {
    return talk(request, [](nlmsghdr*) {});
}

void set_link(const LwipKernelDevice& device, bool up) {
    Request request(RTM_NEWLINK, NLM_F_ACK);
    auto* info = request.body<ifinfomsg>();
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = device.index;
    info->ifi_flags = up ? IFF_UP : 0;
    // The change mask limits the update to IFF_UP, so the device's other flags keep their values.
    info->ifi_change = IFF_UP;
    if(const int error = talk(request); error != 0) {
        VEXO_LOG_E(kTag, "%s: link %s failed: %s", device.name, up ? "up" : "down", std::strerror(error));
    }
}

void flush_addresses(const LwipKernelDevice& device) {
    struct Address {
        uint8_t prefix;
        uint32_t local;
    };
    // Addresses are collected first and removed after the dump has ended, so the kernel's list
    // does not change while it is being walked.
    std::vector<Address> addresses;
    Request dump(RTM_GETADDR, NLM_F_DUMP);
    dump.body<ifaddrmsg>()->ifa_family = AF_INET;
    talk(dump, [&](nlmsghdr* message) {
        if(message->nlmsg_type != RTM_NEWADDR) {
            return;
        }
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
        // The dump request names just the family, so addresses of other interfaces arrive too and
        // are skipped here.
        if(static_cast<int>(info->ifa_index) != device.index) {
            return;
        }
        int length = static_cast<int>(IFA_PAYLOAD(message));
        for(const rtattr* attr = IFA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
            if(attr->rta_type == IFA_LOCAL && RTA_PAYLOAD(attr) == 4) {
                uint32_t local = 0;
                std::memcpy(&local, RTA_DATA(attr), 4);
                addresses.push_back({info->ifa_prefixlen, local});
            }
        }
    });
    for(const Address& address : addresses) {
        Request remove(RTM_DELADDR, NLM_F_ACK);
        auto* info = remove.body<ifaddrmsg>();
        info->ifa_family = AF_INET;
        info->ifa_prefixlen = address.prefix;
        info->ifa_index = static_cast<uint32_t>(device.index);
        remove.attribute(IFA_LOCAL, &address.local, 4);
        talk(remove);
    }
}

int prefix_length(uint32_t mask) {
    return __builtin_popcount(mask);
}

void route_default(const LwipKernelDevice& device, uint32_t gateway, bool add) {
    Request request(add ? RTM_NEWROUTE : RTM_DELROUTE,
                    static_cast<uint16_t>(NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0)));
    auto* route = request.body<rtmsg>();
    // The destination length stays 0 from body, which is what makes this the default route.
    route->rtm_family = AF_INET;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_protocol = RTPROT_DHCP;
    route->rtm_scope = RT_SCOPE_UNIVERSE;
    route->rtm_type = RTN_UNICAST;
    if(add) {
        request.attribute(RTA_GATEWAY, &gateway, 4);
    }
    const int index = device.index;
    request.attribute(RTA_OIF, &index, sizeof index);
    const int error = talk(request);
    // A failed removal is no error for the caller, since there may be no such route. talk still
    // logs it.
    if(add && error != 0) {
        VEXO_LOG_E(kTag, "%s: default route failed: %s", device.name, std::strerror(error));
    }
}

// --- Reading -------------------------------------------------------------------------------------

void on_readable(void* context) {
    auto* device = static_cast<LwipKernelDevice*>(context);
    for(int i = 0; i < kReadsPerWake; ++i) {
        pbuf* p = pbuf_alloc(PBUF_RAW, PBUF_POOL_BUFSIZE, PBUF_POOL);
        std::array<uint8_t, PBUF_POOL_BUFSIZE> scratch;
        // With no buffer free the frame is still read, into scratch. Left in the queue it would
        // keep the descriptor readable and wake the worker again at once.
        void* into = p != nullptr ? p->payload : scratch.data();
        const ssize_t got = read(device->fd, into, PBUF_POOL_BUFSIZE);
        // The TAP is opened non-blocking, so an empty queue gives -1 and ends the turn. The buffer
        // taken for this round goes back to the pool.
        if(got <= 0) {
            pbuf_free(p);
            return;
        }
        lwip_port::count_frame_from_kernel();
        if(p == nullptr) {
            lwip_port::log_drop(LwipPortDropPool, "frame from the kernel dropped: no frame buffer free");
            continue;
        }
        const auto size = static_cast<size_t>(got);
        if(size < LWIP_PORT_FRAME_MIN || size > LWIP_PORT_FRAME_MAX) {
            lwip_port::log_drop(LwipPortDropSize, "frame of a size the link does not carry dropped");
        } else {
            p->len = p->tot_len = static_cast<uint16_t>(size);
            netif* owner = device->owner;
            // An interface that is down and a link that refuses the frame both count as a device
            // drop. The buffer is freed below in either case.
            if(!netif_is_up(owner) || owner->linkoutput(owner, p) != ERR_OK) {
                lwip_port::count_drop(LwipPortDropDevice);
            }
        }
        pbuf_free(p);
    }
}

// The socket merely gives ioctl something to act on; the interface is chosen by ifr_name. Results
// come back in ifr, such as ifr_ifindex for SIOCGIFINDEX.
bool set_interface_ioctl(int request, ifreq& ifr) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        return false;
    }
    const bool ok = ioctl(fd, request, &ifr) == 0;
    close(fd);
    return ok;
}

} // namespace

namespace lwip_port {

void count_drop(LwipPortDrop kind) {
    (void)lwip_port_count_drop(kind);
}

// A short write counts as failure. So does a write to a device attached by
// netif_attach_kernel_link, whose fd stays -1.
bool kernel_device_write(LwipKernelDevice* device, const void* frame, size_t size) {
    return write(device->fd, frame, size) == static_cast<ssize_t>(size);
}

void kernel_device_set_up(LwipKernelDevice* device, bool up) {
    set_link(*device, up);
}

// Replaces the whole IPv4 setup: old addresses and the default route go first, then the new ones
// are added. Address 0 stops after the removal, which leaves the device without an address. All
// values are in network byte order.
void kernel_device_set_addr(LwipKernelDevice* device, uint32_t address, uint32_t mask, uint32_t gateway) {
    flush_addresses(*device);
    route_default(*device, 0, false);
    if(address == 0) {
        return;
    }
    Request request(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
    auto* info = request.body<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_prefixlen = static_cast<uint8_t>(prefix_length(mask));
    info->ifa_index = static_cast<uint32_t>(device->index);
    request.attribute(IFA_LOCAL, &address, 4);
    request.attribute(IFA_ADDRESS, &address, 4);
    const uint32_t broadcast = address | ~mask;
    request.attribute(IFA_BROADCAST, &broadcast, 4);
    if(const int error = talk(request); error != 0) {
        VEXO_LOG_E(kTag, "%s: address failed: %s", device->name, std::strerror(error));
        return;
    }
    // The route comes after the address because the kernel refuses a gateway it cannot reach
    // through a connected network.
    if(gateway != 0) {
        route_default(*device, gateway, true);
    }
}

} // namespace lwip_port

namespace {

bool adopt(netif* interface, LwipKernelDevice* device);

// A device named like the interface, not yet opened.
LwipKernelDevice* new_device(netif* interface) {
    auto* device = new LwipKernelDevice();
    device->owner = interface;
    // The remaining bytes are zero from the initializer, which ends the string after two
    // characters.
    device->name[0] = interface->name[0];
    device->name[1] = interface->name[1];
    return device;
}

} // namespace

extern "C" bool netif_attach_kernel_tap(struct netif* interface) {
    sys_check_core_locking();
    // A second attach keeps the existing device and reports success, whichever of the two calls
    // made it.
    if(interface->kernel_device != nullptr) {
        return true;
    }
    LwipKernelDevice* device = new_device(interface);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, device->name, 2);
    // IFF_NO_PI leaves out the packet information header, so each read and write is one bare
    // Ethernet frame.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    device->fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The image that ran before this one (a reset execs the firmware) may not have let go yet.
    for(int attempt = 0; device->fd >= 0 && attempt < 50; ++attempt) {
        if(ioctl(device->fd, TUNSETIFF, &ifr) == 0) {
            break;
        }
        // EBUSY alone is worth another try. Fifty attempts with 49 sleeps of 20 ms between them
        // give up after about a second.
        if(errno != EBUSY || attempt == 49) {
            close(device->fd);
            device->fd = -1;
            break;
        }
        usleep(20000);
    }
    if(device->fd < 0) {
        VEXO_LOG_E(kTag, "TAP %s cannot be opened: %s", device->name, std::strerror(errno));
        delete device;
        return false;
    }
    // Persistence keeps the device in the kernel after the descriptor is closed, so a later run
    // finds it again.
    ioctl(device->fd, TUNSETPERSIST, 1);
    // Without offloads the kernel hands over frames with finished checksums and no oversized
    // segments, ready for the link.
    ioctl(device->fd, TUNSETOFFLOAD, 0);
    return adopt(interface, device);
}

// Uses a device that already exists and opens no descriptor, so no frames pass through
// on_readable. The lookup here just proves that the device is there; adopt fetches the index for
// itself.
extern "C" bool netif_attach_kernel_link(struct netif* interface) {
    sys_check_core_locking();
    if(interface->kernel_device != nullptr) {
        return true;
    }
    LwipKernelDevice* device = new_device(interface);
    ifreq index{};
    std::memcpy(index.ifr_name, device->name, 2);
    if(!set_interface_ioctl(SIOCGIFINDEX, index)) {
        VEXO_LOG_E(kTag, "device %s not found: %s", device->name, std::strerror(errno));
        delete device;
        return false;
    }
    return adopt(interface, device);
}

namespace {

// The part both kinds share: the device starts down, without the addresses an earlier run left,
// with the interface's MAC and MTU.
bool adopt(netif* interface, LwipKernelDevice* device) {
    ifreq index{};
    std::memcpy(index.ifr_name, device->name, 2);
    device->index = set_interface_ioctl(SIOCGIFINDEX, index) ? index.ifr_ifindex : 0;
    // The link goes down before MAC and MTU change, since some drivers refuse a new MAC on a
    // running device.
    set_link(*device, false);
    flush_addresses(*device);
    ifreq hardware{};
    std::memcpy(hardware.ifr_name, device->name, 2);
    hardware.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(hardware.ifr_hwaddr.sa_data, interface->hwaddr, 6);
    // A MAC or MTU that cannot be set is logged and the attach still succeeds.
    if(!set_interface_ioctl(SIOCSIFHWADDR, hardware)) {
        VEXO_LOG_E(kTag, "TAP %s: MAC not set: %s", device->name, std::strerror(errno));
    }
    ifreq mtu{};
    std::memcpy(mtu.ifr_name, device->name, 2);
    mtu.ifr_mtu = interface->mtu;
    if(!set_interface_ioctl(SIOCSIFMTU, mtu)) {
        VEXO_LOG_E(kTag, "TAP %s: MTU not set: %s", device->name, std::strerror(errno));
    }
    interface->kernel_device = device;
    if(device->fd >= 0) {
        lwip_port::watch_fd(device->fd, on_readable, device);
    }
    // An interface brought up before the attach gets its link raised here.
    if(netif_is_up(interface)) {
        set_link(*device, true);
    }
    return true;
}

} // namespace
