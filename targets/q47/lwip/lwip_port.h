#pragma once

/*
 * The network stack's port, host form. On the device an embedded IPv4 stack runs in one thread
 * with core locking; here the host kernel's stack stands in for it, in that stack's shape:
 *
 * - One worker thread, "LwipWorker" (8192 bytes), owns one io_context. It serves the mailbox
 *   (64 entries: received frames and callbacks), runs the stack's timeouts (the DHCP client's),
 *   and reads the frames that the kernel sends out of each interface's kernel device.
 * - The core lock `lock_tcpip_core` is a normal mutex. The worker holds it whenever it runs stack
 *   code (mailbox messages, timeouts, frames read from a kernel device); every other thread takes
 *   it (LOCK_TCPIP_CORE) around every interface change and every walk of the stack's tables. A
 *   call without it stops the system with "Function called without core lock" (from an interrupt:
 *   "Function called from an ISR").
 * - PBUF_POOL is real: 128 buffers of 1532 bytes hold the frames in flight. A frame is always one
 *   buffer (at most 1019 bytes ride the link), never a chain, and carries no alignment pad.
 * - An interface (`struct netif`) is a MAC, an MTU, addresses and a link output. In lab mode
 *   (network_get_mode of lib/network) its owner attaches a kernel device to it: frames the kernel sends out of
 *   that device go to the link output; frames that reach the interface's input (and that the
 *   DHCP client does not take) go into the kernel; up, down, address and default route follow to
 *   the kernel through rtnetlink. In flat mode there is no kernel device: what the DHCP client
 *   does not take is counted and dropped.
 *
 * What the embedded stack's operating-system layer would add (sys_* objects, the PSA random
 * source) is not here: the host's own threads, locks and OpenSSL's generator stand for it.
 *
 * Counters (lwip_port_get_stats) for netstat and the USB network: the frame pool (used, total,
 * watermark, errors), the mailbox (posted, dropped when full, deepest), frames dropped by size, by
 * a missing kernel device and by kernel-device write errors, and the timeouts in use. Frame-path
 * drops are logged at most once a second (tag "LwipGlue").
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Errors, as the stack numbers them.
 */

typedef int8_t err_t;
enum {
    ERR_OK = 0,
    ERR_MEM = -1,
    ERR_BUF = -2,
    ERR_TIMEOUT = -3,
    ERR_RTE = -4,
    ERR_INPROGRESS = -5,
    ERR_VAL = -6,
    ERR_WOULDBLOCK = -7,
    ERR_USE = -8,
    ERR_ALREADY = -9,
    ERR_ISCONN = -10,
    ERR_CONN = -11,
    ERR_IF = -12,
    ERR_ABRT = -13,
    ERR_RST = -14,
    ERR_CLSD = -15,
    ERR_ARG = -16,
};

/* ---------------------------------------------------------------------------------------------
 * Frame buffers.
 */

#define PBUF_POOL_SIZE 128u
#define PBUF_POOL_BUFSIZE 1532u
/** The largest Ethernet frame an interface carries: MTU 1005 plus the 14-byte header. */
#define LWIP_PORT_FRAME_MAX 1019u
#define LWIP_PORT_FRAME_MIN 14u

typedef enum { PBUF_RAW = 0 } pbuf_layer;
typedef enum { PBUF_POOL = 0 } pbuf_type;

/** One frame in one pool buffer. `next` is always NULL (kept for the stack's shape). */
struct pbuf {
    struct pbuf* next;
    void* payload;
    uint16_t tot_len;
    uint16_t len;
};

/** A buffer of `length` bytes (at most PBUF_POOL_BUFSIZE) from the pool, or NULL when none is
 * free (counted as a pool error) or `length` is too large. Any thread; never blocks. */
struct pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type);
/** Returns the buffer to the pool; NULL does nothing. Any thread. */
void pbuf_free(struct pbuf* p);
/** Copies `length` bytes into the buffer's payload; ERR_ARG when they do not fit. */
err_t pbuf_take(struct pbuf* p, const void* data, uint16_t length);

/* ---------------------------------------------------------------------------------------------
 * Addresses, in network order (the first number of the dotted quad in the lowest byte).
 */

typedef struct {
    uint32_t addr;
} ip4_addr_t;

/* ---------------------------------------------------------------------------------------------
 * Interfaces.
 */

#define NETIF_MAX_HWADDR_LEN 6u
#define NETIF_FLAG_UP 0x01u
#define NETIF_FLAG_BROADCAST 0x02u
#define NETIF_FLAG_LINK_UP 0x04u
#define NETIF_FLAG_ETHARP 0x08u
#define NETIF_FLAG_IGMP 0x40u

struct netif;
struct dhcp;
struct LwipKernelDevice;

/** Hands a received frame to the stack; the stack owns `p` when ERR_OK is returned, the caller
 * frees it otherwise. */
