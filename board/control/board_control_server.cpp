/*
 * Serves the command table over a Unix stream socket without blocking, driven by the caller's poll
 * loop: board_control_server_poll_fds says what to wait for, board_control_server_next_timeout_ms
 * for how long, and board_control_server_handle does the work. Each client has an input and an
 * output buffer; complete lines move from one to the other through board_control_handle_line.
 * Unread replies hold back further requests, and a client that takes none for too long is closed.
 */
#include "board_control_server.h"

#include "board_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    int fd;
    std::string in;
    std::string out;
    bool eof = false;     // the client sent all it will; close once every reply is written
    bool refused = false; // an overlong line: no more answers; close once `out` is written
    Clock::time_point active = Clock::now(); // last request read or reply taken
    Clock::time_point progress = Clock::now(); // last reply bytes taken, or `out` last empty
};

// Tested before a request is answered, not after, so `out` can pass the limit by the length of one
// reply.
bool owes(const Client& client) {
    return client.out.size() >= BOARD_CONTROL_MAX_PENDING;
}

bool make_address(const char* path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A length equal to the array is refused as well, because the terminating zero must fit.
    if (std::strlen(path) >= sizeof address->sun_path) {
        return false;
    }
    std::strcpy(address->sun_path, path);
    return true;
}

// A socket file outlives a process that died without removing it, so the file's existence proves
// nothing; only a successful connect shows a live listener.
bool someone_listens(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

} // namespace

struct BoardControlServer {
    BoardControl* control;
    std::string path;
    int listen_fd = -1;
    std::vector<Client> clients;
};

