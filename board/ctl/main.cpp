// korvane-ctl: sends control commands to a running korvane-board and prints the replies.
//
//   korvane-ctl [--dir DIR | --socket PATH] COMMAND [NAME=VALUE ...]
//   korvane-ctl [--dir DIR | --socket PATH] --json '{"cmd":"status"}'
//   korvane-ctl [--dir DIR | --socket PATH] -        (request lines from standard input)
//   korvane-ctl [--dir DIR | --socket PATH] help [--json]
//
// Replies are printed as the board's JSON lines, except the command list of "help" on a
// terminal, which is a table for a person to read.
//
// Exit status: 0 when every reply says "ok": true, 1 when one does not, 2 when the board could
// not be reached or the arguments are wrong.

#include "board_wire.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kReplyTimeoutMs = 30000;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: korvane-ctl [--dir DIR | --socket PATH] COMMAND [NAME=VALUE ...]\n"
                 "       korvane-ctl [--dir DIR | --socket PATH] --json '{\"cmd\":\"status\"}'\n"
                 "       korvane-ctl [--dir DIR | --socket PATH] -   (one JSON request per input line)\n"
                 "The board folder defaults to $KORVANE_BOARD_DIR, else ./board-data.\n"
                 "Values that are integers, true or false are sent as such, others as strings.\n"
                 "korvane-ctl help lists the board's commands (a table on a terminal, JSON with --json).\n");
}

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "korvane-ctl: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "korvane-ctl: no board answers at %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

cJSON* value_of(const char* text) {
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
        return cJSON_CreateBool(text[0] == 't');
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (text[0] != '\0' && *end == '\0' && errno == 0 && number > -(1LL << 53) && number < (1LL << 53)) {
        return cJSON_CreateNumber(static_cast<double>(number));
    }
    return cJSON_CreateString(text);
}

// Builds {"cmd": COMMAND, NAME: VALUE, ...}; empty on a malformed argument.
std::string request_from(int argc, char** argv, int first) {
    cJSON* request = cJSON_CreateObject();
    cJSON_AddStringToObject(request, "cmd", argv[first]);
    for (int i = first + 1; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (equals == nullptr || equals == argv[i]) {
            std::fprintf(stderr, "korvane-ctl: \"%s\" is not NAME=VALUE\n", argv[i]);
            cJSON_Delete(request);
            return {};
        }
        const std::string name(argv[i], static_cast<size_t>(equals - argv[i]));
        cJSON_DeleteItemFromObject(request, name.c_str());
        cJSON_AddItemToObject(request, name.c_str(), value_of(equals + 1));
    }
    char* text = cJSON_PrintUnformatted(request);
    std::string line(text);
    cJSON_free(text);
    cJSON_Delete(request);
    return line;
}

// Columns of the help table: the usage column is at most this wide; a longer usage puts the
// description on a line of its own below it.
constexpr size_t kUsageColumnMax = 44;

std::string text_of(const cJSON* row, const char* name) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(row, name));
    return text != nullptr ? text : "";
}

// The "commands" of a help reply as a table; false when the reply has none.
bool print_help_table(const cJSON* reply) {
    const cJSON* commands = cJSON_GetObjectItemCaseSensitive(reply, "commands");
    if (!cJSON_IsArray(commands)) {
        return false;
    }
    size_t name_width = std::strlen("command");
    size_t usage_width = std::strlen("arguments");
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, commands) {
        name_width = std::max(name_width, text_of(row, "cmd").size());
        const size_t usage = text_of(row, "usage").size();
        if (usage <= kUsageColumnMax) {
            usage_width = std::max(usage_width, usage);
        }
    }
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(name_width), "command", static_cast<int>(usage_width),
                "arguments", "what it does");
    cJSON_ArrayForEach(row, commands) {
        const std::string usage = text_of(row, "usage");
        if (usage.size() <= usage_width) {
            std::printf("%-*s  %-*s  %s\n", static_cast<int>(name_width), text_of(row, "cmd").c_str(),
                        static_cast<int>(usage_width), usage.c_str(), text_of(row, "help").c_str());
        } else {
            std::printf("%-*s  %s\n%*s  %s\n", static_cast<int>(name_width), text_of(row, "cmd").c_str(),
                        usage.c_str(), static_cast<int>(name_width + 2 + usage_width), "",
                        text_of(row, "help").c_str());
        }
    }
    return true;
}

// Sends one line and prints the reply (as a table when `table` and the reply is a command list).
// Returns 0, 1 or 2 as the exit status.
int exchange(int fd, const std::string& request, std::string& pending, bool table = false) {
    const std::string line = request + "\n";
    for (size_t sent = 0; sent < line.size();) {
        const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::fprintf(stderr, "korvane-ctl: the board closed the connection\n");
            return 2;
        }
        sent += static_cast<size_t>(n);
    }
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        if (poll(&p, 1, kReplyTimeoutMs) != 1 || (n = read(fd, buffer, sizeof buffer)) <= 0) {
            std::fprintf(stderr, "korvane-ctl: no reply from the board\n");
            return 2;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
    const std::string reply = pending.substr(0, end);
    pending.erase(0, end + 1);
    cJSON* parsed = cJSON_Parse(reply.c_str());
    const bool ok = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(parsed, "ok"));
    if (!(table && ok && print_help_table(parsed))) {
        std::printf("%s\n", reply.c_str());
    }
    std::fflush(stdout);
    cJSON_Delete(parsed);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const char* env_dir = std::getenv(BOARD_WIRE_DIR_ENV);
    std::string socket_path = std::string(env_dir != nullptr ? env_dir : "board-data") + "/control.sock";
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dir" || arg == "--socket") && i + 1 < argc) {
            socket_path = arg == "--dir" ? std::string(argv[i + 1]) + "/control.sock" : argv[i + 1];
            ++i;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            break;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    std::string request;
    const bool from_stdin = std::strcmp(argv[i], "-") == 0;
    bool json_help = false;
    bool table = false;
    if (std::strcmp(argv[i], "--json") == 0) {
        if (i + 2 != argc) {
            usage(stderr);
            return 2;
        }
        request = argv[i + 1];
    } else if (!from_stdin) {
        // "help --json" asks for the JSON a script reads even on a terminal.
        const bool help = std::strcmp(argv[i], "help") == 0;
        if (help && i + 2 == argc && std::strcmp(argv[i + 1], "--json") == 0) {
            json_help = true;
            --argc;
        }
        table = help && !json_help && isatty(STDOUT_FILENO) == 1;
        request = request_from(argc, argv, i);
        if (request.empty()) {
            return 2;
        }
    }
    const int fd = connect_to(socket_path);
    if (fd < 0) {
        return 2;
    }
    std::string pending;
    int status = 0;
    if (from_stdin) {
        std::string line;
        while (status != 2 && std::getline(std::cin, line)) {
            if (!line.empty()) {
                status = std::max(status, exchange(fd, line, pending));
            }
        }
    } else {
        status = exchange(fd, request, pending, table);
    }
    close(fd);
    return status;
}
