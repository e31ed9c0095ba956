// The C library's output and input calls of routed code act on the calling thread's own standard
// output and input; on any other stream they stay the C library's.

#include "runtime_start.h"
#include "stdio_probe.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace {

// The running system a VexoThread needs: the kernel, and a thread that retires finished threads.
class RunningSystem : public ::testing::Environment {
public:
    // Runs once, before the first test. The "threadsafe" style starts a death test's child by
    // running the program afresh instead of continuing from a fork, which matters once the runtime
    // has other threads.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        runtime_test::start_runtime();
    }
};

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// owns the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new RunningSystem);

// What a thread wrote, and what it may read.
struct Console {
    std::string output;
    std::string input;

    // Appends each piece, so the tests see the joined text and not how it was split into writes.
    static void write(const char* data, size_t size, void* context) {
        static_cast<Console*>(context)->output.append(data, size);
    }
    // Takes bytes from the front of input and never waits, whatever timeout is asked for. With
    // "abc" and size 1 it gives 'a' and leaves "bc"; once input is empty it returns 0, which the
    // character functions report as EOF.
    static size_t read(char* buffer, size_t size, VexoWait, void* context) {
        auto* console = static_cast<Console*>(context);
        const size_t count = std::min(size, console->input.size());
        console->input.copy(buffer, count);
        console->input.erase(0, count);
        return count;
    }
};

// Runs `body` in a VexoThread whose standard output and input are `console`.
void on_console(Console& console, const std::function<void()>& body) {
    // The thread entry takes a single context pointer, so both pointers travel in this struct. It
    // lives on the caller's stack, which is enough because on_console joins the thread before it
    // returns.
    struct Job {
        Console* console;
        const std::function<void()>* body;
    } job{&console, &body};
    VexoThread* thread = vexo_thread_alloc_ex(
        "Console", 16 * 1024,
        [](void* context) -> int32_t {
            auto* job = static_cast<Job*>(context);
            // Set from inside the new thread, since the callbacks belong to the calling thread,
            // and before body makes its first call.
            vexo_thread_set_stdout_callback(Console::write, job->console);
            vexo_thread_set_stdin_callback(Console::read, job->console);
            (*job->body)();
            return 0;
        },
        &job);
    vexo_thread_start(thread);
    // After the join the thread no longer touches console, so the caller can read it without a
    // lock.
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

TEST(PrintRouting, EveryOutputCallReachesTheThreadsOutput) {
    Console console;
    on_console(console, [] {
        stdio_probe_printf_line();
        stdio_probe_printf_char('x');
        // printf returns the number of characters, 4 for "n=5;". puts returns 3 for "ok" because
        // the newline counts.
        EXPECT_EQ(stdio_probe_printf_number(5), 4);
        EXPECT_EQ(stdio_probe_puts("ok"), 3);
        EXPECT_EQ(stdio_probe_putchar('!'), '!');
        EXPECT_EQ(stdio_probe_putc('?', stdout), '?');
        EXPECT_EQ(stdio_probe_fflush(stdout), 0);
    });
    // The pieces in call order: "hello\n", "x", "n=5;", "ok\n", "!" and "?".
    EXPECT_EQ(console.output, "hello\nxn=5;ok\n!?");
}

TEST(PrintRouting, InputComesFromTheThreadsInput) {
    Console console;
    console.input = "abc";
    on_console(console, [] {
        EXPECT_EQ(stdio_probe_getchar(), 'a');
        EXPECT_EQ(stdio_probe_fgetc(stdin), 'b');
        EXPECT_EQ(stdio_probe_getc(stdin), 'c');
        // The three calls before used up "abc", so the fourth finds no input.
        EXPECT_EQ(stdio_probe_getchar(), EOF);
    });
}

TEST(PrintRouting, OtherStreamsStayTheCLibrarys) {
    Console console;
    on_console(console, [] {
        FILE* file = std::tmpfile();
        // A failed ASSERT here leaves only the lambda; the test then goes on to the check of
        // console.output.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(stdio_probe_putc('a', file), 'a');
        EXPECT_EQ(stdio_probe_putc('b', file), 'b');
        EXPECT_EQ(stdio_probe_fflush(file), 0);
        // Moves back to the start, so that the reads below find the 'a' and 'b' just written.
        std::rewind(file);
        EXPECT_EQ(stdio_probe_fgetc(file), 'a');
        EXPECT_EQ(stdio_probe_getc(file), 'b');
        EXPECT_EQ(stdio_probe_fgetc(file), EOF);
        std::fclose(file);
    });
    EXPECT_EQ(console.output, "");
}

// Formatting into a buffer touches no stream, so these calls need no VexoThread and run directly
// in the test.
TEST(PrintRouting, FormattingIntoBuffersKeepsTheCLibrarysResults) {
    char buffer[16];
    EXPECT_EQ(stdio_probe_snprintf(buffer, sizeof(buffer), 42), 8);
    EXPECT_STREQ(buffer, "value 42");
    // "value 123456" has 12 characters. Size 5 leaves room for "valu" and the NUL, yet the full
    // length is returned.
    EXPECT_EQ(stdio_probe_snprintf(buffer, 5, 123456), 12);
    EXPECT_STREQ(buffer, "valu");
    EXPECT_EQ(stdio_probe_sprintf(buffer, 7), 7);
    EXPECT_STREQ(buffer, "[00007]");
}

TEST(PrintRouting, TheFreeBlockListingGoesToTheThreadsOutput) {
    Console console;
    size_t free_before = 0;
    on_console(console, [&] {
        // Read in the same thread right before the listing, because an allocation in between would
        // make the two totals differ.
        free_before = memmgr_get_free_heap();
        memmgr_heap_printf_free_blocks();
        vexo_thread_stdout_flush();
    });
    std::istringstream lines(console.output);
    std::string line;
    size_t listed = 0;
    size_t count = 0;
    while(std::getline(lines, line)) {
        void* address = nullptr;
        unsigned long size = 0;
        char end = 0;
        // getline removes only the '\n', so the '\r' before it is still there for %c. Three
        // conversions mean that the address, the size and this end character were all found.
        ASSERT_EQ(std::sscanf(line.c_str(), "A %p S %lu%c", &address, &size, &end), 3) << line;
        EXPECT_EQ(end, '\r');
        listed += size;
        count++;
    }
    EXPECT_GE(count, 1u);
    EXPECT_EQ(listed, free_before);
}

// The test body runs on the program's own thread, which is not a VexoThread. EXPECT_EXIT checks
// the exit status as well as the message, so another kind of death does not pass.
TEST(PrintRoutingDeathTest, OutputNeedsAVexoThread) {
    EXPECT_EXIT(stdio_probe_printf_number(1), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
        "\\[CRASH\\]");
}

} // namespace
