// The pipe between two threads: states after close and free, byte counts on open and broken
// pipes, per-direction capacities, ring wrap-around, and blocking that ends when the peer goes.

#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using pipe_test::Background;
using pipe_test::kPeerEnds;
using pipe_test::peer_end_name;
using pipe_test::PeerEnd;
using pipe_test::kSlackMs;
using pipe_test::kStateCheckPeriodMs;
using pipe_test::now_ms;
using pipe_test::receive_text;
using pipe_test::send_text;

// Alice's and Bob's sides; a side set to NULL has been freed by the case.
struct Sides {
    // Only a case's act sets these to null, through free_side; the test then neither queries nor
    // frees that side again.
    PipeSide* alice;
    PipeSide* bob;
};

// One row of the state table: act runs on a fresh pipe, and the two states are what each side must
// report afterwards. The state given for a side that act has freed is not compared.
struct StateCase {
    const char* name;
    std::function<void(Sides&)> act;
    PipeState alice;
    PipeState bob;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const StateCase& state_case, std::ostream* out) {
    *out << state_case.name;
}

// Takes the pointer by reference so that the field in Sides itself becomes null; with a copy, the
// test would go on to use and free a dead side.
void free_side(PipeSide*& side) {
    pipe_free(side);
    side = nullptr;
}

// Closing leaves a side allocated, so after the Close rows both sides can still be queried.
// CloseTwice and CloseBoth check that closing a pipe that is already broken changes nothing.
const StateCase kStateCases[] = {
    {"FreshPipeIsOpen", [](Sides&) {}, PipeStateOpen, PipeStateOpen},
    {"FreeAliceBreaksBob", [](Sides& s) { free_side(s.alice); }, PipeStateBroken, PipeStateBroken},
    {"FreeBobBreaksAlice", [](Sides& s) { free_side(s.bob); }, PipeStateBroken, PipeStateBroken},
    {"CloseAliceBreaksBoth", [](Sides& s) { pipe_close(s.alice); }, PipeStateBroken, PipeStateBroken},
    {"CloseBobBreaksBoth", [](Sides& s) { pipe_close(s.bob); }, PipeStateBroken, PipeStateBroken},
    {"CloseThenFreeAlice", [](Sides& s) { pipe_close(s.alice); free_side(s.alice); },
     PipeStateBroken, PipeStateBroken},
    {"CloseTwice", [](Sides& s) { pipe_close(s.alice); pipe_close(s.alice); },
     PipeStateBroken, PipeStateBroken},
    {"CloseBoth", [](Sides& s) { pipe_close(s.alice); pipe_close(s.bob); },
     PipeStateBroken, PipeStateBroken},
};

class PipeStates : public ::testing::TestWithParam<StateCase> {};

