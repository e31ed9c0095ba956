#pragma once

// Shared by netstat's files and its tests: the sockets the host kernel reports, and the texts
// made of them.

#include <core/string.h>

#include <cstdint>
#include <vector>

namespace netstat {

enum class Proto : uint8_t { Tcp, Udp, Raw };

// One IPv4 socket (or a v4-mapped one of an IPv6 socket), as the kernel's socket diagnostics
// report it. Addresses in network order, ports in host order; the state is the kernel's TCP
// state number.
struct Socket {
    Proto proto;
    uint8_t state;
    uint32_t local_addr;
    uint16_t local_port;
    uint32_t remote_addr;
    uint16_t remote_port;
    uint32_t recv_queue;
    uint32_t send_queue;
    uint32_t inode;
};

// The kernel's TCP states (as it numbers them).
enum : uint8_t {
    kTcpEstablished = 1,
    kTcpSynSent = 2,
    kTcpSynRecv = 3,
    kTcpFinWait1 = 4,
    kTcpFinWait2 = 5,
    kTcpTimeWait = 6,
    kTcpClose = 7,
    kTcpCloseWait = 8,
    kTcpLastAck = 9,
    kTcpListen = 10,
    kTcpClosing = 11,
    kTcpNewSynRecv = 12,
    kTcpBoundInactive = 13,
};

// Every TCP, UDP and raw socket of the calling thread's network namespace, in the kernel's
// order; with `only_owned`, only those whose inode this process holds open. False (and what was
// found so far) when the kernel does not answer.
bool collect_sockets(bool only_owned, std::vector<Socket>* sockets);

// The state's name as the table prints it.
const char* state_name(uint8_t kernel_state);

// The connection table's lines (without its heading): TCP listeners, bound sockets, the rest,
// those in TIME-WAIT, then UDP; appended to `out`.
void format_connections(const std::vector<Socket>& sockets, VexoString* out);

// The pool table's lines (without its heading), appended to `out`; the socket rows count
// `sockets` and keep their watermarks from call to call.
void format_pools(const std::vector<Socket>& sockets, VexoString* out);

} // namespace netstat
