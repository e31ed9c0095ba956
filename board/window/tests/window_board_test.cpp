// The whole board with its window (SDL's offscreen driver) in this process, starting the real
// firmware: keys pushed as SDL events reach "input dump" over TCP exactly as the device's keys
// would, the digit keys move the switch, the firmware inherits none of the board's descriptors,
// and closing the window stops the board.

#include "korvane_paths.h"
#include "board_app.h"

#include <SDL.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Event = std::pair<std::string, std::string>; // key, type

// The port is left at 0, so bind lets the kernel pick an unused loopback port, which getsockname
// reads back. The socket is closed before the return because the number is meant for another
// listener to bind.
uint16_t free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// The firmware's command line over TCP.
class CommandLine {
public:
    // Retries every 100 ms with a new socket, since nothing listens until the firmware has
    // started. Success also needs the prompt, which has its own 30 s, so a call can outlast
    // `limit`. If the prompt does not come, fd_ stays open and the destructor closes it.
    bool connect_within(uint16_t port, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return read_until(">: ", std::chrono::seconds(30));
            }
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~CommandLine() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A fatal assertion needs a function returning void, and it leaves only this function: the
    // caller goes on after a short write.
    void send(const std::string& text) { ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // The search runs over everything received so far, so a marker split between two reads is
    // still found. Text after the marker stays for the next call: "ab>: cd" with marker ">: "
    // leaves "cd".
    bool read_until(const std::string& marker, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (data_.find(marker) == std::string::npos) {
            if (!read_some(deadline)) {
                return false;
            }
        }
        data_.erase(0, data_.find(marker) + marker.size());
        return true;
    }
    // The "input dump" lines that arrive within `limit`.
    std::vector<Event> events_for(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // Reads on until the deadline or the end of the connection, even when the expected events
        // are already in. The full wait is what lets a caller notice surplus events.
        while (read_some(deadline)) {
        }
        std::vector<Event> events;
        static const std::regex line(R"(key: (\w+) type: (\w+))");
        for (auto it = std::sregex_iterator(data_.begin(), data_.end(), line); it != std::sregex_iterator(); ++it) {
            events.emplace_back((*it)[1], (*it)[2]);
        }
        // Drops any line cut off by the deadline as well, so the next call sees only what arrives
        // after this one.
        data_.clear();
        return events;
    }

private:
    bool read_some(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // poll takes a negative timeout as no limit, so a deadline already passed must return
        // before reaching it.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // Zero means the other side closed the connection, which ends the callers' loops just as a
        // timeout does.
        if (n <= 0) {
            return false;
        }
        data_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string data_;
};

// One request on the board's control socket; the reply parsed (NULL when none came).
cJSON* control(const std::string& dir, const std::string& request) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/" BOARD_APP_CONTROL_SOCKET;
    // std::string::copy writes no terminator; the zeroed address and the byte held back provide
    // it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && write(fd, (request + "\n").data(), request.size() + 1) == static_cast<ssize_t>(request.size() + 1)) {
        char c = 0;
        // Reads byte by byte up to the newline that ends the reply. There is no timeout here: the
        // call blocks until the board answers or closes the connection.
        while (read(fd, &c, 1) == 1 && c != '\n') {
            reply += c;
        }
    }
    close(fd);
    return cJSON_Parse(reply.c_str());
}

// Keys are refused until the firmware has opened the input channel (channel 0) on a link that
// is up.
bool firmware_listens(const std::string& dir) {
    cJSON* reply = control(dir, R"({"cmd":"coprocessor"})");
    const cJSON* link = cJSON_GetObjectItemCaseSensitive(reply, "link");
    const double announced = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(reply, "announced"));
    // `announced` is a bit mask with channel n at bit n: 5 (binary 101) includes channel 0, 4
    // (binary 100) does not. Without a reply `link` is NULL, and the && stops before the NaN that
    // stands for the missing number is converted.
    const bool listens = cJSON_IsString(link) && std::string(link->valuestring) == "up"
        && (static_cast<unsigned>(announced) & 1u) != 0;
    cJSON_Delete(reply);
    return listens;
}

