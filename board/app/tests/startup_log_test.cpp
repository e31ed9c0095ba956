// The firmware's start-up lines on the log port, read where a person reads them: on the
// port's pseudo-terminal. A new image logs before the board has answered the port's setting
// with credit; none of those lines may be lost, on a fresh board folder or across a reset loop
// on a loaded machine.

#include "board_process.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <optional>

namespace {

using board_test::BoardProcess;
using board_test::eventually;
using namespace std::chrono_literals;

// What the log port shows, read as it comes.
class PortReader {
public:
    explicit PortReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~PortReader() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    bool open_ok() const { return fd_ >= 0; }

    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<size_t>(n));
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string text_;
};

// A sanitizer build finds what it can in a short run; the loaded loop is the normal build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Busy threads that keep every core occupied while they live.
class Load {
public:
    Load() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_) {
                    spin = spin + 1;
                }
            });
        }
    }
    ~Load() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// "Starting N services", "Running N startup hooks": the ends of the lines are what they alone have.
const char* const kStartup[] = {"Firmware version:", "Boot mode 0", " services\r\n", " startup hooks\r\n",
                                "Startup complete"};

// The start-up markers in the order the text shows them.
std::vector<std::string> markers_in(const std::string& text) {
    std::vector<std::pair<size_t, std::string>> found;
    const auto collect = [&](const std::string& marker) {
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            found.emplace_back(at, marker);
        }
    };
    collect("Data was reset");
    for (const char* marker : kStartup) {
        collect(marker);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> markers;
    for (auto& [at, marker] : found) {
        markers.push_back(marker);
    }
    return markers;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(StartupLog, EveryStartupLineReachesThePortFromAFreshFolderAndAcrossALoadedResetLoop) {
    BoardProcess board(std::vector<std::pair<std::string, std::string>>{{"KORVANE_BOARD_LOG", "pty"}});
    const std::string announced = "log port (230400 baud) on ";
    std::string path;
    ASSERT_TRUE(eventually([&] {
        const std::string output = board.output();
        const size_t at = output.find(announced);
        const size_t end = at == std::string::npos ? at : output.find('\n', at);
        if (end == std::string::npos) {
            return false;
        }
        path = output.substr(at + announced.size(), end - at - announced.size());
        return true;
    }, 10s)) << "no pseudo-terminal for the log port:\n" << board.output();
    PortReader port(path);
    ASSERT_TRUE(port.open_ok());

    constexpr size_t kResets = kSanitized ? 2 : 6;
    std::vector<std::string> expected = {"Data was reset"};
    for (size_t boot = 0; boot <= kResets; ++boot) {
        expected.insert(expected.end(), std::begin(kStartup), std::end(kStartup));
    }
    ASSERT_TRUE(eventually([&] { return count_of(port.text(), "Startup complete") == 1; }))
        << port.text();
    {
        std::optional<Load> load;
        if (!kSanitized) {
            load.emplace();
        }
        for (size_t reset = 1; reset <= kResets; ++reset) {
            ASSERT_TRUE(board_test::Reply(board.request("{\"cmd\":\"reset\"}")).ok());
            ASSERT_TRUE(eventually([&] { return count_of(port.text(), "Startup complete") == reset + 1; }))
                << "boot " << reset + 1 << ":\n" << port.text();
        }
    }
    const std::string text = port.text();
    EXPECT_EQ(markers_in(text), expected) << text;
    EXPECT_EQ(text.find("log lines dropped"), std::string::npos) << text;
}

} // namespace
