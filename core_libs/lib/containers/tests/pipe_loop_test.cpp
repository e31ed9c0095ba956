// A pipe side bound to an event loop, and a side installed as a thread's standard input and
// output.

#include "pipe_test_support.h"

#include <core/event_loop.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using pipe_test::Background;
using pipe_test::kPeerEnds;
using pipe_test::peer_end_name;
using pipe_test::PeerEnd;
using pipe_test::receive_text;
using pipe_test::send_text;

// Bob's side served by an event loop on its own thread; the trace is read after the thread
// ended.
struct LoopBob {
    PipeSide* side;
    VexoEventLoop* loop = nullptr;
    std::string trace;
    std::atomic<bool> bound{false};
};

void on_data(PipeSide* side, void* context) {
    auto* bob = static_cast<LoopBob*>(context);
    bob->trace += "data:" + receive_text(side, pipe_bytes_available(side)) + " ";
    send_text(side, "pong");
}

void on_space(PipeSide*, void* context) {
    static_cast<LoopBob*>(context)->trace += "space ";
}

void on_broken(PipeSide*, void* context) {
    auto* bob = static_cast<LoopBob*>(context);
    bob->trace += "broken";
    vexo_event_loop_stop(bob->loop);
}

void serve_bob(LoopBob& bob) {
    bob.loop = vexo_event_loop_alloc();
    pipe_attach_to_event_loop(bob.side, bob.loop);
    pipe_set_callback_context(bob.side, &bob);
    pipe_set_data_arrived_callback(bob.side, on_data, static_cast<VexoEventLoopEvent>(0));
    pipe_set_space_freed_callback(bob.side, on_space, VexoEventLoopEventFlagEdge);
    pipe_set_broken_callback(bob.side, on_broken, VexoEventLoopEventFlagEdge);
    bob.bound = true;
    vexo_event_loop_run(bob.loop);
    pipe_detach_from_event_loop(bob.side);
    vexo_event_loop_free(bob.loop);
    pipe_free(bob.side);
}

class PipeOnLoop : public ::testing::TestWithParam<PeerEnd> {};

// Data arrives, the loop answers, the answer being read frees room, and the peer's going ends
// the loop: each callback in the order the events happened.
TEST_P(PipeOnLoop, CallbacksFollowThePeer) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    LoopBob bob{pipe.bobs_side};
    Background loop_thread("pipe_test_evloop", [&] { serve_bob(bob); });
    ASSERT_TRUE(runtime_test::wait_until([&] { return bob.bound.load(); }));
    EXPECT_EQ(send_text(pipe.alices_side, "ping"), 4u);
    EXPECT_EQ(receive_text(pipe.alices_side, 4), "pong");
    GetParam().end(pipe.alices_side);
    loop_thread.join();
    EXPECT_EQ(bob.trace, "data:ping space broken");
    GetParam().finish(pipe.alices_side);
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeOnLoop, ::testing::ValuesIn(kPeerEnds),
                         peer_end_name);

void on_input_ended(PipeSide* side, void* context) {
    auto* bob = static_cast<LoopBob*>(context);
    bob->trace += "ended with " + std::to_string(pipe_bytes_available(side)) + " waiting ";
    bob->trace += "read:" + receive_text(side, pipe_bytes_available(side));
    vexo_event_loop_stop(bob->loop);
}

// The end of the peer's input reaches the loop once, with the bytes sent before it still to read.
TEST(Pipe, InputEndedCallbackOnTheLoop) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    LoopBob bob{pipe.bobs_side};
    Background loop_thread("pipe_test_evloop", [&] {
        bob.loop = vexo_event_loop_alloc();
        pipe_attach_to_event_loop(bob.side, bob.loop);
        pipe_set_callback_context(bob.side, &bob);
        pipe_set_input_ended_callback(bob.side, on_input_ended, VexoEventLoopEventFlagEdge);
        bob.bound = true;
        vexo_event_loop_run(bob.loop);
        pipe_detach_from_event_loop(bob.side);
        vexo_event_loop_free(bob.loop);
    });
    ASSERT_TRUE(runtime_test::wait_until([&] { return bob.bound.load(); }));
    EXPECT_EQ(send_text(pipe.alices_side, "bye"), 3u);
    pipe_finish_sending(pipe.alices_side);
    loop_thread.join();
    EXPECT_EQ(bob.trace, "ended with 3 waiting read:bye");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Standard output goes out through the side, standard input comes in from it.
TEST(Pipe, InstalledAsStandardInputAndOutput) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    std::string input;
    Background shell("pipe_test_stdio", [&] {
        pipe_install_as_stdio(pipe.bobs_side);
        vexo_thread_stdout_write("prompt> ", 8);
        vexo_thread_stdout_write("\n", 1);
        char buffer[6] = {};
        input.assign(buffer, vexo_thread_stdin_read(buffer, 5, 0));
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
    });
    EXPECT_EQ(receive_text(pipe.alices_side, 9), "prompt> \n");
    EXPECT_EQ(send_text(pipe.alices_side, "hello"), 5u);
    shell.join();
    EXPECT_EQ(input, "hello") << "the read timeout is ignored: the read waits for all 5 bytes";
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

} // namespace
