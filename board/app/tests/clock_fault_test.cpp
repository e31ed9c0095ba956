// A crystal's clock-security detector fired from the board: the 16 MHz crystal's resets the
// system; the 32 kHz crystal's resets it only when the oscillator stopped, else it is re-armed.

#include "board_process.h"

namespace {

using board_test::BoardProcess;
using board_test::Reply;
using board_test::eventually;

double hellos(BoardProcess& board) {
    return Reply(board.request("{\"cmd\":\"status\"}")).number("firmware", "hellos");
}

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++n;
    }
    return n;
}

// An interrupt handler's log line is dropped rather than waited for while a thread holds the
// log, as on the device; the detectors fire only once the boot's own lines have died down.
void wait_log_quiet(const BoardProcess& board) {
    size_t before = board.output().size();
    eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t now = board.output().size();
        const bool quiet = now == before;
        before = now;
        return quiet;
    }, std::chrono::seconds(10));
}

TEST(ClockSecurity, EachDetectorSaysWhatFiredAndResetsOnlyForADeadCrystal) {
    BoardProcess board;
    ASSERT_TRUE(board.ready());
    // An image is watched once its interrupt handlers are in place.
    const auto started = [&](size_t images) {
        const bool up = eventually([&] { return count(board.output(), "Startup complete") == images; });
        if (up) wait_log_quiet(board);
        return up;
    };
    ASSERT_TRUE(started(1)) << board.output();
    const double first = hellos(board);

    ASSERT_TRUE(Reply(board.request(R"({"cmd":"clock_fault","source":"lse","lse_alive":1})")).ok());
    ASSERT_TRUE(eventually([&] { return count(board.output(), "LSE CSS fired: but LSE is alive") == 1; })) << board.output();
    // Re-armed: a second glitch is reported too.
    ASSERT_TRUE(Reply(board.request(R"({"cmd":"clock_fault","source":"lse","lse_alive":1})")).ok());
    ASSERT_TRUE(eventually([&] { return count(board.output(), "LSE CSS fired: but LSE is alive") == 2; })) << board.output();
    EXPECT_EQ(hellos(board), first) << "a living crystal resets nothing";

    struct Case {
        const char* request;
        const char* line;
    } cases[] = {
        {R"({"cmd":"clock_fault","source":"lse","lse_alive":0})", "LSE CSS fired: resetting system"},
        {R"({"cmd":"clock_fault","source":"hse"})", "HSE CSS fired: resetting system"},
    };
    size_t images = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(Reply(board.request(c.request)).ok()) << c.request;
        ASSERT_TRUE(started(++images)) << c.request << board.output();
        EXPECT_GT(hellos(board), first);
        EXPECT_EQ(count(board.output(), c.line), 1u) << board.output();
    }

    for (const char* bad : {R"({"cmd":"clock_fault"})", R"({"cmd":"clock_fault","source":"pll"})",
             R"({"cmd":"clock_fault","source":"hse","lse_alive":1})", R"({"cmd":"clock_fault","source":"lse","lse_alive":2})"}) {
        EXPECT_FALSE(Reply(board.request(bad)).ok()) << bad;
    }
}

} // namespace
