// The log: line format per level, the level in force, handlers, the raw output functions, and the
// lock as threads and interrupt context meet it.

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every handler call as one piece, in order.
struct Capture {
    // Guards `pieces` against handler calls from several threads. joined() and the tests read
    // `pieces` without it, so they must do so only once the writing threads have been joined.
    std::mutex mutex;
    std::vector<std::string> pieces;

    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* capture = static_cast<Capture*>(context);
        std::lock_guard guard(capture->mutex);
        // Built from pointer and size, so a NUL byte inside the data is kept and does not end the
        // piece.
        capture->pieces.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    // The handler carries the address of this object, which must therefore outlive its
    // registration.
    VexoLogHandler handler() { return {callback, this}; }
    std::string joined() {
        std::string all;
        for(const std::string& piece : pieces) {
            all += piece;
        }
        return all;
    }
};

// Starts each test from vexo_log_init with `capture_` registered, and runs the init again in
// TearDown, while `capture_` still exists. A test that adds a handler pointing at its own locals
// removes it before returning.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexo_log_init();
        ASSERT_TRUE(vexo_log_add_handler(capture_.handler()));
    }
    void TearDown() override { vexo_log_init(); }

    Capture capture_;
};

struct LineCase {
    VexoLogLevel level;
    const char* colour;
    const char* letter;
};

TEST_F(LogTest, EveryLevelWritesHeaderTextAndLineEndAsThreePieces) {
    // The highest level used here, so the level in force drops none of the cases below.
    vexo_log_set_level(VexoLogLevelTrace);
    const LineCase cases[] = {
        {VexoLogLevelError, "\033[0;31m", "E"},
        {VexoLogLevelWarn, "\033[0;33m", "W"},
        {VexoLogLevelInfo, "\033[0;32m", "I"},
        {VexoLogLevelDebug, "\033[0;34m", "D"},
        {VexoLogLevelTrace, "\033[0;35m", "T"},
        {VexoLogLevelNone, "\033[0m", " "},
    };
    for(const LineCase& c : cases) {
        capture_.pieces.clear();
        // The tick in the header can't be known beforehand, so it is bracketed by a reading before
        // and one after the call.
        const uint32_t before = kernel_get_tick();
        vexo_log_print_format(c.level, "Tag", "value %d of %s", 42, "x");
        const uint32_t after = kernel_get_tick();
        ASSERT_EQ(capture_.pieces.size(), 3u) << c.letter;
        const std::string& header = capture_.pieces[0];
        // The header opens with the tick in decimal, up to the first blank. From "120
        // \033[0;31m[E][Tag] \033[0m" stoul gets "120", and the rest, blank included, is compared
        // exactly.
        const size_t blank = header.find(' ');
        ASSERT_NE(blank, std::string::npos);
        const unsigned long tick = std::stoul(header.substr(0, blank));
        EXPECT_GE(tick, before);
        EXPECT_LE(tick, after);
        EXPECT_EQ(header.substr(blank),
            std::string(" ") + c.colour + "[" + c.letter + "][Tag] \033[0m");
        EXPECT_EQ(capture_.pieces[1], "value 42 of x");
        EXPECT_EQ(capture_.pieces[2], "\r\n");
    }
}

TEST_F(LogTest, MessagesAboveTheLevelInForceAreDropped) {
    struct Case {
        VexoLogLevel in_force;
        VexoLogLevel highest_shown;
    };
    const Case cases[] = {
        {VexoLogLevelDefault, VexoLogLevelInfo},
        {VexoLogLevelNone, VexoLogLevelNone},
        {VexoLogLevelError, VexoLogLevelError},
        {VexoLogLevelInfo, VexoLogLevelInfo},
        {VexoLogLevelDebug, VexoLogLevelDebug},
        {VexoLogLevelTrace, VexoLogLevelTrace},
    };
    // Default is no level of its own here: it must read back as Info, so Debug and Trace stay
    // silent. With None in force, every level of the inner loop must leave `pieces` empty.
    for(const Case& c : cases) {
        vexo_log_set_level(c.in_force);
        EXPECT_EQ(vexo_log_get_level(), c.highest_shown);
        for(int level = VexoLogLevelError; level <= VexoLogLevelTrace; level++) {
            capture_.pieces.clear();
            vexo_log_print_format(static_cast<VexoLogLevel>(level), "T", "m");
            EXPECT_EQ(capture_.pieces.empty(), level > c.highest_shown)
                << "level " << level << " with " << c.in_force << " in force";
        }
    }
}

