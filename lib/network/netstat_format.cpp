// The texts of netstat's two tables.

#include "netstat_private.h"

#include <lwip_port.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace netstat {
namespace {

// "%s:%hu"; "*" for no address (0.0.0.0), "*" for port 0.
void address_text(uint32_t address, uint16_t port, char (&text)[24]) {
    char dotted[INET_ADDRSTRLEN] = "*";
    if(address != 0) {
        // The address is in network order, so its first byte in memory is the first number of the
        // dotted form.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        std::snprintf(dotted, sizeof(dotted), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    if(port == 0) {
        std::snprintf(text, sizeof(text), "%s:*", dotted);
    } else {
        std::snprintf(text, sizeof(text), "%s:%hu", dotted, port);
    }
}

// The groups in which format_connections prints TCP sockets.
enum class TcpList { Listen, Bound, Active, TimeWait };

// Both states are shown as CLOSED and have no peer to print.
bool closed(uint8_t state) {
    return state == kTcpClose || state == kTcpBoundInactive;
}

// Puts each socket in exactly one group. A closed socket without a local port does not count as
// bound and falls through to Active.
TcpList list_of(const Socket& socket) {
    if(socket.state == kTcpListen) return TcpList::Listen;
    if(socket.state == kTcpTimeWait) return TcpList::TimeWait;
    if(closed(socket.state) && socket.local_port != 0) return TcpList::Bound;
    return TcpList::Active;
}

// A listener on port 80 of any address prints "*:80" and "*:*", with the connections waiting for
// it under Recv-Q and 0 under Send-Q.
void cat_tcp(const Socket& socket, VexoString* out) {
    char local[24];
    char remote[24];
    address_text(socket.local_addr, socket.local_port, local);
    unsigned long recv_queue = socket.recv_queue;
    unsigned long send_queue = socket.send_queue;
    if(socket.state == kTcpListen || closed(socket.state)) {
        // No peer; a listener's receive queue is its connections waiting to be accepted.
        address_text(0, 0, remote);
        send_queue = 0;
        if(socket.state != kTcpListen) recv_queue = 0;
    } else {
        address_text(socket.remote_addr, socket.remote_port, remote);
    }
    vexo_string_cat_printf(out, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", recv_queue, send_queue, local, remote,
                           state_name(socket.state));
}

// Both queues are printed as 0 whatever the socket holds, and the state column is left out, as UDP
// has none.
void cat_udp(const Socket& socket, VexoString* out) {
    char local[24];
    char remote[24];
    address_text(socket.local_addr, socket.local_port, local);
    address_text(socket.remote_addr, socket.remote_port, remote);
    vexo_string_cat_printf(out, "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0ul, 0ul, local, remote);
}

struct Pool {
    const char* name;
    uint32_t total;
};

// The rows in print order. format_pools finds a row's figures by comparing its name, so a renamed
// row would fall back to zeros. The totals are fixed numbers used for the Total and %Util columns;
// nothing here enforces them as limits.
constexpr std::array<Pool, 15> kPools = {{
    {"RAW_PCB", 8},
    {"UDP_PCB", 32},
    {"TCP_PCB", 64},
    {"TCP_PCB_LISTEN", 16},
    {"TCP_SEG", 256},
    {"REASSDATA", 32},
    {"NETBUF", 128},
    {"NETCONN", 64},
    {"TCPIP_MSG_API", 128},
    {"TCPIP_MSG_INPKT", 128},
    {"ARP_QUEUE", 60},
    {"IGMP_GROUP", 16},
    {"SYS_TIMEOUT", 23},
    {"PBUF_REF/ROM", 128},
    {"PBUF_POOL", 128},
}};

struct PoolFigures {
    uint32_t used;
    uint32_t watermark;
    uint32_t errors;
};

// The socket rows' watermarks: the most sockets netstat has seen of each kind. Only the command's
// threads touch them, and only with the core lock held.
uint32_t g_socket_watermarks[kPools.size()];

// Raises the watermark before returning it, so it is at least `used`. If runs see 3, 7 and 2
// sockets, the last shows 2 used and a watermark of 7. Socket rows have no error count and report
// 0.
PoolFigures socket_row(size_t index, uint32_t used) {
    g_socket_watermarks[index] = std::max(g_socket_watermarks[index], used);
    return {used, g_socket_watermarks[index], 0};
}

} // namespace

// Gives string literals, so the caller has nothing to free. Some kernel states share a name, and
// an unlisted number gives "UNKNOWN".
const char* state_name(uint8_t kernel_state) {
    switch(kernel_state) {
    case kTcpClose:
    case kTcpBoundInactive: return "CLOSED";
    case kTcpListen: return "LISTEN";
    case kTcpSynSent: return "SYN-SENT";
    case kTcpSynRecv:
    case kTcpNewSynRecv: return "SYN-RECEIVED";
    case kTcpEstablished: return "ESTABLISHED";
    case kTcpFinWait1: return "FIN-WAIT-1";
    case kTcpFinWait2: return "FIN-WAIT-2";
    case kTcpCloseWait: return "CLOSE-WAIT";
    case kTcpClosing: return "CLOSING";
    case kTcpLastAck: return "LAST-ACK";
    case kTcpTimeWait: return "TIME-WAIT";
    default: return "UNKNOWN";
    }
}

// Goes over the sockets once per TCP group, which keeps the collected order within each group
// without sorting. UDP follows, and raw sockets are not listed.
void format_connections(const std::vector<Socket>& sockets, VexoString* out) {
    for(TcpList list : {TcpList::Listen, TcpList::Bound, TcpList::Active, TcpList::TimeWait}) {
        for(const Socket& socket : sockets) {
            if(socket.proto == Proto::Tcp && list_of(socket) == list) cat_tcp(socket, out);
        }
    }
    for(const Socket& socket : sockets) {
        if(socket.proto == Proto::Udp) cat_udp(socket, out);
    }
}

void format_pools(const std::vector<Socket>& sockets, VexoString* out) {
    // `owned` is counted apart from the protocols, so a socket with an inode adds to its
    // protocol's row and to NETCONN.
    uint32_t raw = 0, udp = 0, tcp = 0, listen = 0, owned = 0;
    for(const Socket& socket : sockets) {
        if(socket.proto == Proto::Raw) ++raw;
        if(socket.proto == Proto::Udp) ++udp;
        // Listeners have a pool of their own: two listeners and three connections give 2 for
        // TCP_PCB_LISTEN and 3 for TCP_PCB.
        if(socket.proto == Proto::Tcp) ++(socket.state == kTcpListen ? listen : tcp);
        // A connection of the sequential interface stands for each socket a program holds.
        if(socket.inode != 0) ++owned;
    }
    // Read once before the loop, so the two rows taken from it belong to the same moment.
    const LwipPortStats port = lwip_port_get_stats();
    for(size_t i = 0; i < kPools.size(); ++i) {
        const std::string_view name = kPools[i].name;
        // Rows whose name matches nothing below keep these zeros.
        PoolFigures figures{};
        if(name == "RAW_PCB") figures = socket_row(i, raw);
        if(name == "UDP_PCB") figures = socket_row(i, udp);
        if(name == "TCP_PCB") figures = socket_row(i, tcp);
        if(name == "TCP_PCB_LISTEN") figures = socket_row(i, listen);
        if(name == "NETCONN") figures = socket_row(i, owned);
        if(name == "TCPIP_MSG_INPKT") figures = {port.input_queued, port.input_watermark, port.input_dropped};
        if(name == "PBUF_POOL") figures = {port.pool_used, port.pool_watermark, port.pool_errors};
        const uint32_t total = kPools[i].total;
        // The percentage is rounded down: 5 of 64 gives 500 / 64 = 7. A total of 0 prints 0
        // instead of dividing by it, and a count above the total would show more than 100.
        vexo_string_cat_printf(out, "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", kPools[i].name, figures.used, total,
                               figures.watermark, static_cast<unsigned short>(figures.errors),
                               total == 0 ? 0ul : static_cast<unsigned long>(figures.used) * 100ul / total);
    }
}

} // namespace netstat
