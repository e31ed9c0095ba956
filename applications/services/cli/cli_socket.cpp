// The TCP server of the command line: the server thread (accept, readiness, close) and the client
// threads (one per connection: pipe <-> socket, and the shell).

#include "cli_socket.h"
#include "cli_service.h"

#include <cli_shell.h>
#include <network.h>
#include <usb_network.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <toolbox/strint.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kServerTag = "CliSocketServer";
constexpr const char* kClientTag = "CliSocketClient";
constexpr const char* kPortVariable = "KORVANE_CLI_PORT";
constexpr uint16_t kDefaultPort = 23;
constexpr int kBacklog = 32;
constexpr size_t kPipeSize = 8192;
constexpr size_t kServerStackSize = 4096;
constexpr size_t kClientStackSize = 2048;
constexpr size_t kCopyBufferSize = 256;
// Sessions served at once; a connection beyond them is refused with one line.
constexpr size_t kMaxSessions = 16;
// What a session takes from the heap (pipe, shell, the commands it runs), rounded up, and what
// the heap must keep beyond it for the rest of the system: a connection that would leave less
// is refused rather than allowed to run the heap dry.
constexpr size_t kSessionHeapCost = 32 * 1024;
constexpr size_t kHeapReserve = 128 * 1024;
constexpr const char kTooManySessions[] = "Too many command-line sessions, try again later\r\n";
constexpr const char kNoMemory[] = "Not enough memory for a command-line session, try again later\r\n";

enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    // The socket has bytes to read (asked for while the pipe has room).
    CliSocketClientEventTcpRxReady = 8,
};
constexpr uint32_t kAllEvents = 15;

struct CliSocketClient {
    int socket = -1;
    // Given by the server thread once it has done a job this client scheduled.
    VexoSemaphore* tcpip_semaphore = nullptr;
    // Taken while bytes wait in copy_buf for the socket to take them.
    VexoSemaphore* tx_semaphore = nullptr;
    VexoEventLoop* event_loop = nullptr;
    PipeSide* own_pipe = nullptr;
    PipeSide* shell_pipe = nullptr;
    CliRegistry* main_registry = nullptr;
    CliShell* shell = nullptr;
    VexoEventFlag* event_flag = nullptr;
    char copy_buf[kCopyBufferSize] = {};
    char receive_buf[kPipeSize] = {};
    size_t copy_offset = 0;
    size_t copy_size = 0;
    std::string address;
    int port = 0;
    // The peer sends nothing more (it shut down its side): the shell still gets what came before.
    bool input_ended = false;
    // The shell has ended: what it printed is sent, then the connection closes.
    bool shell_ended = false;
    // Readiness the client waits for; read and written under the server's mutex.
    bool want_read = false;
    bool want_write = false;
    // The server stops watching for input once the peer's end of input was seen.
    bool read_closed = false;
    bool hung_up = false;
};

struct Server {
    int listen_fd = -1;
    int wake_fd = -1;
    // From the accept until the client's thread has cleaned up.
    std::atomic<size_t> sessions{0};
    std::mutex mutex;
    std::vector<CliSocketClient*> clients;
    std::vector<std::pair<CliSocketClient*, std::function<void()>>> jobs;
};

// Never destroyed: the server thread runs until the process ends, also while static objects are
// being torn down.
Server& g_server = *new Server();

void wake_server() {
    const uint64_t one = 1;
    (void)!write(g_server.wake_fd, &one, sizeof(one));
}

// Runs `job` on the server thread and waits until it is done.
void run_on_server(CliSocketClient* client, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(g_server.mutex);
        g_server.jobs.emplace_back(client, std::move(job));
    }
    wake_server();
    vexo_check(vexo_semaphore_acquire(client->tcpip_semaphore, VexoWaitForever) == VexoStatusOk);
}

void want(CliSocketClient* client, bool read, bool write) {
    {
        std::lock_guard<std::mutex> lock(g_server.mutex);
        if(read) client->want_read = true;
        if(write) client->want_write = true;
    }
    wake_server();
}

// ---- Client thread ----------------------------------------------------------------------------

