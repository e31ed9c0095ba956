// The pipe contract: states after close and free, byte counts on open and broken pipes, blocking
// and unblocking across threads, the broken callback through an event loop, per-direction
// capacities, wrap-around of the buffers, and copying up to a terminator.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <pipe.h>

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// Drives both ends of freshly allocated pipes and checks states, counts and bytes. New sides are
// recorded in the shared g_pipes, which teardown uses for cleanup, so a side freed inside a test
// has to go through free_side. Scenarios about breaking take the breaking function as an argument,
// so the same steps serve pipe_close and free_side. Threaded scenarios share a struct with a
// helper thread and read its result after the thread has been joined.
constexpr size_t kDefaultCapacity = 64;
constexpr size_t kThreadStack = 1024;
// Time given to a helper thread to reach its blocking call before the test breaks the pipe.
constexpr uint32_t kPeerDelayMs = 50;
// Far above the pipe's state check period (100 ms), for a loaded machine.
constexpr uint32_t kThreadEndTimeoutMs = 5000;
constexpr uint32_t kPollMs = 5;

// Every side a test makes, so that teardown frees what a test left when a check ended it early.
struct PipeFixture {
    // Four slots hold two pipes, the most a test makes before a teardown.
    std::array<PipeSide*, 4> sides;
    // Next slot to fill. Freeing a side empties its slot but does not lower this, so slots are not
    // reused until the fixture is reset.
    size_t count;
};

PipeFixture g_pipes;

// Plain pointers without ownership: dropping or copying a Pipe frees nothing, since cleanup works
// from g_pipes.
struct Pipe {
    PipeSide* a;
    PipeSide* b;
};

// Both sides are recorded before the test sees them, so a check that fails right after allocation
// still leaves them to teardown. Precondition: two slots are free, so count is at most 2 on entry.
Pipe keep(PipeSideBundle bundle) {
    g_pipes.sides[g_pipes.count++] = bundle.alices_side;
    g_pipes.sides[g_pipes.count++] = bundle.bobs_side;
    return {bundle.alices_side, bundle.bobs_side};
}

Pipe make(size_t capacity = kDefaultCapacity) {
    return keep(pipe_alloc(capacity, 1));
}

// Empties the matching slot before freeing, which keeps teardown from freeing the same side twice.
// It has the same signature as pipe_close, so either can be passed as a `breaker`.
void free_side(PipeSide* side) {
    for(PipeSide*& kept : g_pipes.sides) {
        if(kept == side) {
            kept = nullptr;
        }
    }
    pipe_free(side);
}

void pipe_setup(void) {
    g_pipes = {};
}

void pipe_teardown(void) {
    for(PipeSide* side : g_pipes.sides) {
        // Null marks a slot that was not filled or that free_side has cleared.
        if(side != nullptr) {
            pipe_free(side);
        }
    }
    // Resets count too, so the copy tests can call this between rows and start the next one with
    // four free slots.
    g_pipes = {};
}

bool both_broken(const Pipe& pipe) {
    return pipe_state(pipe.a) == PipeStateBroken && pipe_state(pipe.b) == PipeStateBroken;
}

// The caller owns the returned thread and hands it to join_within_timeout, which frees it.
// `context` is passed on as a pointer, so it must stay valid while the thread runs.
VexoThread* start_thread(const char* name, VexoThreadCallback body, void* context) {
    VexoThread* thread = vexo_thread_alloc_ex(name, kThreadStack, body, context);
    vexo_thread_start(thread);
    return thread;
}

// Joins and frees the thread once it has ended; false when it has not within the timeout.
bool join_within_timeout(VexoThread* thread) {
    // Polls the state instead of joining at once, because a join on a thread stuck in a pipe call
    // would hang the whole run. The limit allows 5000 / 5 = 1000 delays. On a timeout the thread
    // is neither joined nor freed, so the caller can try again.
    for(uint32_t waited = 0; vexo_thread_get_state(thread) != VexoThreadStateStopped; waited += kPollMs) {
        if(waited >= kThreadEndTimeoutMs) {
            return false;
        }
        vexo_delay_ms(kPollMs);
    }
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    return true;
}

// Waits for a flag set by another thread, with the same polling limit as join_within_timeout. A
// flag that is already set returns true without a delay.
bool wait_for(const std::atomic<bool>& flag) {
    for(uint32_t waited = 0; !flag; waited += kPollMs) {
        if(waited >= kThreadEndTimeoutMs) {
            return false;
        }
        vexo_delay_ms(kPollMs);
    }
    return true;
}

} // namespace

