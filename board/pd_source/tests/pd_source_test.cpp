// The power source as the board's loop drives it, on a socketpair in place of the firmware.

#include "pd_source.h"

#include "board_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Drives a board model with the power source added, over a socketpair whose second end plays the
// firmware. SetUp sends the firmware's hello before a test body runs, then firmware_sends delivers
// envelopes and run_loop_for lets the model's timers fire. Both run on the test's own thread, so
// nothing in the model moves between these calls. The test captures standard error to compare the
// log text exactly.
class PdSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds_[0]);
        source_ = board_pd_source_add_to_board(model_, nullptr, "/tmp");
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        const BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
        firmware_sends(out, board_wire_encode_hello(out, sizeof out, &hello));
    }
    void TearDown() override {
        board_model_free(model_);
        close(fds_[0]);
        close(fds_[1]);
    }

    void firmware_sends(const uint8_t* bytes, size_t size) {
        ASSERT_EQ(write(fds_[1], bytes, size), static_cast<ssize_t>(size));
        pollfd p{fds_[0], POLLIN, 0};
        // A stream may hand the model its bytes in several reads, so this goes on until nothing is
        // left to read.
        while (poll(&p, 1, 0) == 1) {
            ASSERT_TRUE(board_model_on_readable(model_));
        }
        while (board_model_wants_write(model_) && board_model_on_writable(model_)) {
        }
        char drain[4096];
        // The model's answers are thrown away unread, so that they do not pile up in the socket
        // over many calls.
        while (recv(fds_[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }

    // The board's loop for `ms`: sleeps until the model's next deadline, then polls it.
    void run_loop_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Rounded up, so a remainder of 0.4 ms sleeps 1 ms instead of spinning with a timeout
            // of zero.
            const int left = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            const int next = board_model_next_timeout_ms(model_);
            // A negative timeout means no deadline, so the rest of the time is slept through. With
            // 300 ms left and a deadline in 5, it sleeps 5.
            poll(nullptr, 0, next < 0 || next > left ? left : next);
            board_model_poll(model_);
        }
    }

    int fds_[2] = {-1, -1};
    BoardModel* model_ = nullptr;
    BoardPdSource* source_ = nullptr;
};

// What the board logs while `body` runs.
template <typename Body>
std::string board_log_of(Body body) {
    // Flushed before the descriptor is swapped, so that text buffered earlier does not end up in
    // the capture.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(capture);
    return text;
}

TEST_F(PdSourceTest, AFirmwareThatHardResetsInALoopIsLoggedOnceWithACount) {
    const std::string log = board_log_of([&] {
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        const size_t size = board_wire_encode_pd_hard_reset(out, sizeof out);
        for (int i = 0; i < 40; ++i) {
            firmware_sends(out, size);
        }
        // Runs 500 ms past the log period, so that the summary falls due: of 40 resets the first
        // has its own line and 39 are counted.
        run_loop_for(BOARD_PD_SOURCE_HARD_RESET_LOG_MS + 500);
    });
    EXPECT_EQ(log,
        "board: pd source: hard reset from the firmware\n"
        "board: pd source: 39 more hard resets from the firmware\n");
    BoardPdSourceStatus status{};
    board_pd_source_get_status(source_, &status);
    EXPECT_EQ(status.contract_voltage, 0u);
}

} // namespace