// Ends the board however the test ends: a board still running would keep the test waiting.
struct CloseWindowAtEnd {
    ~CloseWindowAtEnd() {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
};

// Runs on the test's thread while the board runs on another; SDL's event queue accepts pushes from
// any thread. The zeroed event leaves `repeat` at 0, so each press looks like a first press and
// not the keyboard's auto-repeat.
void push_key(SDL_Scancode code, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Lists /proc/<pid>/fd, which has one entry per open descriptor, named by its number. For this
// process the list includes the descriptor opendir itself uses, which is closed again by the
// return.
std::vector<int> open_descriptors(pid_t pid) {
    std::vector<int> fds;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    for (dirent* entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            fds.push_back(std::atoi(entry->d_name));
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return fds;
}

TEST(WindowBoardTest, KeysReachTheFirmwareAndClosingTheWindowStopsTheBoard) {
    const std::string dir = ::testing::TempDir() + "window_board_" + std::to_string(getpid());
    const uint16_t port = free_port();
    // The environment belongs to the whole process, so it is set before the board's thread starts;
    // SDL looks up its driver names when it initialises.
    setenv("KORVANE_CLI_PORT", std::to_string(port).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The board reads these through its signalfd; no thread of this process may take them first.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
    }
    // A new thread inherits its creator's mask, so this must come before std::async.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
    // What a careless library leaves open: it must not reach the firmware either.
    const int careless = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, unlike this file's own sockets, so exec alone would leave it open
    // in the firmware. The descriptor comparison at the end covers it.
    ASSERT_GE(careless, 0);

    const BoardAppOptions options{dir.c_str(), KORVANE_FIRMWARE, nullptr, true, nullptr, true};
    auto board = std::async(std::launch::async, [&] { return board_app_run(&options); });
    // Declared after `board` so that it is destroyed first: the future from std::async blocks in
    // its destructor until the board returns, and the quit event has to be queued before that.
    CloseWindowAtEnd close_window;

    CommandLine dump;
    ASSERT_TRUE(dump.connect_within(port, std::chrono::seconds(60)));
    dump.send("input dump\r");
    ASSERT_TRUE(dump.read_until("Press CTRL+C to stop\r\n", std::chrono::seconds(10)));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!firmware_listens(dir) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The switch's position, reported when the channel opened, is not the window's doing.
    dump.events_for(std::chrono::milliseconds(500));

    push_key(SDL_SCANCODE_RETURN, true);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    push_key(SDL_SCANCODE_RETURN, false);
    std::vector<std::string> types;
    for (const Event& e : dump.events_for(std::chrono::milliseconds(1500))) {
        EXPECT_EQ(e.first, "InputKeyOk");
        types.push_back(e.second);
    }
    // Guards the indexing below, and three is also the least a hold gives: press, long, release. A
    // short event would mean the hold had been taken for a click.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], "InputTypePress");
    EXPECT_EQ(types[1], "InputTypeLong");
    EXPECT_EQ(types.back(), "InputTypeRelease");
    const auto repeats = std::count(types.begin(), types.end(), "InputTypeRepeat");
    EXPECT_TRUE(repeats >= 3 && repeats <= 5) << repeats << " repeats in a 1 s hold";
    EXPECT_EQ(std::count(types.begin(), types.end(), "InputTypeShort"), 0);

    // The board's switch starts at kuvo, so 1 comes last to be a move.
    const struct {
        SDL_Scancode code;
        const char* key;
    } positions[] = {{SDL_SCANCODE_2, "InputKeyCustom"}, {SDL_SCANCODE_3, "InputKeyOff"},
                     {SDL_SCANCODE_4, "InputKeyApps"}, {SDL_SCANCODE_5, "InputKeySettings"},
                     {SDL_SCANCODE_1, "InputKeyKuvo"}};
    for (const auto& p : positions) {
        push_key(p.code, true);
        push_key(p.code, false);
        // Compared as a whole list, so a missing, extra or reordered event fails. Events of a
        // previous position arriving late would fail here too.
        const std::vector<Event> expected{{p.key, "InputTypePress"}, {p.key, "InputTypeShort"}, {p.key, "InputTypeRelease"}};
        EXPECT_EQ(dump.events_for(std::chrono::milliseconds(500)), expected) << p.key;
    }

    // Switched off, the displays go dark and keys are refused; P powers the device on again.
    cJSON_Delete(control(dir, R"({"cmd":"power","state":"off"})"));
    cJSON* front = control(dir, R"({"cmd":"front"})");
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(front, "supply_on")));
    cJSON_Delete(front);
    cJSON* refused = control(dir, R"({"cmd":"key","key":"ok","action":"click"})");
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(refused, "ok")));
    cJSON_Delete(refused);
    push_key(SDL_SCANCODE_P, true);
    push_key(SDL_SCANCODE_P, false);
    CommandLine again;
    // `dump` was connected before the power went off, so only a new connection that reaches the
    // prompt shows a firmware running after P.
    ASSERT_TRUE(again.connect_within(port, std::chrono::seconds(60))) << "P did not power the device on";

    cJSON* status = control(dir, R"({"cmd":"status"})");
    // Asked for after the power cycle, so the pid is that of the firmware running now.
    const auto firmware = static_cast<pid_t>(cJSON_GetNumberValue(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(status, "firmware"), "pid")));
    cJSON_Delete(status);
    ASSERT_GT(firmware, 0);
    const std::vector<int> ours = open_descriptors(getpid());
    for (int theirs : open_descriptors(firmware)) {
        for (int mine : ours) {
            // Descriptors 0 to 2 are the standard streams, which a child may share with its
            // parent.
            if (theirs > 2 && mine > 2) {
                // kcmp returns 0 when both descriptors refer to the same open file description, so
                // equal numbers alone do not fail: two separate opens that both got 5 compare as
                // different. A descriptor closed since the listing gives -1, which also passes.
                EXPECT_NE(syscall(SYS_kcmp, firmware, getpid(), KCMP_FILE, theirs, mine), 0)
                    << "the firmware's descriptor " << theirs << " is the board's " << mine;
            }
        }
    }

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // get() would wait without limit, so the 30 s bound is checked first.
    ASSERT_EQ(board.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(board.get(), 0);
    close(careless);
}

} // namespace
