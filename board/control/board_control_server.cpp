#include "board_control_server.h"

#include "board_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

struct Client {
    int fd;
    std::string in;
    std::string out;
    bool closing; // close once `out` is written
};

bool make_address(const char* path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address->sun_path) {
        return false;
    }
    std::strcpy(address->sun_path, path);
    return true;
}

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
    while (!client.closing && (end = client.in.find('\n')) != std::string::npos) {
        size_t length = end;
        if (length > 0 && client.in[length - 1] == '\r') {
            --length;
        }
        if (length > 0) {
            char* reply = board_control_handle_line(server->control, client.in.data(), length);
            client.out.append(reply);
            client.out.push_back('\n');
            std::free(reply);
        }
        client.in.erase(0, end + 1);
    }
    if (client.in.size() > BOARD_CONTROL_MAX_LINE) {
        client.out.append("{\"ok\":false,\"error\":\"request line too long\"}\n");
        client.in.clear();
        client.closing = true;
    }
}

// Returns false when the connection failed. A client that closed its sending side still gets
// the replies to what it sent, including a last line without a line end.
bool read_client(BoardControlServer* server, Client& client) {
    char buffer[4096];
    const ssize_t got = read(client.fd, buffer, sizeof buffer);
    if (got < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (got == 0) {
        if (!client.in.empty()) {
            client.in.push_back('\n');
            answer_lines(server, client);
        }
        client.closing = true;
        return true;
    }
    client.in.append(buffer, static_cast<size_t>(got));
    answer_lines(server, client);
    return true;
}

bool write_client(Client& client) {
    while (!client.out.empty()) {
        const ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        client.out.erase(0, static_cast<size_t>(sent));
    }
    return !client.closing;
}

void accept_clients(BoardControlServer* server) {
    for (;;) {
        const int fd = accept4(server->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        if (server->clients.size() >= BOARD_CONTROL_MAX_CLIENTS) {
            close(fd);
            continue;
        }
        server->clients.push_back({fd, {}, {}, false});
    }
}

} // namespace

extern "C" {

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
        fds[used++] = {server->listen_fd, POLLIN, 0};
    }
    for (const Client& client : server->clients) {
        if (used == capacity) {
            break;
        }
        const short events = static_cast<short>((client.closing ? 0 : POLLIN) | (client.out.empty() ? 0 : POLLOUT));
        fds[used++] = {client.fd, events, 0};
    }
    return used;
}

void board_control_server_handle(BoardControlServer* server, const struct pollfd* fds, size_t count) {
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
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                alive = read_client(server, client);
            }
            if (alive) {
                alive = write_client(client);
            }
            if (!alive) {
                gone.push_back(client.fd);
            }
        }
    }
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

} // extern "C"
