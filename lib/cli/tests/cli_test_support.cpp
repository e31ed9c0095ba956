/*
 * Plays the user's end of a shell's pipe for the tests. The constructor starts a shell on one side
 * of a new pipe and a reader thread on the other; the reader appends what the shell prints to a
 * buffer under a mutex, and expect polls that buffer. Runtime calls are wrapped in in_thread, so a
 * test may use the class from an ordinary thread. The shell has to end before the pipe side and
 * the reader are released, which join takes care of.
 */
#include "cli_test_support.h"

#include "runtime_fixture.h"

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace cli_test {
namespace {

constexpr size_t kPipeSize = 8192;
// Shared by the two functions below: whichever runs first decides whether this code creates the
// registry.
std::once_flag g_record_registry;

void motd(void*) {
    std::printf("MOTD");
}

} // namespace

void ensure_record_registry() {
    std::call_once(g_record_registry, [] { vexo_record_init(); });
}

void record_registry_made_elsewhere() {
    // Uses up the flag with an empty body, so later calls of ensure_record_registry do not
    // initialize a second time. It has to come before the first of them.
    std::call_once(g_record_registry, [] {});
}

void ensure_loader_stand_in() {
    ensure_record_registry();
    // A static initializer runs once even with concurrent callers, so the record is created a
    // single time. Its data is static too, because the record outlives this call.
    static const bool done = [] {
        static int loader_stand_in;
        vexo_record_create("loader", &loader_stand_in);
        return true;
    }();
    (void)done;
}

void in_thread(const std::function<void()>& body) {
    runtime_test::run_in_thread([&] {
        body();
        return 0;
    });
}

Terminal::Terminal(CliRegistry* registry, const char* prompt) {
    ensure_record_registry();
    in_thread([&] {
        PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
        side_ = pipe.alices_side;
        shell_ = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        if(prompt != nullptr) cli_shell_set_prompt(shell_, prompt);
        // Set before the start, so the shell's side is released by the shell itself. This object
        // frees only side_.
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
        reader_ = vexo_thread_alloc_ex("TermReader", 16384, read_loop, this);
        vexo_thread_start(reader_);
    });
}

Terminal::~Terminal() {
    hang_up();
}

int32_t Terminal::read_loop(void* context) {
    auto* terminal = static_cast<Terminal*>(context);
    for(;;) {
        char buffer[256];
        size_t available = pipe_bytes_available(terminal->side_);
        // With nothing waiting, one byte is requested, so the call blocks until output arrives.
        // Otherwise it takes what is there, up to the buffer: 600 waiting bytes go in pieces of
        // 256, 256 and 88.
        size_t wanted = available == 0 ? 1 : std::min(available, sizeof(buffer));
        const size_t got = pipe_receive(terminal->side_, buffer, wanted);
        if(got == 0) return 0;
        // Locked only after the blocking receive, so expect can search while the reader waits.
        std::lock_guard<std::mutex> lock(terminal->mutex_);
        terminal->output_.append(buffer, got);
    }
}

void Terminal::type(const std::string& bytes) {
    in_thread([&] { pipe_send(side_, bytes.data(), bytes.size()); });
}

bool Terminal::expect(const std::string& text, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t at = output_.find(text, consumed_);
            if(at != std::string::npos) {
                // Output skipped before the match is consumed along with it; a failed wait
                // consumes nothing.
                consumed_ = at + text.size();
                return true;
            }
        }
        // Tested after the search, so even a timeout of 0 looks once.
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Terminal::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string Terminal::unread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.substr(consumed_);
}

void Terminal::hang_up() {
    if(joined_) return;
    in_thread([&] { pipe_close(side_); });
    join();
}

void Terminal::join() {
    if(joined_) return;
    // Set first, so the destructor's hang_up does nothing after an explicit join and never touches
    // freed objects.
    joined_ = true;
    in_thread([&] {
        // The reader keeps draining the pipe while the shell finishes. Closing this side
        // afterwards makes its receive return 0, and side_ is freed only once the reader is gone.
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        pipe_close(side_);
        vexo_thread_join(reader_);
        vexo_thread_free(reader_);
        pipe_free(side_);
    });
}

} // namespace cli_test