void disconnect(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, VexoEventLoopEvent(0));
    pipe_set_space_freed_callback(client->own_pipe, nullptr, VexoEventLoopEvent(0));
    vexo_event_loop_stop(client->event_loop);
}

// Socket to pipe: as much as the pipe has room for. False when the peer is gone.
bool receive(CliSocketClient* client) {
    char* buffer = client->receive_buf;
    while(!client->input_ended) {
        const size_t room = std::min(pipe_spaces_available(client->own_pipe), sizeof(client->receive_buf));
        if(room == 0) return true; // the space-freed callback asks for more
        const ssize_t got = recv(client->socket, buffer, room, MSG_DONTWAIT);
        if(got > 0) {
            vexo_check(pipe_send(client->own_pipe, buffer, static_cast<size_t>(got)) == static_cast<size_t>(got));
            continue;
        }
        if(got == 0) {
            // Everything the peer sent is in the pipe: the shell runs it, and its output still
            // goes back before the connection closes.
            client->input_ended = true;
            pipe_finish_sending(client->own_pipe);
            return true;
        }
        if(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            want(client, true, false);
            return true;
        }
        return false;
    }
    return true;
}

// Pipe to socket: what the socket takes now; the rest waits for TxDone. False when the peer is
// gone.
bool transmit(CliSocketClient* client) {
    for(;;) {
        if(client->copy_size == 0) {
            const size_t available = pipe_bytes_available(client->own_pipe);
            if(available == 0) return true;
            client->copy_size = pipe_receive(client->own_pipe, client->copy_buf, std::min(available, kCopyBufferSize));
            client->copy_offset = 0;
            if(client->copy_size == 0) return true;
        }
        const ssize_t sent = send(client->socket, client->copy_buf + client->copy_offset, client->copy_size,
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
        if(sent > 0) {
            client->copy_offset += static_cast<size_t>(sent);
            client->copy_size -= static_cast<size_t>(sent);
            continue;
        }
        if(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if(vexo_semaphore_acquire(client->tx_semaphore, 0) == VexoStatusOk) want(client, false, true);
            return true;
        }
        return false;
    }
}

// Nothing of the shell's output is left to send.
bool drained(CliSocketClient* client) {
    return client->copy_size == 0 && pipe_bytes_available(client->own_pipe) == 0;
}

void pipe_data_arrived(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(vexo_semaphore_get_count(client->tx_semaphore) == 0) return; // waiting for the socket
    if(!transmit(client)) disconnect(client);
}

void pipe_space_freed(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(!receive(client)) disconnect(client);
}

void pipe_broken(PipeSide*, void* context) {
    vexo_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

void events_arrived(VexoEventLoopObject*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = vexo_event_flag_wait(client->event_flag, kAllEvents, VexoFlagWaitAny, 0);
    if(events & VexoFlagError) return;
    // A hang-up or an error: the peer can take nothing more, so the session ends at once and
    // the commands it runs see their pipe broken.
    bool alive = (events & CliSocketClientEventDisconnected) == 0;
    if(alive && (events & CliSocketClientEventTcpTxDone)) {
        vexo_semaphore_release(client->tx_semaphore);
        alive = transmit(client);
    }
    if(alive && (events & CliSocketClientEventTcpRxReady)) alive = receive(client);
    if(events & CliSocketClientEventShellExit) {
        client->shell_ended = true;
        if(alive && vexo_semaphore_get_count(client->tx_semaphore) != 0) alive = transmit(client);
    }
    if(!alive || (client->shell_ended && drained(client))) disconnect(client);
}

int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->event_loop = vexo_event_loop_alloc();
    client->event_flag = vexo_event_flag_alloc();
    vexo_event_loop_subscribe_event_flag(client->event_loop, client->event_flag,
                                         VexoEventLoopEvent(VexoEventLoopEventIn | VexoEventLoopEventFlagEdge),
                                         events_arrived, client);
    client->tcpip_semaphore = vexo_semaphore_alloc(1, 0);
    client->tx_semaphore = vexo_semaphore_alloc(1, 1);
    PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    client->own_pipe = pipe.alices_side;
    client->shell_pipe = pipe.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, pipe_data_arrived, VexoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, pipe_space_freed, VexoEventLoopEventFlagEdge);
    // Once: the loop goes on after the shell ended, until its last output is sent.
    pipe_set_broken_callback(client->own_pipe, pipe_broken, VexoEventLoopEventFlagEdge);

    run_on_server(client, [client] { g_server.clients.push_back(client); });
    want(client, true, false);

    client->main_registry = static_cast<CliRegistry*>(vexo_record_open("cli"));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);
    VEXO_LOG_D(kClientTag, "Started for %s:%d", client->address.c_str(), client->port);

    vexo_event_loop_run(client->event_loop);

    VEXO_LOG_D(kClientTag, "Stopped for %s:%d", client->address.c_str(), client->port);
    run_on_server(client, [client] {
        auto& clients = g_server.clients;
        clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
        close(client->socket);
        client->socket = -1;
    });
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe);
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    vexo_semaphore_free(client->tx_semaphore);
    vexo_semaphore_free(client->tcpip_semaphore);
    vexo_record_close("cli");
    vexo_event_loop_unsubscribe(client->event_loop, client->event_flag);
    vexo_event_flag_free(client->event_flag);
    vexo_event_loop_free(client->event_loop);
    delete client;
    g_server.sessions--;
    return 0;
}