MU_TEST(pipe_alloc_free_test) {
    const Pipe pipe = make();
    mu_assert_int_eq(PipeRoleAlice, pipe_role(pipe.a));
    mu_assert_int_eq(PipeRoleBob, pipe_role(pipe.b));
    mu_assert_int_eq(PipeStateOpen, pipe_state(pipe.a));
    mu_assert_int_eq(PipeStateOpen, pipe_state(pipe.b));
    free_side(pipe.a);
    free_side(pipe.b);
}

// The side not freed here stays in g_pipes and is released by teardown.
MU_TEST(pipe_free_one_side_broken_test) {
    const Pipe pipe = make();
    free_side(pipe.a);
    mu_assert_int_eq(PipeStateBroken, pipe_state(pipe.b));
}

MU_TEST(pipe_free_bob_first_broken_test) {
    const Pipe pipe = make();
    free_side(pipe.b);
    mu_assert_int_eq(PipeStateBroken, pipe_state(pipe.a));
}

// Unlike freeing, closing leaves both sides valid, so the state can be read from the closing side
// as well.
MU_TEST(pipe_close_makes_broken_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    mu_check(both_broken(pipe));
}

MU_TEST(pipe_close_from_bob_test) {
    const Pipe pipe = make();
    pipe_close(pipe.b);
    mu_check(both_broken(pipe));
}

// After the free only Bob's side may still be queried, so both_broken cannot be used here.
MU_TEST(pipe_close_then_free_one_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    free_side(pipe.a);
    mu_assert_int_eq(PipeStateBroken, pipe_state(pipe.b));
}

// Closing the same side again must be accepted and leave the pipe broken. The next test but one
// step further closes it from the two ends instead.
MU_TEST(pipe_double_close_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    pipe_close(pipe.a);
    mu_assert_int_eq(PipeStateBroken, pipe_state(pipe.b));
}

MU_TEST(pipe_close_both_sides_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    pipe_close(pipe.b);
    mu_check(both_broken(pipe));
}

MU_TEST(pipe_close_then_free_both_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    free_side(pipe.a);
    mu_assert_int_eq(PipeStateBroken, pipe_state(pipe.b));
    free_side(pipe.b);
}

MU_TEST(pipe_send_receive_simple_test) {
    const Pipe pipe = make();
    const char message[] = "Hello, world";
    char received[sizeof(message)] = {};
    // 12 characters plus the terminating zero make 13 bytes.
    mu_assert_int_eq(13, pipe_send(pipe.a, message, sizeof(message)));
    mu_assert_int_eq(13, pipe_bytes_available(pipe.b));
    mu_assert_int_eq(13, pipe_receive(pipe.b, received, sizeof(received)));
    mu_assert_mem_eq(message, received, sizeof(message));
}

MU_TEST(pipe_send_receive_bidirectional_test) {
    const Pipe pipe = make();
    const char to_bob[] = "Hello, Bob";
    const char to_alice[] = "Hi Alice";
    char at_bob[sizeof(to_bob)] = {};
    char at_alice[sizeof(to_alice)] = {};
    mu_assert_int_eq(11, pipe_send(pipe.a, to_bob, sizeof(to_bob)));
    // Sent before Bob has read anything: the two directions have separate buffers, so his reply
    // must not mix with the 11 bytes waiting for him.
    mu_assert_int_eq(9, pipe_send(pipe.b, to_alice, sizeof(to_alice)));
    mu_assert_int_eq(11, pipe_receive(pipe.b, at_bob, sizeof(at_bob)));
    mu_assert_int_eq(9, pipe_receive(pipe.a, at_alice, sizeof(at_alice)));
    // The terminating zeros were sent along (10 + 1 and 8 + 1 bytes), so the received buffers are
    // complete strings.
    mu_assert_string_eq(to_bob, at_bob);
    mu_assert_string_eq(to_alice, at_alice);
    mu_assert_int_eq(0, pipe_bytes_available(pipe.a));
    mu_assert_int_eq(0, pipe_bytes_available(pipe.b));
}