typedef err_t (*netif_input_fn)(struct pbuf* p, struct netif* netif);
/** Sends one whole frame on the link; `p` stays the caller's. */
typedef err_t (*netif_linkoutput_fn)(struct netif* netif, struct pbuf* p);
typedef err_t (*netif_init_fn)(struct netif* netif);
/** Called (with the core lock held, on the thread that made the change) when the interface's
 * address or its up state changes. */
typedef void (*netif_status_callback_fn)(struct netif* netif);

struct netif {
    struct netif* next;
    ip4_addr_t ip_addr;
    ip4_addr_t netmask;
    ip4_addr_t gw;
    netif_input_fn input;
    netif_linkoutput_fn linkoutput;
    netif_status_callback_fn status_callback;
    void* state;
    const char* hostname;
    uint16_t mtu;
    uint8_t hwaddr[NETIF_MAX_HWADDR_LEN];
    uint8_t hwaddr_len;
    uint8_t flags;
    char name[2];
    uint8_t num;
    struct dhcp* dhcp;
    struct LwipKernelDevice* kernel_device;
};

/** Adds `netif` (caller's storage, kept until the process ends) to the interface list with the
 * given addresses (NULL: 0.0.0.0), `state` and `input`, then calls `init`, which sets name, MTU,
 * flags and link output. Returns `netif`, or NULL when `init` fails. Core lock. */
struct netif* netif_add(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask,
                        const ip4_addr_t* gw, void* state, netif_init_fn init, netif_input_fn input);
void netif_set_default(struct netif* netif);
struct netif* netif_get_default(void);
/** Core lock for all of these. Up and down follow to the kernel device, if any. */
void netif_set_up(struct netif* netif);
void netif_set_down(struct netif* netif);
void netif_set_link_up(struct netif* netif);
void netif_set_link_down(struct netif* netif);
/** Sets the addresses (NULL: 0.0.0.0); with a kernel device, also its address and default route
 * (none for gateway 0.0.0.0); the status callback is told. */
void netif_set_addr(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw);
void netif_set_status_callback(struct netif* netif, netif_status_callback_fn callback);
bool netif_is_up(const struct netif* netif);
bool netif_is_link_up(const struct netif* netif);
/** The interfaces in the order they were added (walk with the core lock held). */
struct netif* netif_list_head(void);

/** In lab mode: attaches the persistent TAP device named like the interface (two letters, e.g.
 * "WL") in the calling process's network namespace, creating it when missing, without packet
 * information or offloads; sets its MAC and MTU from the interface, sets it down and flushes the
 * addresses and routes an earlier run left; from then on the worker reads it. An interface
 * attached before (after a Deinit of its owner) keeps its device: nothing happens. False, logged,
 * when the device cannot be opened. Core lock. */
bool netif_attach_kernel_tap(struct netif* netif);
/** In lab mode: attaches the existing device named like the interface (one end of a veth pair:
 * the kernel carries its frames itself, none passes through here) and, as for a TAP, sets its
 * MAC and MTU, sets it down and flushes old addresses; up, down and addresses follow from then
 * on. False, logged, when there is no such device. Core lock. */
bool netif_attach_kernel_link(struct netif* netif);
/** True when the interface has a kernel device. Core lock. */
bool netif_has_kernel_device(const struct netif* netif);

/* ---------------------------------------------------------------------------------------------
 * The stack thread.
 */

typedef void (*tcpip_init_done_fn)(void* context);
typedef void (*tcpip_callback_fn)(void* context);

/** Starts "LwipWorker" once (a second call stops the system); `done(context)` runs on the worker
 * when it is ready. Thread context. */
void tcpip_init(tcpip_init_done_fn done, void* context);
/** True once the worker runs. Any thread. */
bool tcpip_is_running(void);

/** The input of every interface (set it as `netif_add`'s input): puts the frame into the
 * mailbox without waiting. ERR_MEM when the mailbox is full (the frame stays the caller's; the
 * drop is counted). Any thread; never blocks. */
err_t tcpip_input(struct pbuf* p, struct netif* netif);
/** Runs `function(context)` on the worker with the core lock held; waits for room in the
 * mailbox. Not from the worker itself. */
err_t tcpip_callback(tcpip_callback_fn function, void* context);
/** As tcpip_callback without waiting: ERR_MEM when the mailbox is full. Any thread. */
err_t tcpip_try_callback(tcpip_callback_fn function, void* context);

/** The core lock. Normal (not recursive): taking it twice on one thread stops the system. */
void lock_tcpip_core(void);
void unlock_tcpip_core(void);
#define LOCK_TCPIP_CORE() lock_tcpip_core()
#define UNLOCK_TCPIP_CORE() unlock_tcpip_core()
/** Stops the system unless the calling thread holds the core lock (see the header's texts). */
void sys_check_core_locking(void);

/** Milliseconds on the kernel tick. */
uint32_t sys_now(void);

typedef void (*sys_timeout_handler)(void* context);
/** Calls `handler(context)` on the worker, with the core lock held, `ms` milliseconds from now.
 * At most 23 at once (the last one is refused with a crash: a leak). Core lock. */