TEST_F(LogTest, ALongMessageArrivesWhole) {
    const std::string text(1000, 'q');
    vexo_log_print_format(VexoLogLevelInfo, "Long", "%s!", text.c_str());
    // Still three pieces: the 1000 letters and the "!" come as one middle piece of 1001 bytes,
    // neither cut nor split.
    ASSERT_EQ(capture_.pieces.size(), 3u);
    EXPECT_EQ(capture_.pieces[1], text + "!");
}

TEST_F(LogTest, HandlersAreSetsOfCallbackAndContext) {
    Capture other;
    // SetUp has already registered this very pair, so adding it again is refused. The next line
    // shares the callback but has another context, which makes it a new handler.
    EXPECT_FALSE(vexo_log_add_handler(capture_.handler()));
    EXPECT_TRUE(vexo_log_add_handler({Capture::callback, &other}));
    vexo_log_puts("x");
    EXPECT_EQ(capture_.joined(), "x");
    EXPECT_EQ(other.joined(), "x");
    EXPECT_TRUE(vexo_log_remove_handler({Capture::callback, &other}));
    // The pair is gone after the first removal, so the second one reports false.
    EXPECT_FALSE(vexo_log_remove_handler({Capture::callback, &other}));
    vexo_log_puts("y");
    EXPECT_EQ(capture_.joined(), "xy");
    EXPECT_EQ(other.joined(), "x");
}

TEST_F(LogTest, RawOutputHasNoHeaderAndNoLevel) {
    // The strictest level, to show that the raw functions below write regardless of it.
    vexo_log_set_level(VexoLogLevelNone);
    vexo_log_puts("raw ");
    vexo_log_putu32(0);
    vexo_log_puts(" ");
    vexo_log_putu32(4294967295u);
    vexo_log_puts(" ");
    vexo_log_puthex32(255);
    vexo_log_puts(" ");
    vexo_log_puthex32(0);
    const uint8_t bytes[] = {'a', 0, 'b'};
    vexo_log_tx(bytes, sizeof(bytes));
    // The length is given because the text holds a NUL: 21 characters up to the last "0", then the
    // three raw bytes. Zero prints as a single digit in both bases, and hex has neither prefix nor
    // padding.
    EXPECT_EQ(capture_.joined(), std::string("raw 0 4294967295 ff 0a\0b", 24));
}

TEST_F(LogTest, TheStandardErrorHandlerWritesTheBytesAsTheyCome) {
    ASSERT_TRUE(vexo_log_add_handler({vexo_log_stderr_handler, nullptr}));
    ::testing::internal::CaptureStderr();
    vexo_log_print_format(VexoLogLevelWarn, "Err", "to %s", "stderr");
    const std::string written = ::testing::internal::GetCapturedStderr();
    vexo_log_remove_handler({vexo_log_stderr_handler, nullptr});
    // Both handlers saw the same call, so even the tick must agree.
    EXPECT_EQ(written, capture_.joined());
    EXPECT_NE(written.find("\033[0;33m[W][Err] \033[0mto stderr\r\n"), std::string::npos);
}

TEST_F(LogTest, LevelNamesAreExactAndCaseSensitive) {
    // Walks the description table and checks each entry in both directions, from level to name and
    // back.
    for(const VexoLogLevelDescription& description : VEXO_LOG_LEVEL_DESCRIPTIONS) {
        const char* name = nullptr;
        VexoLogLevel level = VexoLogLevelNone;
        ASSERT_TRUE(vexo_log_level_to_string(description.level, &name));
        EXPECT_STREQ(name, description.str);
        ASSERT_TRUE(vexo_log_level_from_string(description.str, &level));
        EXPECT_EQ(level, description.level);
    }
    VexoLogLevel level = VexoLogLevelNone;
    const char* name = nullptr;
    EXPECT_FALSE(vexo_log_level_from_string("Info", &level));
    EXPECT_FALSE(vexo_log_level_from_string("", &level));
    EXPECT_FALSE(vexo_log_level_to_string(static_cast<VexoLogLevel>(7), &name));
}