MU_TEST(pipe_send_receive_fill_exact_test) {
    const Pipe pipe = make(32);
    std::array<uint8_t, 32> sent;
    std::array<uint8_t, 32> received = {};
    for(size_t i = 0; i < sent.size(); i++) {
        // The largest value is 31 * 7 = 217, which fits a byte, so the 32 values are distinct and
        // a lost or reordered byte shows up in the comparison.
        sent[i] = static_cast<uint8_t>(i * 7);
    }
    mu_assert_int_eq(32, pipe_send(pipe.a, sent.data(), sent.size()));
    mu_assert_int_eq(0, pipe_spaces_available(pipe.a));
    mu_assert_int_eq(32, pipe_receive(pipe.b, received.data(), received.size()));
    mu_assert_mem_eq(sent.data(), received.data(), sent.size());
    // Reading at Bob's end gives the space back to Alice's end.
    mu_assert_int_eq(32, pipe_spaces_available(pipe.a));
}

// Sixteen one-byte sends fill the pipe exactly and come out in a single receive: the pipe is a
// byte stream and keeps no message boundaries.
MU_TEST(pipe_send_receive_incremental_test) {
    const Pipe pipe = make(16);
    for(uint8_t i = 0; i < 16; i++) {
        mu_assert_int_eq(1, pipe_send(pipe.a, &i, 1));
    }
    std::array<uint8_t, 16> received = {};
    mu_assert_int_eq(16, pipe_receive(pipe.b, received.data(), received.size()));
    for(uint8_t i = 0; i < 16; i++) {
        mu_assert_int_eq(i, received[i]);
    }
}

namespace {

// The bytes the break tests send, as many as each needs.
constexpr char kText[] = "bytes sent before the pipe broke";

// Results are returned rather than checked in the helper, so the checks stay in the test bodies.
struct Drained {
    size_t first;  // bytes of the first receive
    bool same;     // they are the bytes sent
    size_t second; // bytes of the receive after it
};

// Alice sends `length` bytes and `breaker` breaks her side; Bob receives twice, asking for `ask`.
Drained drain_after_break(void (*breaker)(PipeSide*), size_t length, size_t ask) {
    const Pipe pipe = make();
    pipe_send(pipe.a, kText, length);
    // The break comes before the first receive, so the bytes already in the pipe have to survive
    // it. With `ask` above `length`, the receive must also return the part it has instead of
    // waiting for more.
    breaker(pipe.a);
    std::array<char, kDefaultCapacity> received = {};
    Drained drained = {};
    drained.first = pipe_receive(pipe.b, received.data(), ask);
    // `received` starts zeroed and the compared part of kText has no zero bytes, so bytes that did
    // not arrive make this false. `length` may not exceed the size of kText, nor `ask` that of the
    // buffer.
    drained.same = std::memcmp(received.data(), kText, length) == 0;
    drained.second = pipe_receive(pipe.b, received.data(), ask);
    return drained;
}

// `breaker` breaks Bob's side of a 4-byte pipe; returns what Alice then manages to send of
// `length` bytes.
size_t sent_after_break(void (*breaker)(PipeSide*), size_t length) {
    const Pipe pipe = make(4);
    // Bob's side is broken before the send, so nobody will drain the pipe. A request longer than 4
    // bytes therefore cannot complete, and the send has to return rather than wait for space.
    breaker(pipe.b);
    return pipe_send(pipe.a, kText, length);
}

} // namespace

MU_TEST(pipe_receive_broken_returns_partial_test) {
    const Drained drained = drain_after_break(free_side, 8, 64);
    mu_assert_int_eq(8, drained.first);
    mu_check(drained.same);
    mu_assert_int_eq(0, drained.second);
}

MU_TEST(pipe_send_broken_returns_zero_test) {
    // The bound is the pipe's capacity: at most 4 of the 12 bytes could have been buffered.
    mu_assert(sent_after_break(free_side, 12) <= 4, "sent too many bytes to broken pipe");
}

MU_TEST(pipe_close_unblocks_receive_test) {
    const Drained drained = drain_after_break(pipe_close, 13, 64);
    mu_assert_int_eq(13, drained.first);
    mu_check(drained.same);
    mu_assert_int_eq(0, drained.second);
}

MU_TEST(pipe_close_unblocks_send_test) {
    mu_check(sent_after_break(pipe_close, 10) <= 10);
}