namespace {

void answer_lines(BoardControlServer* server, Client& client) {
    size_t end;
    // A client that leaves its replies unread gets no more until it reads: its requests wait.
    while (!client.refused && !owes(client) && (end = client.in.find('\n')) != std::string::npos) {
        size_t length = end;
        if (length > 0 && client.in[length - 1] == '\r') {
            --length;
        }
        if (length > 0) {
            char* reply = board_control_handle_line(server->control, client.in.data(), length);
            // The stall clock starts when the first unread reply appears. Later replies must not
            // restart it, or a client that keeps asking without reading would never count as
            // stalled.
            if (client.out.empty()) {
                client.progress = Clock::now();
            }
            client.out.append(reply);
            client.out.push_back('\n');
            std::free(reply);
        }
        // A blank line is consumed here too, without a reply.
        client.in.erase(0, end + 1);
    }
    // Only an unfinished line counts as too long. Complete lines waiting for room in `out` may add
    // up to more than the limit.
    if (!client.refused && client.in.size() > BOARD_CONTROL_MAX_LINE && client.in.find('\n') == std::string::npos) {
        client.out.append("{\"ok\":false,\"error\":\"request line too long\"}\n");
        client.in.clear();
        client.refused = true;
    }
}

// While this is false the server stops polling for input, so unread requests pile up in the socket
// and slow the sender down.
bool reading(const Client& client) {
    return !client.eof && !client.refused && !owes(client);
}

// After the end of input, requests still waiting in `in` keep the connection open until they are
// answered.
bool done(const Client& client) {
    return (client.refused || (client.eof && client.in.empty())) && client.out.empty();
}

// Returns false when the connection failed. A client that closed its sending side still gets
// the replies to what it sent, including a last line without a line end.
bool read_client(BoardControlServer* server, Client& client) {
    if (!reading(client)) {
        return true;
    }
    char buffer[4096];
    // One read per call is enough: poll reports the socket again while bytes remain.
    const ssize_t got = read(client.fd, buffer, sizeof buffer);
    if (got < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (got == 0) {
        // Completes a last line that came without its line end, so that answer_lines handles it
        // like the others.
        if (!client.in.empty() && client.in.back() != '\n') {
            client.in.push_back('\n');
        }
        client.eof = true;
        answer_lines(server, client);
        return true;
    }
    client.in.append(buffer, static_cast<size_t>(got));
    client.active = Clock::now();
    answer_lines(server, client);
    return true;
}

bool write_client(BoardControlServer* server, Client& client) {
    while (!client.out.empty()) {
        const ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
            // The socket is full or the call was interrupted; the rest stays in `out` and goes at
            // a later call.
            break;
        }
        client.out.erase(0, static_cast<size_t>(sent));
        client.progress = client.active = Clock::now();
    }
    // Requests that waited for room are answered as it opens up.
    answer_lines(server, client);
    // Replies just added by answer_lines keep the client from being done; they are sent in a later
    // round, for which poll_fds asks for POLLOUT.
    return !done(client);
}

// Being idle alone closes nobody; it only makes a client a candidate in make_room.
bool idle(const Client& client, Clock::time_point now) {
    return client.out.empty() && client.in.empty() && !client.eof && !client.refused
        && now - client.active >= std::chrono::milliseconds(BOARD_CONTROL_IDLE_MS);
}

bool stalled(const Client& client, Clock::time_point now) {
    return !client.out.empty() && now - client.progress >= std::chrono::milliseconds(BOARD_CONTROL_STALL_MS);
}

// A crowd of connections that ask nothing must not lock a new client out: the one idle longest
// makes room.
bool make_room(BoardControlServer* server) {
    const auto now = Clock::now();
    auto longest = server->clients.end();
    for (auto it = server->clients.begin(); it != server->clients.end(); ++it) {
        if (idle(*it, now) && (longest == server->clients.end() || it->active < longest->active)) {
            longest = it;
        }
    }
    if (longest == server->clients.end()) {
        return false;
    }
    // Erasing invalidates references into `clients`, so this must not run while a loop over the
    // clients is under way. accept_clients is called outside the inner loop of
    // board_control_server_handle.
    close(longest->fd);
    server->clients.erase(longest);
    return true;
}

void accept_clients(BoardControlServer* server) {
    for (;;) {
        // The listening socket does not block, so the loop takes every waiting connection and ends
        // when accept4 fails.
        const int fd = accept4(server->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        if (server->clients.size() >= BOARD_CONTROL_MAX_CLIENTS && !make_room(server)) {
            close(fd);
            continue;
        }
        server->clients.push_back({fd, {}, {}});
    }
}

} // namespace

extern "C" {

bool board_control_server_answered(const char* path) {
    sockaddr_un address{};
    return make_address(path, &address) && someone_listens(address);
}

BoardControlServer* board_control_server_alloc(BoardControl* control, const char* path) {
    sockaddr_un address{};
    if (!make_address(path, &address)) {
        board_log("control socket path too long for a socket: %s", path);
        return nullptr;
    }
    if (someone_listens(address)) {
        board_log("another board already answers at %s", path);
        return nullptr;
    }
    // bind fails on an existing path, so a leftover file has to go. This must come after the
    // probe, or it would cut off a board that is still answering.
    unlink(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        board_log("cannot listen at %s: %s", path, std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    auto* server = new BoardControlServer();
    server->control = control;
    server->path = path;
    server->listen_fd = fd;
    return server;
}

void board_control_server_free(BoardControlServer* server) {
    if (server == nullptr) {
        return;
    }
    for (const Client& client : server->clients) {
        close(client.fd);
    }
    close(server->listen_fd);
    unlink(server->path.c_str());
    delete server;
}

size_t board_control_server_poll_fds(const BoardControlServer* server, struct pollfd* fds, size_t capacity) {
    size_t used = 0;
    if (used < capacity) {
        // The listening socket comes first, so a small `capacity` leaves out clients rather than
        // new connections.
        fds[used++] = {server->listen_fd, POLLIN, 0};
    }
    for (const Client& client : server->clients) {
        if (used == capacity) {
            break;
        }
        // With no events requested, poll still reports hang-ups and errors for the client.
        const short events = static_cast<short>((reading(client) ? POLLIN : 0) | (client.out.empty() ? 0 : POLLOUT));
        fds[used++] = {client.fd, events, 0};
    }
    return used;
}

void board_control_server_handle(BoardControlServer* server, const struct pollfd* fds, size_t count) {
    // Closing waits until the loops are over, since erasing a client would invalidate the
    // references they use.
    std::vector<int> gone;
    for (size_t i = 0; i < count; ++i) {
        const pollfd& p = fds[i];
        if (p.revents == 0) {
            continue;
        }
        if (p.fd == server->listen_fd) {
            accept_clients(server);
            continue;
        }
        for (Client& client : server->clients) {
            if (client.fd != p.fd) {
                continue;
            }
            bool alive = true;
            // Hang-ups and errors go through read as well, which picks up bytes still waiting and
            // tells an orderly end from a failure.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                alive = read_client(server, client);
            }
            if (alive) {
                // Tried without waiting for POLLOUT, so a reply usually leaves in the same round
                // as its request.
                alive = write_client(server, client);
            }
            if (!alive) {
                gone.push_back(client.fd);
            }
        }
    }
    const auto now = Clock::now();
    // Runs even when no descriptor is ready, so the caller must also call this after a timeout for
    // stalled clients to be closed.
    for (const Client& client : server->clients) {
        if (stalled(client, now)) {
            board_log("control: a client left %zu bytes of replies unread for %u s; closing it", client.out.size(),
                      BOARD_CONTROL_STALL_MS / 1000);
            gone.push_back(client.fd);
        }
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (int fd : gone) {
        for (auto it = server->clients.begin(); it != server->clients.end(); ++it) {
            if (it->fd == fd) {
                close(fd);
                server->clients.erase(it);
                break;
            }
        }
    }
}

int board_control_server_next_timeout_ms(const BoardControlServer* server) {
    const auto now = Clock::now();
    // Stays -1 when no client has unread replies, which poll takes as waiting without limit.
    long long soonest = -1;
    for (const Client& client : server->clients) {
        if (client.out.empty()) {
            continue;
        }
        const auto due = client.progress + std::chrono::milliseconds(BOARD_CONTROL_STALL_MS);
        // Rounded up so that the wait does not end just before the client counts as stalled; an
        // overdue one gives 0.
        const long long left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        soonest = soonest < 0 ? left : std::min(soonest, left);
    }
    return static_cast<int>(soonest);
}

} // extern "C"