TEST_F(LogTest, AHandlerMayLogAgainFromItsCallback) {
    struct Echo {
        Capture* capture;
        bool inside = false;
    } echo{&capture_};
    const VexoLogHandler handler{
        [](const uint8_t* data, size_t size, void* context) {
            auto* self = static_cast<Echo*>(context);
            // The nested vexo_log_puts calls this handler again; the flag makes that inner call
            // return at once, where otherwise the recursion would have no end.
            if(!self->inside) {
                self->inside = true;
                vexo_log_puts("<again>");
                self->inside = false;
            }
        },
        &echo};
    ASSERT_TRUE(vexo_log_add_handler(handler));
    vexo_log_puts("first");
    vexo_log_remove_handler(handler);
    // The nested text comes first because the handler added later runs earlier: Echo logs
    // "<again>" before `capture_` is given "first".
    EXPECT_EQ(capture_.joined(), "<again>first");
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    kernel_start();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for(int i = 0; i < kLines; i++) {
                vexo_log_print_format(VexoLogLevelInfo, "T", "thread %d line %d", t, i);
            }
        });
    }
    for(std::thread& thread : threads) {
        thread.join();
    }
    // Three pieces a line, 4 threads and 200 lines make 2400.
    ASSERT_EQ(capture_.pieces.size(), 3u * kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    // Steps over whole lines: header at i, text at i + 1, line end at i + 2. A piece from another
    // thread in between would break the sscanf or the line end check.
    for(size_t i = 0; i < capture_.pieces.size(); i += 3) {
        int thread = -1;
        int line = -1;
        ASSERT_EQ(std::sscanf(capture_.pieces[i + 1].c_str(), "thread %d line %d", &thread, &line), 2);
        // Threads may alternate from line to line, but the lines of any one thread must arrive in
        // the order it wrote them, so each has its own counter.
        EXPECT_EQ(line, next[thread]++);
        EXPECT_EQ(capture_.pieces[i + 2], "\r\n");
    }
}

// Blocks inside its callback until released, so its thread holds the log lock meanwhile.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    static void callback(const uint8_t*, size_t, void* context) {
        auto* gate = static_cast<Gate*>(context);
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        // Waiting gives up the gate's mutex, so the test can take it to read `entered` and set
        // `released`. The log lock stays held, since the callback has not returned.
        gate->changed.wait(lock, [gate] { return gate->released; });
    }
};

TEST_F(LogTest, InterruptContextLogsOnlyWhenTheLockIsFree) {
    kernel_isr_call(
        3, [](void*) { vexo_log_print_format(VexoLogLevelInfo, "Isr", "free"); }, nullptr);
    kernel_isr_call(3, [](void*) { vexo_log_puts("raw"); }, nullptr);
    // The formatted line gives three pieces and the raw text one, which puts "free" at index 1 and
    // "raw" at index 3.
    ASSERT_EQ(capture_.pieces.size(), 4u);
    EXPECT_EQ(capture_.pieces[1], "free");
    EXPECT_EQ(capture_.pieces[3], "raw");

    Gate gate;
    ASSERT_TRUE(vexo_log_add_handler({Gate::callback, &gate}));
    // Emptied before the holder thread starts, so what is recorded from here on belongs to the
    // busy phase.
    capture_.pieces.clear();
    std::thread holder([] { vexo_log_puts("held"); });
    {
        std::unique_lock lock(gate.mutex);
        // The predicate covers a holder that got into the callback before this wait began; the
        // time limit turns a hang into a failure.
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
    }
    kernel_isr_call(
        3, [](void*) { vexo_log_print_format(VexoLogLevelError, "Isr", "busy"); }, nullptr);
    kernel_isr_call(3, [](void*) { vexo_log_puts("busy"); }, nullptr);
    // Masked interrupts count as interrupt context too.
    const uint32_t mask = kernel_irq_mask();
    // Called on the test's own thread, not through kernel_isr_call; the mask alone must make the
    // log give up instead of waiting for the holder.
    vexo_log_puts("masked");
    kernel_irq_restore(mask);
    {
        std::lock_guard lock(gate.mutex);
        // Set under the mutex, so the change can't slip in between the holder's check of the
        // predicate and its sleep and leave it waiting.
        gate.released = true;
    }
    gate.changed.notify_all();
    // Joined before `gate` is unregistered and before joined() reads the pieces without a lock.
    holder.join();
    vexo_log_remove_handler({Gate::callback, &gate});
    // The three texts sent while the lock was taken are dropped, not queued. Had any of those
    // calls waited for the lock, the test would hang, as the gate opens only after them.
    EXPECT_EQ(capture_.joined(), "held");
}

TEST(LogDeathTest, MisuseStopsTheSystem) {
    // Runs each death test in a freshly started copy of the binary, not in a bare fork of a
    // process that may already have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    EXPECT_EXIT(vexo_log_puts(nullptr), crashed, "vexo_check failed");
    EXPECT_EXIT(vexo_log_set_level(static_cast<VexoLogLevel>(7)), crashed, "vexo_check failed");
    EXPECT_EXIT(vexo_log_add_handler({nullptr, nullptr}), crashed, "vexo_check failed");
}

} // namespace