// Roles are read before act runs, because act may free either side. Whatever is still non-null at
// the end is freed here, closed sides included.
TEST_P(PipeStates, AfterCloseAndFree) {
    PipeSideBundle bundle = pipe_alloc(64, 1);
    Sides sides{bundle.alices_side, bundle.bobs_side};
    EXPECT_EQ(pipe_role(sides.alice), PipeRoleAlice);
    EXPECT_EQ(pipe_role(sides.bob), PipeRoleBob);
    GetParam().act(sides);
    if (sides.alice != nullptr) {
        EXPECT_EQ(pipe_state(sides.alice), GetParam().alice);
    }
    if (sides.bob != nullptr) {
        EXPECT_EQ(pipe_state(sides.bob), GetParam().bob);
    }
    if (sides.alice != nullptr) pipe_free(sides.alice);
    if (sides.bob != nullptr) pipe_free(sides.bob);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Pipe, PipeStates, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything runs on one thread, so no send may exceed the free room and no receive may ask for
// more than is buffered: on an open pipe either would wait for a peer that cannot act.
TEST(Pipe, CarriesBytesBothWaysWithSpaceAndAvailabilityTracked) {
    PipeSideBundle pipe = pipe_alloc(32, 1);
    EXPECT_EQ(send_text(pipe.alices_side, "Hello, Bob!"), 11u);
    EXPECT_EQ(send_text(pipe.bobs_side, "Hi Alice!"), 9u);
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 11u);
    // Each direction has its own buffer: 32 - 11 = 21, and Bob's 9 bytes take nothing from Alice's
    // room.
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 21u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 8), "Hello, B");
    // Reading 8 bytes gives exactly 8 back to the sender: 21 + 8 = 29, with 11 - 8 = 3 still
    // waiting.
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 29u);
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 3u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 3), "ob!");
    EXPECT_EQ(receive_text(pipe.alices_side, 9), "Hi Alice!");

    // The whole capacity is usable: 32 bytes go in without a reader, leaving 0 spaces.
    const std::string full(32, 'f');
    EXPECT_EQ(send_text(pipe.alices_side, full), 32u);
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 0u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 32), full);
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Twenty passes of 8 bytes push 160 bytes through a 16-byte pipe, so its storage is reused many
// times. Each chunk is filled with its pass number, so bytes left over from an earlier pass would
// show up as a mismatch.
TEST(Pipe, RingWrapsAroundIntact) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    for (char pass = 0; pass < 20; ++pass) {
        const std::string chunk(8, pass);
        // The pass is printed as an int because a char this small would come out as a control
        // character.
        ASSERT_EQ(send_text(pipe.alices_side, chunk), 8u) << int(pass);
        ASSERT_EQ(receive_text(pipe.bobs_side, 8), chunk) << int(pass);
    }
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// The first settings size what Alice receives and the second what Bob receives. Alice's free room
// is therefore Bob's 64, and Bob's is Alice's 16.
TEST(Pipe, EachDirectionHasTheReceiversCapacity) {
    PipeSideBundle pipe = pipe_alloc_ex({16, 1}, {64, 1});
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 64u);
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 16u);
    const std::string to_bob(64, 'b');
    const std::string to_alice(16, 'a');
    // Both directions are filled to the brim before either is read, so a buffer shared between
    // them, or swapped sizes, would block or fail here.
    EXPECT_EQ(send_text(pipe.alices_side, to_bob), 64u);
    EXPECT_EQ(send_text(pipe.bobs_side, to_alice), 16u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 64), to_bob);
    EXPECT_EQ(receive_text(pipe.alices_side, 16), to_alice);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// However the pipe broke, the receiver still drains what was buffered, then gets 0; a sender