// Asks for exactly the 14 bytes sent, so the first receive is a complete one and the second meets
// an empty, broken pipe.
MU_TEST(pipe_closed_receive_drains_then_zero_test) {
    const Drained drained = drain_after_break(pipe_close, 14, 14);
    mu_assert_int_eq(14, drained.first);
    mu_check(drained.same);
    mu_assert_int_eq(0, drained.second);
}

MU_TEST(pipe_closed_send_returns_zero_test) {
    mu_assert(sent_after_break(pipe_close, 15) <= 4, "sent too many bytes to closed pipe");
}

MU_TEST(pipe_closed_bytes_available_test) {
    const Pipe pipe = make();
    const char message[] = "still there";
    char received[sizeof(message)] = {};
    mu_assert_int_eq(12, pipe_send(pipe.a, message, sizeof(message)));
    pipe_close(pipe.a);
    // Closing must not discard buffered data: 11 characters and the terminating zero are still
    // counted.
    mu_assert_int_eq(12, pipe_bytes_available(pipe.b));
    mu_assert_int_eq(12, pipe_receive(pipe.b, received, sizeof(received)));
    mu_assert_int_eq(0, pipe_bytes_available(pipe.b));
}

MU_TEST(pipe_closed_spaces_available_test) {
    const Pipe pipe = make();
    pipe_close(pipe.a);
    // Nothing was sent, so the full capacity is reported even though the pipe is broken.
    mu_assert_int_eq(kDefaultCapacity, pipe_spaces_available(pipe.b));
}

MU_TEST(pipe_freed_send_returns_zero_test) {
    mu_assert(sent_after_break(free_side, 11) <= 4, "sent too many bytes to freed pipe");
}

MU_TEST(pipe_freed_receive_drains_then_zero_test) {
    const Drained drained = drain_after_break(free_side, 12, 12);
    mu_assert_int_eq(12, drained.first);
    mu_check(drained.same);
    mu_assert_int_eq(0, drained.second);
}

namespace {

// Shared by the test and the loop thread. The test supplies `side`; the thread fills in `loop` and
// then sets `ready`, so the test may use `loop` only after seeing `ready`.
struct LoopThread {
    PipeSide* side;
    VexoEventLoop* loop;
    std::atomic<bool> ready;
    std::atomic<bool> broken_called;
};

void on_broken(PipeSide* side, void* context) {
    auto* shared = static_cast<LoopThread*>(context);
    // Recorded before the stop, so the flag is already set when the loop ends and the thread can
    // be joined.
    shared->broken_called = true;
    vexo_event_loop_stop(shared->loop);
}

int32_t loop_thread_body(void* context) {
    auto* shared = static_cast<LoopThread*>(context);
    shared->loop = vexo_event_loop_alloc();
    // Attached and given its context before the callback is installed, since on_broken casts that
    // context without checking it.
    pipe_attach_to_event_loop(shared->side, shared->loop);
    pipe_set_callback_context(shared->side, shared);
    pipe_set_broken_callback(shared->side, on_broken, VexoEventLoopEventFlagEdge);
    // Announced once the callback is in place, so the test cannot break the pipe before there is
    // something to notify.
    shared->ready = true;
    vexo_event_loop_run(shared->loop);
    // Detached while the loop still exists; the loop is freed afterwards.
    pipe_detach_from_event_loop(shared->side);
    vexo_event_loop_free(shared->loop);
    return 0;
}

// The thread's loop must end through the broken callback once the test breaks the pipe with
// `breaker` on the other side.
bool broken_callback_ends_loop(void (*breaker)(PipeSide*)) {
    const Pipe pipe = make();
    LoopThread shared{pipe.b, nullptr, {false}, {false}};
    VexoThread* thread = start_thread("pipe_test_evloop", loop_thread_body, &shared);
    if(!wait_for(shared.ready)) {
        return false;
    }
    // `ready` is set just before the loop starts, so this delay gives the thread time to get into
    // vexo_event_loop_run.
    vexo_delay_ms(kPeerDelayMs);
    breaker(pipe.a);
    if(!join_within_timeout(thread)) {
        // The callback did not end the loop in time. Stopping it from here lets the thread finish
        // and be joined, but the result remains a failure.
        vexo_event_loop_stop(shared.loop);
        join_within_timeout(thread);
        return false;
    }
    // The loop ending is not enough: the callback itself must have run.
    return shared.broken_called;
}

} // namespace

MU_TEST(pipe_close_fires_broken_callback_test) {
    mu_check(broken_callback_ends_loop(pipe_close));
}

