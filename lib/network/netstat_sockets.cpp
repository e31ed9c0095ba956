// The host kernel's sockets through its socket diagnostics (inet_diag over netlink), in place of
// the stack's tables of protocol control blocks.

#include "netstat_private.h"

#include <lwip_port.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace netstat {
namespace {

// Every state, the bound-only sockets' included (kernels that do not know that bit ignore it).
constexpr uint32_t kAllStates = ~0u;

std::unordered_set<uint32_t> owned_inodes() {
    std::unordered_set<uint32_t> inodes;
    DIR* dir = opendir("/proc/self/fd");
    if(dir == nullptr) return inodes;
    while(const dirent* entry = readdir(dir)) {
        char target[64];
        const ssize_t length = readlinkat(dirfd(dir), entry->d_name, target, sizeof(target) - 1);
        if(length <= 0) continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if(std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(static_cast<uint32_t>(inode));
    }
    closedir(dir);
    return inodes;
}

// The IPv4 address of an address field: itself for AF_INET, the mapped one for a v4-mapped IPv6
// address; false for any other IPv6 address (the device has no IPv6).
bool ipv4_of(uint8_t family, const uint32_t address[4], uint32_t* out) {
    if(family == AF_INET) {
        *out = address[0];
        return true;
    }
    if(address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF)) {
        *out = address[3];
        return true;
    }
    return false;
}

bool dump(uint8_t family, uint8_t protocol, Proto proto, std::vector<Socket>* sockets) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if(fd < 0) {
        lwip_glue_log("sock_diag socket: %s\r\n", std::strerror(errno));
        return false;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = kAllStates;
    if(proto == Proto::Raw) {
        // The raw sockets' request names their protocol where the others have a pad byte;
        // IPPROTO_RAW asks for every protocol.
        message.request.pad = IPPROTO_RAW;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) >= 0;
    std::array<uint8_t, 16384> buffer{};
    bool done = !ok;
    while(!done) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if(got < 0) {
            if(errno == EINTR) continue;
            ok = false;
            break;
        }
        auto length = static_cast<unsigned>(got);
        for(auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
            header = NLMSG_NEXT(header, length)) {
            if(header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if(header->nlmsg_type == NLMSG_ERROR) {
                const int error = -static_cast<nlmsgerr*>(NLMSG_DATA(header))->error;
                if(error != 0) lwip_glue_log("sock_diag %u/%u: %s\r\n", family, protocol, std::strerror(error));
                ok = error == 0;
                done = true;
                break;
            }
            if(header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            Socket socket{};
            if(!ipv4_of(diag->idiag_family, diag->id.idiag_src, &socket.local_addr) ||
               !ipv4_of(diag->idiag_family, diag->id.idiag_dst, &socket.remote_addr)) {
                continue;
            }
            socket.proto = proto;
            socket.state = diag->idiag_state;
            socket.local_port = ntohs(diag->id.idiag_sport);
            socket.remote_port = ntohs(diag->id.idiag_dport);
            socket.recv_queue = diag->idiag_rqueue;
            socket.send_queue = diag->idiag_wqueue;
            socket.inode = diag->idiag_inode;
            sockets->push_back(socket);
        }
    }
    close(fd);
    return ok;
}

} // namespace

bool collect_sockets(bool only_owned, std::vector<Socket>* sockets) {
    bool ok = true;
    for(uint8_t family : {AF_INET, AF_INET6}) {
        ok = dump(family, IPPROTO_TCP, Proto::Tcp, sockets) && ok;
        ok = dump(family, IPPROTO_UDP, Proto::Udp, sockets) && ok;
        // Raw sockets need the kernel's raw diagnostics, which may be missing: none are counted then.
        dump(family, IPPROTO_RAW, Proto::Raw, sockets);
    }
    if(only_owned) {
        const std::unordered_set<uint32_t> inodes = owned_inodes();
        std::erase_if(*sockets, [&](const Socket& s) { return s.inode == 0 || inodes.count(s.inode) == 0; });
    }
    return ok;
}

} // namespace netstat