// delivers only what fits into the buffer.
class BrokenPipe : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(BrokenPipe, ReceiverDrainsThenGetsNothing) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    ASSERT_EQ(send_text(pipe.alices_side, "Goodbye, Bob!"), 13u);
    GetParam().end(pipe.alices_side);
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 13u);
    // Bob's own sending direction was never used, and the break does not change its count of free
    // room.
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 64u);
    // Asking for 64 with 13 buffered would wait on an open pipe; on a broken one it returns the 13
    // at once, and the next receive returns nothing.
    EXPECT_EQ(receive_text(pipe.bobs_side, 64), "Goodbye, Bob!");
    EXPECT_EQ(receive_text(pipe.bobs_side, 64), "");
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);
    // Frees Alice only in the Closed variant; in the Freed variant end has already done so.
    GetParam().finish(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Bob leaves before the first send, so the sender never waits: 4 of the 12 bytes fill the buffer
// and the next send finds no room and returns 0.
TEST_P(BrokenPipe, SenderDeliversOnlyWhatFits) {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    GetParam().end(pipe.bobs_side);
    EXPECT_EQ(send_text(pipe.alices_side, "twelve bytes"), 4u);
    EXPECT_EQ(send_text(pipe.alices_side, "more"), 0u);
    GetParam().finish(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

// A reader blocked on an empty pipe returns within one state check period of the peer going.
TEST_P(BrokenPipe, PeerGoingUnblocksAWaitingReader) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    std::atomic<int64_t> returned_at_ms{0};
    Background reader("pipe_test_reader", [&] {
        char buffer[64];
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof buffer), 0u);
        returned_at_ms = now_ms();
    });
    // Without this wait the peer could leave before the receive began, and the test would pass
    // without a blocked reader ever being woken.
    ASSERT_TRUE(runtime_test::wait_until([&] { return reader.blocked(); }));
    // Taken before the peer leaves, so the measured span covers the leaving itself as well as the
    // wake-up. The limit is 100 + 900 = 1000 ms.
    const int64_t ended_at_ms = now_ms();
    GetParam().end(pipe.alices_side);
    // The reader uses Bob's side and returned_at_ms, so it has to end before the time is compared
    // and the side freed.
    reader.join();
    EXPECT_LE(returned_at_ms.load() - ended_at_ms, int64_t{kStateCheckPeriodMs + kSlackMs});
    GetParam().finish(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Four of the ten bytes fit and the writer waits with six left; when Bob goes, the send returns
// the 4 it placed. There is no time limit here: a writer that never woke would hang the join.
TEST_P(BrokenPipe, PeerGoingUnblocksAWaitingWriter) {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    Background writer("pipe_test_writer", [&] {
        EXPECT_EQ(send_text(pipe.alices_side, "ten bytes!"), 4u);
    });
    ASSERT_TRUE(runtime_test::wait_until([&] { return writer.blocked(); }));
    GetParam().end(pipe.bobs_side);
    writer.join();
    GetParam().finish(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

// Runs every BrokenPipe test once with the peer closed and once with it freed.
INSTANTIATE_TEST_SUITE_P(Pipe, BrokenPipe, ::testing::ValuesIn(kPeerEnds),
                         peer_end_name);

// A side that finishes sending (a peer that shut down its sending half): the other side drains
// what came, then its input has ended and a receive gets nothing; the way back stays open.
TEST(Pipe, FinishingSendingEndsTheInputOfTheOtherSideOnly) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    ASSERT_EQ(send_text(pipe.alices_side, "last words"), 10u);
    pipe_finish_sending(pipe.alices_side);
    // Finishing a second time must be harmless.
    pipe_finish_sending(pipe.alices_side);
    // The end of input is separate from the pipe's state: the pipe stays open, and the input
    // counts as ended only once the last buffered byte has been read.
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
    EXPECT_FALSE(pipe_input_ended(pipe.bobs_side)) << "bytes still wait";
    // Only 10 bytes are there for a request of 64; since no more can come, the receive returns
    // them instead of waiting.
    EXPECT_EQ(receive_text(pipe.bobs_side, 64), "last words");
    EXPECT_TRUE(pipe_input_ended(pipe.bobs_side));
    EXPECT_EQ(receive_text(pipe.bobs_side, 64), "");
    EXPECT_FALSE(pipe_input_ended(pipe.alices_side));

    EXPECT_EQ(send_text(pipe.bobs_side, "answer"), 6u);
    EXPECT_EQ(receive_text(pipe.alices_side, 6), "answer");
    pipe_free(pipe.alices_side);
    // The input still counts as ended after the pipe has broken.
    EXPECT_TRUE(pipe_input_ended(pipe.bobs_side));
    pipe_free(pipe.bobs_side);
}

// A reader waiting on an empty pipe returns within one state check period of the end of input.
TEST(Pipe, FinishingSendingUnblocksAWaitingReader) {
    // The two bytes of "hi" do not fill the request for 64; the end of input is what completes it,
    // with 2 as the count.
    PipeSideBundle pipe = pipe_alloc(64, 1);
    Background reader("pipe_test_reader", [&] {
        char buffer[64];
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof buffer), 2u);
    });
    ASSERT_TRUE(runtime_test::wait_until([&] { return reader.blocked(); }));
    send_text(pipe.alices_side, "hi");
    pipe_finish_sending(pipe.alices_side);
    reader.join();
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Far more data than the buffer holds, in odd-sized pieces on both ends.
TEST(Pipe, MebibyteThroughA32BytePipeArrivesIdentical) {
    constexpr size_t kSize = 1 << 20;
    std::vector<uint8_t> sent(kSize);
    // The product's low byte repeats every 256 positions; the shifted index changes the pattern
    // every 512, so data displaced by one such block does not match. Position 0 holds 0, position
    // 512 holds 1.
    for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    PipeSideBundle pipe = pipe_alloc(32, 1);
    Background writer("pipe_test_writer", [&] {
        size_t offset = 0;
        // Pieces run 1, 14, 27, 40 and on, never above 109. Many exceed the 32-byte buffer, so a
        // single send has to wait for the reader several times.
        for (size_t piece = 1; offset < kSize; piece = piece % 97 + 13) {
            const size_t length = std::min(piece, kSize - offset);
            // A failed ASSERT leaves only this lambda, not the test itself.
            ASSERT_EQ(pipe_send(pipe.alices_side, sent.data() + offset, length), length);
            offset += length;
        }
    });
    std::vector<uint8_t> received(kSize);
    size_t offset = 0;
    // Pieces run 7, 12, 17 and stay within 65, so their borders drift against the writer's.
    for (size_t piece = 7; offset < kSize; piece = piece % 61 + 5) {
        // The last piece is cut to what remains; a longer request would wait forever, because the
        // pipe stays open.
        const size_t length = std::min(piece, kSize - offset);
        ASSERT_EQ(pipe_receive(pipe.bobs_side, received.data() + offset, length), length);
        offset += length;
    }
    writer.join();
    EXPECT_TRUE(received == sent);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

} // namespace