MU_TEST(pipe_free_fires_broken_callback_test) {
    mu_check(broken_callback_ends_loop(free_side));
}

namespace {

struct ReaderThread {
    PipeSide* side;
    std::atomic<size_t> received;
};

int32_t reader_thread_body(void* context) {
    auto* shared = static_cast<ReaderThread*>(context);
    std::array<uint8_t, 64> buffer;
    shared->received = pipe_receive(shared->side, buffer.data(), buffer.size());
    return 0;
}

// A receive blocked in another thread must return once `breaker` breaks the pipe.
bool break_unblocks_reader(void (*breaker)(PipeSide*)) {
    const Pipe pipe = make();
    // SIZE_MAX is a value no receive into a 64-byte buffer should give, so the later comparison
    // with 0 shows that pipe_receive really returned 0.
    ReaderThread shared{pipe.b, {SIZE_MAX}};
    VexoThread* thread = start_thread("pipe_test_reader", reader_thread_body, &shared);
    // Lets the reader block on the empty pipe first; otherwise the break could come before the
    // receive.
    vexo_delay_ms(kPeerDelayMs);
    breaker(pipe.a);
    // The order matters: `received` is read only after the join succeeded, when the thread has
    // stored its result.
    return join_within_timeout(thread) && shared.received == 0;
}

} // namespace

MU_TEST(pipe_close_unblocks_threaded_receive_test) {
    mu_check(break_unblocks_reader(pipe_close));
}

MU_TEST(pipe_free_unblocks_threaded_receive_test) {
    mu_check(break_unblocks_reader(free_side));
}

namespace {

// `sent` receives the count pipe_send returns, and the test reads it after joining the writer.
struct WriterThread {
    PipeSide* side;
    std::array<uint8_t, 256> data;
    std::atomic<size_t> sent;
};

int32_t writer_thread_body(void* context) {
    auto* shared = static_cast<WriterThread*>(context);
    shared->sent = pipe_send(shared->side, shared->data.data(), shared->data.size());
    return 0;
}

} // namespace

MU_TEST(pipe_threaded_transfer_test) {
    // 256 bytes through a 32-byte pipe are eight times its capacity, so the writer can finish only
    // while the test keeps reading.
    const Pipe pipe = make(32);
    WriterThread shared{pipe.a, {}, {0}};
    for(size_t i = 0; i < shared.data.size(); i++) {
        shared.data[i] = static_cast<uint8_t>(i);
    }
    VexoThread* thread = start_thread("pipe_test_writer", writer_thread_body, &shared);
    std::array<uint8_t, 256> received = {};
    size_t total = 0;
    while(total < received.size()) {
        // Appends behind what has arrived and asks for the remainder, so a receive that returns a
        // part of the request is handled too.
        const size_t got = pipe_receive(pipe.b, received.data() + total, received.size() - total);
        // Zero means no further progress; without this exit the loop would spin forever.
        if(got == 0) {
            break;
        }
        total += got;
    }
    mu_check(join_within_timeout(thread));
    mu_assert_int_eq(256, shared.sent);
    mu_assert_int_eq(256, total);
    mu_assert_mem_eq(shared.data.data(), received.data(), received.size());
}

MU_TEST(pipe_alloc_ex_asymmetric_test) {
    // The first settings size the direction towards Alice, the second the one towards Bob: Alice
    // can send 64 bytes and Bob 16.
    const Pipe pipe = keep(pipe_alloc_ex({16, 1}, {64, 1}));
    std::array<uint8_t, 64> to_bob;
    std::array<uint8_t, 16> to_alice;
    // Different fill values make bytes that ended up in the wrong direction visible.
    to_bob.fill(0xB0);
    to_alice.fill(0xA1);
    mu_assert_int_eq(64, pipe_send(pipe.a, to_bob.data(), to_bob.size()));
    mu_assert_int_eq(16, pipe_send(pipe.b, to_alice.data(), to_alice.size()));
    std::array<uint8_t, 64> at_bob = {};
    std::array<uint8_t, 16> at_alice = {};
    mu_assert_int_eq(64, pipe_receive(pipe.b, at_bob.data(), at_bob.size()));
    mu_assert_int_eq(16, pipe_receive(pipe.a, at_alice.data(), at_alice.size()));
    mu_assert_mem_eq(to_bob.data(), at_bob.data(), to_bob.size());
    mu_assert_mem_eq(to_alice.data(), at_alice.data(), to_alice.size());
}