void client_state_changed(VexoThread* thread, VexoThreadState state, void*) {
    if(state == VexoThreadStateStopped) vexo_thread_free(thread);
}

// ---- Server thread ----------------------------------------------------------------------------

// The loopback address, and any host on the USB link, with a lease or an address set by hand.
bool is_served_peer(const sockaddr_in& peer) {
    if((ntohl(peer.sin_addr.s_addr) >> 24) == 127) {
        return true;
    }
    if(!vexo_record_exists(RECORD_USB_NETWORK)) {
        return false;
    }
    auto* usb_network = static_cast<UsbNetwork*>(vexo_record_open(RECORD_USB_NETWORK));
    const ip4_addr_t address{peer.sin_addr.s_addr};
    const bool on_link = usb_network_is_link_peer(usb_network, &address);
    vexo_record_close(RECORD_USB_NETWORK);
    return on_link;
}

// One line to a connection that is not served, then the close. The line fits into an empty
// socket buffer, so the send never waits.
void refuse(int fd, const char* line) {
    (void)!send(fd, line, std::strlen(line), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

void accept_connection() {
    sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    const int fd = accept4(g_server.listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if(fd < 0) {
        if(errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            VEXO_LOG_E(kServerTag, "Error accepting connection: %d", errno);
        }
        return;
    }
    if(peer.sin_family != AF_INET || !is_served_peer(peer)) {
        close(fd);
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    const int peer_port = ntohs(peer.sin_port);
    if(g_server.sessions >= kMaxSessions) {
        VEXO_LOG_W(kServerTag, "Refused %s:%d: %zu sessions open", text, peer_port, kMaxSessions);
        refuse(fd, kTooManySessions);
        return;
    }
    const size_t free_heap = memmgr_get_free_heap();
    if(free_heap < kSessionHeapCost + kHeapReserve || memmgr_heap_get_max_free_block() < kSessionHeapCost) {
        VEXO_LOG_W(kServerTag, "Refused %s:%d: %zu bytes of heap free", text, peer_port, free_heap);
        refuse(fd, kNoMemory);
        return;
    }
    g_server.sessions++;
    // Answers are small writes that a client waits for: sent at once, not held back until the
    // peer acknowledges the previous one.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    auto* client = new CliSocketClient();
    client->socket = fd;
    client->address = text;
    client->port = peer_port;
    VEXO_LOG_I(kServerTag, "Accepted %s:%d", text, client->port);
    VexoThread* thread = vexo_thread_alloc_ex(kClientTag, kClientStackSize, client_thread, client);
    vexo_thread_set_state_callback(thread, client_state_changed);
    vexo_thread_start(thread);
}

int32_t server_thread(void*) {
    std::vector<pollfd> fds;
    std::vector<CliSocketClient*> polled;
    for(;;) {
        fds.clear();
        polled.clear();
        fds.push_back({g_server.wake_fd, POLLIN, 0});
        fds.push_back({g_server.listen_fd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(g_server.mutex);
            for(CliSocketClient* client : g_server.clients) {
                if(client->hung_up) continue;
                short events = 0;
                if(!client->read_closed) events |= POLLRDHUP;
                if(client->want_read && !client->read_closed) events |= POLLIN;
                if(client->want_write) events |= POLLOUT;
                fds.push_back({client->socket, events, 0});
                polled.push_back(client);
            }
        }
        if(poll(fds.data(), fds.size(), -1) < 0) continue;

        if(fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(g_server.wake_fd, &count, sizeof(count));
            std::vector<std::pair<CliSocketClient*, std::function<void()>>> jobs;
            {
                std::lock_guard<std::mutex> lock(g_server.mutex);
                jobs.swap(g_server.jobs);
            }
            for(auto& [client, job] : jobs) {
                {
                    std::lock_guard<std::mutex> lock(g_server.mutex);
                    job();
                }
                vexo_semaphore_release(client->tcpip_semaphore);
            }
            // A job may have removed a client polled above: look at readiness next round.
            if(!jobs.empty()) continue;
        }
        if(fds[1].revents & POLLIN) accept_connection();

        std::lock_guard<std::mutex> lock(g_server.mutex);
        for(size_t i = 0; i < polled.size(); i++) {
            CliSocketClient* client = polled[i];
            const short revents = fds[i + 2].revents;
            uint32_t events = 0;
            if((revents & POLLIN) && client->want_read) {
                client->want_read = false;
                events |= CliSocketClientEventTcpRxReady;
            }
            if((revents & POLLRDHUP) && !client->read_closed) {
                // The peer's end of input: the client reads up to it, then the socket stays
                // watched for writing only.
                client->read_closed = true;
                client->want_read = false;
                events |= CliSocketClientEventTcpRxReady;
            }
            if((revents & POLLOUT) && client->want_write) {
                client->want_write = false;
                events |= CliSocketClientEventTcpTxDone;
            }
            if(revents & (POLLHUP | POLLERR)) {
                client->hung_up = true;
                events |= CliSocketClientEventDisconnected;
            }
            if(events != 0) vexo_event_flag_set(client->event_flag, events);
        }
    }
}

// The port from the environment, the default without one, 0 for a value that is no port.
uint16_t configured_port() {
    const char* text = std::getenv(kPortVariable);
    if(text == nullptr || text[0] == '\0') return kDefaultPort;
    uint32_t port = 0;
    char* end = nullptr;
    if(strint_to_uint32(text, &end, &port, 10) != StrintParseNoError || *end != '\0' || port == 0 || port > 65535) {
        return 0;
    }
    return static_cast<uint16_t>(port);
}

bool listen_on(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    vexo_check(fd >= 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(network_get_mode() == NetworkModeLab ? INADDR_ANY : INADDR_LOOPBACK);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, kBacklog) != 0) {
        VEXO_LOG_E(kServerTag, "Cannot listen on port %d: %s", port, std::strerror(errno));
        close(fd);
        return false;
    }
    g_server.listen_fd = fd;
    return true;
}

} // namespace

extern "C" void cli_socket_on_system_start(void) {
    vexo_record_open("network");
    const uint16_t port = configured_port();
    if(port == 0) {
        // A mistyped port must not quietly become another one that a user did not ask for.
        VEXO_LOG_E(kServerTag, "%s=\"%s\" is not a port (1 to 65535): no command line over TCP", kPortVariable,
                   std::getenv(kPortVariable));
        return;
    }
    if(!listen_on(port)) return;
    g_server.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    vexo_check(g_server.wake_fd >= 0);
    VexoThread* thread = vexo_thread_alloc_ex(kServerTag, kServerStackSize, server_thread, nullptr);
    vexo_thread_start(thread);
    VEXO_LOG_I(kServerTag, "Started");
}