void sys_timeout(uint32_t ms, sys_timeout_handler handler, void* context);
/** Removes every pending timeout of `handler` with `context`. Core lock. */
void sys_untimeout(sys_timeout_handler handler, void* context);

/** The port's own diagnostic line: formats the text, trims "\r" and "\n" at both ends and, when
 * anything is left, logs it at debug level (tag "LwipGlue"). Any thread. */
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---------------------------------------------------------------------------------------------
 * Sockets served by the worker: the host's sockets of the stack's own servers (the USB link's
 * DHCP server, mDNS responder and iperf server) are read in the worker's io_context, as their
 * counterparts run on the stack thread on the device.
 */

typedef struct LwipPortWatch LwipPortWatch;
/** Called on the worker, with the core lock held, whenever `fd` is readable. */
typedef void (*lwip_port_readable_fn)(int fd, void* context);

/** Watches `fd` (non-blocking; the watch owns it from now on) and calls `on_readable` until the
 * watch is freed. Core lock; not from an interrupt. */
LwipPortWatch* lwip_port_watch_alloc(int fd, lwip_port_readable_fn on_readable, void* context);
/** Stops the watch and closes its descriptor: `on_readable` is not called again once this
 * returns (also when called from inside it). NULL does nothing. Core lock. */
void lwip_port_watch_free(LwipPortWatch* watch);

/* ---------------------------------------------------------------------------------------------
 * Counters.
 */

typedef struct {
    uint32_t pool_used;
    uint32_t pool_total;
    uint32_t pool_watermark;
    uint32_t pool_errors;          /* allocations refused: no buffer free */
    uint32_t mailbox_posted;
    uint32_t mailbox_dropped;      /* frames and callbacks refused: mailbox full */
    uint32_t mailbox_watermark;
    uint32_t input_queued;         /* frames in the mailbox now */
    uint32_t input_watermark;      /* the most frames the mailbox has held at once */
    uint32_t input_dropped;        /* frames refused: mailbox full */
    uint32_t frames_in;            /* frames that reached an interface's input on the worker */
    uint32_t frames_to_kernel;
    uint32_t frames_from_kernel;
    uint32_t dropped_size;         /* shorter than 14 or longer than 1019 bytes */
    uint32_t dropped_no_device;    /* flat mode: nothing to deliver to */
    uint32_t dropped_device;       /* kernel device write failures, link output failures */
    uint32_t timeouts_used;
} LwipPortStats;

/** A snapshot. Any thread. */
LwipPortStats lwip_port_get_stats(void);

typedef enum {
    LwipPortDropSize = 0,
    LwipPortDropNoDevice = 1,
    LwipPortDropDevice = 2,
    LwipPortDropMailbox = 3,
    LwipPortDropPool = 4,
} LwipPortDrop;
/** Counts a frame-path drop of `kind`. True at most once a second per kind: the caller logs its
 * line then (with the counters of lwip_port_get_stats if it likes). For the drivers of the
 * interfaces. Any thread; never blocks. */
bool lwip_port_count_drop(LwipPortDrop kind);

/* ---------------------------------------------------------------------------------------------
 * DHCP client, on the interface's own frames: it builds and parses Ethernet, IPv4 and UDP
 * itself, sends through the link output and takes the replies to port 68 off the input, in both
 * modes. Host name (option 12) from `netif->hostname`; renews at T1 by unicast to the server's
 * MAC, rebinds at T2 by broadcast, drops the address at expiry and starts over. The lease goes
 * to the interface with netif_set_addr (and so, in lab mode, to the kernel).
 */

/** Starts (or restarts) the client: DISCOVER, asking again for the last address it held. ERR_OK,
 * or ERR_ARG for an interface without a 6-byte MAC. Core lock. */
err_t dhcp_start(struct netif* netif);
/** Sends a RELEASE while bound, clears the interface's addresses and stops the client. Core
 * lock. */
void dhcp_release_and_stop(struct netif* netif);
/** True while the client holds a lease that it gave the interface. Core lock. */
bool dhcp_supplied_address(const struct netif* netif);

typedef struct {
    uint32_t discovers, requests, releases;
    uint32_t offers, acks, naks;
    uint32_t ignored; /* frames to port 68 that failed a check */
    uint32_t server;  /* the server's address (network order), 0 before the first lease */
    uint32_t lease_s, t1_s, t2_s;
    uint8_t state;    /* DhcpStateOff..DhcpStateRebinding */
} DhcpCounters;
typedef enum {
    DhcpStateOff = 0,
    DhcpStateSelecting = 1,
    DhcpStateRequesting = 2,
    DhcpStateBound = 3,
    DhcpStateRenewing = 4,
    DhcpStateRebinding = 5,
} DhcpState;
/** The client's counters (all zero before the first start). Core lock. */
DhcpCounters dhcp_get_counters(const struct netif* netif);

#ifdef __cplusplus
}
#endif