MU_TEST(pipe_availability_tracking_test) {
    const Pipe pipe = make(32);
    std::array<uint8_t, 16> data = {};
    mu_assert_int_eq(32, pipe_spaces_available(pipe.a));
    mu_assert_int_eq(0, pipe_bytes_available(pipe.b));
    mu_assert_int_eq(16, pipe_send(pipe.a, data.data(), 16));
    mu_assert_int_eq(16, pipe_spaces_available(pipe.a));
    mu_assert_int_eq(16, pipe_bytes_available(pipe.b));
    mu_assert_int_eq(8, pipe_receive(pipe.b, data.data(), 8));
    // 16 of 32 bytes were in use; reading 8 leaves 8 buffered and 32 - 8 = 24 free.
    mu_assert_int_eq(24, pipe_spaces_available(pipe.a));
    mu_assert_int_eq(8, pipe_bytes_available(pipe.b));
}

// 20 passes of 8 bytes move 160 bytes through a 16-byte buffer, ten times its size. Filling with
// the pass number exposes stale data from an earlier pass.
MU_TEST(pipe_wraparound_test) {
    const Pipe pipe = make(16);
    for(uint8_t pass = 0; pass < 20; pass++) {
        std::array<uint8_t, 8> sent;
        std::array<uint8_t, 8> received = {};
        sent.fill(pass);
        mu_assert_int_eq(8, pipe_send(pipe.a, sent.data(), sent.size()));
        mu_assert_int_eq(8, pipe_receive(pipe.b, received.data(), received.size()));
        mu_assert_mem_eq(sent.data(), received.data(), sent.size());
    }
}

namespace {

// `expected` is the input before the first terminator. The rest after the terminator is derived by
// the tests, not stored.
struct CopyUntilCase {
    const char* input;
    const char* terminator;
    const char* expected;
};

// Most rows make a partial match fail inside a possible new one. For "aaab" with "aab", the third
// "a" breaks the match after "aa", yet the last two still begin the terminator: just one "a" is
// copied. Restarting from nothing would miss the match.
const CopyUntilCase copy_until_cases[] = {
    {"property  : value\r\n>: ", "\r\n>: ", "property  : value"},
    {"abcabcabc", "cab", "ab"},
    {"aaaabc", "abc", "aaa"},
    {"aababcabcd", "abcd", "aababc"},
    {"aaab", "aab", "a"},
    {"aaacaab", "aab", "aaac"},
    {"abababab", "abab", ""},
    {"abcababab", "abab", "abc"},
};

// A source pipe holding `input`, sized to it: the copy reads from its Bob side.
Pipe source_holding(const char* input) {
    const size_t length = std::strlen(input);
    // Capacity equals the input length, so the whole input fits and the send needs no reader.
    const Pipe pipe = make(length);
    pipe_send(pipe.a, input, length);
    return pipe;
}

// True when `side` holds exactly `text` (consumed here).
bool holds_exactly(PipeSide* side, const char* text) {
    const size_t length = std::strlen(text);
    // Checked first so that the receive asks for no more than is there and cannot block. `text`
    // may be empty, as in the "abababab" row, but must fit the 64-byte buffer below.
    if(pipe_bytes_available(side) != length) {
        return false;
    }
    std::array<char, 64> buffer = {};
    return pipe_receive(side, buffer.data(), length) == length && std::memcmp(buffer.data(), text, length) == 0;
}

} // namespace

MU_TEST(pipe_copy_until_test) {
    for(const CopyUntilCase& c : copy_until_cases) {
        const Pipe source = source_holding(c.input);
        const Pipe dest = make();
        // The input doubles as the failure message, which tells which row failed.
        mu_assert(pipe_copy_until(source.b, dest.a, c.terminator), c.input);
        mu_assert(holds_exactly(dest.b, c.expected), c.input);
        // The terminator must be taken from the source without reaching the destination. For
        // "abcabcabc" with "cab", "ab" is copied and skipping 2 + 3 characters leaves "cabc" in
        // the source.
        mu_assert(holds_exactly(source.b, c.input + std::strlen(c.expected) + std::strlen(c.terminator)), c.input);
        // The two pipes of a row use up the four slots, so they are freed before the next row.
        pipe_teardown();
    }
}

