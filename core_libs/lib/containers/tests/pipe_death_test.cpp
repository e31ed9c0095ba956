// Misuse of a pipe stops the system.

#include "pipe_test_support.h"

#include <core/check.h>
#include <core/event_loop.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Never runs: in the cases that pass it, the setter's checks fail before anything is subscribed.
void ignore(PipeSide*, void*) {}

// Runs `misuse` on a thread that owns a loop, with Bob's side of a fresh pipe.
void with_loop_and_side(const std::function<void(VexoEventLoop*, PipeSide*)>& misuse) {
    runtime_test::run_in_thread([&] {
        // The loop is made on this thread because a side may be bound only by its loop's owner.
        // Neither is freed, since the misuse is expected to end the process.
        misuse(vexo_event_loop_alloc(), pipe_alloc(8, 1).bobs_side);
        return 0;
    });
}

struct PipeMisuse {
    const char* name;
    std::function<void()> statement;
};

void PrintTo(const PipeMisuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

const PipeMisuse kPipeMisuse[] = {
    {"StateOfNoSide", [] { pipe_state(nullptr); }},
    {"SendFromNoSide", [] { pipe_send(nullptr, "x", 1); }},
    {"BindTwice", [] {
         with_loop_and_side([](VexoEventLoop* loop, PipeSide* side) {
             // This binding is valid; the second one finds event_loop already set.
             pipe_attach_to_event_loop(side, loop);
             pipe_attach_to_event_loop(side, loop);
         });
     }},
    {"BindToNoLoop", [] { pipe_attach_to_event_loop(pipe_alloc(8, 1).bobs_side, nullptr); }},
    {"DetachUnbound", [] { pipe_detach_from_event_loop(pipe_alloc(8, 1).bobs_side); }},
    {"CallbackOnUnboundSide", [] {
         // Edge is an allowed flag, which leaves the missing loop as the only misuse.
         pipe_set_data_arrived_callback(pipe_alloc(8, 1).bobs_side, ignore, VexoEventLoopEventFlagEdge);
     }},
    {"CallbackEventWithIn", [] {
         with_loop_and_side([](VexoEventLoop* loop, PipeSide* side) {
             pipe_attach_to_event_loop(side, loop);
             // The side is bound, so it is the In bit, outside the allowed flags, that fails the
             // check.
             pipe_set_broken_callback(side, ignore, VexoEventLoopEventIn);
         });
     }},
    {"FreeBoundSide", [] {
         with_loop_and_side([](VexoEventLoop* loop, PipeSide* side) {
             pipe_attach_to_event_loop(side, loop);
             pipe_free(side);
         });
     }},
    {"SendAfterFinishing", [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // Takes Alice's sending token, so the send below fails its check although 8 bytes are
         // free.
         pipe_finish_sending(pipe.alices_side);
         pipe_send(pipe.alices_side, "x", 1);
     }},
    {"CopyUntilEmptyTerminator", [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // A null destination is allowed and only drops bytes; the empty terminator is the misuse.
         pipe_copy_until(pipe.bobs_side, nullptr, "");
     }},
};

class PipeDeath : public ::testing::TestWithParam<PipeMisuse> {};

TEST_P(PipeDeath, StopsTheSystem) {
    // The statement runs in a fresh run of this binary: the kernel's threads would not survive a
    // fork alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both the exit status and the message must match, so a statement that simply returns fails
    // the test.
    EXPECT_EXIT(GetParam().statement(), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "vexo_check failed");
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeDeath, ::testing::ValuesIn(kPipeMisuse),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