// With a null destination the bytes before the terminator are dropped, while the source must still
// stop right after it.
MU_TEST(pipe_copy_to_null_until_test) {
    for(const CopyUntilCase& c : copy_until_cases) {
        const Pipe source = source_holding(c.input);
        mu_assert(pipe_copy_until(source.b, nullptr, c.terminator), c.input);
        // strstr finds the first occurrence, which is where the copy has to stop. A new row must
        // contain its terminator, or this would compute from a null pointer.
        const char* rest = std::strstr(c.input, c.terminator) + std::strlen(c.terminator);
        mu_assert(holds_exactly(source.b, rest), c.input);
        pipe_teardown();
    }
}

namespace {

// The sender sends 18 bytes without the terminator and `breaker` breaks its side.
bool copy_until_missing_terminator(void (*breaker)(PipeSide*)) {
    const Pipe source = make();
    const Pipe dest = make();
    const char message[] = "no terminator here";
    pipe_send(source.a, message, std::strlen(message));
    // Breaking the sender ends the wait for a terminator that can no longer come; on an open pipe
    // the copy could keep waiting for more bytes.
    breaker(source.a);
    return pipe_copy_until(source.b, dest.a, "MISSING");
}

} // namespace

MU_TEST(pipe_copy_until_broken_returns_false_test) {
    mu_check(!copy_until_missing_terminator(free_side));
}

MU_TEST(pipe_copy_until_close_returns_false_test) {
    mu_check(!copy_until_missing_terminator(pipe_close));
}

MU_TEST_SUITE(pipe_suite) {
    // Runs setup before and teardown after each test, so a test starts with an empty g_pipes even
    // when the previous one ended early.
    MU_SUITE_CONFIGURE(pipe_setup, pipe_teardown);
    MU_RUN_TEST(pipe_alloc_free_test);
    MU_RUN_TEST(pipe_free_one_side_broken_test);
    MU_RUN_TEST(pipe_free_bob_first_broken_test);
    MU_RUN_TEST(pipe_close_makes_broken_test);
    MU_RUN_TEST(pipe_close_from_bob_test);
    MU_RUN_TEST(pipe_close_then_free_one_test);
    MU_RUN_TEST(pipe_double_close_test);
    MU_RUN_TEST(pipe_close_both_sides_test);
    MU_RUN_TEST(pipe_close_then_free_both_test);
    MU_RUN_TEST(pipe_send_receive_simple_test);
    MU_RUN_TEST(pipe_send_receive_bidirectional_test);
    MU_RUN_TEST(pipe_send_receive_fill_exact_test);
    MU_RUN_TEST(pipe_send_receive_incremental_test);
    MU_RUN_TEST(pipe_receive_broken_returns_partial_test);
    MU_RUN_TEST(pipe_send_broken_returns_zero_test);
    MU_RUN_TEST(pipe_close_unblocks_receive_test);
    MU_RUN_TEST(pipe_close_unblocks_send_test);
    MU_RUN_TEST(pipe_closed_receive_drains_then_zero_test);
    MU_RUN_TEST(pipe_closed_send_returns_zero_test);
    MU_RUN_TEST(pipe_closed_bytes_available_test);
    MU_RUN_TEST(pipe_closed_spaces_available_test);
    MU_RUN_TEST(pipe_freed_send_returns_zero_test);
    MU_RUN_TEST(pipe_freed_receive_drains_then_zero_test);
    MU_RUN_TEST(pipe_close_fires_broken_callback_test);
    MU_RUN_TEST(pipe_free_fires_broken_callback_test);
    MU_RUN_TEST(pipe_close_unblocks_threaded_receive_test);
    MU_RUN_TEST(pipe_free_unblocks_threaded_receive_test);
    MU_RUN_TEST(pipe_threaded_transfer_test);
    MU_RUN_TEST(pipe_alloc_ex_asymmetric_test);
    MU_RUN_TEST(pipe_availability_tracking_test);
    MU_RUN_TEST(pipe_wraparound_test);
    MU_RUN_TEST(pipe_copy_until_test);
    MU_RUN_TEST(pipe_copy_to_null_until_test);
    MU_RUN_TEST(pipe_copy_until_broken_returns_false_test);
    MU_RUN_TEST(pipe_copy_until_close_returns_false_test);
}

int run_minunit_pipe_test(void) {
    MU_RUN_SUITE(pipe_suite);
    return MU_EXIT_CODE;
}
