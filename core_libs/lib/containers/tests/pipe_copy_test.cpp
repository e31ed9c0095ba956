// Copying and discarding a stream up to a terminator: what is forwarded, what is left in the
// source, and a source that breaks before the terminator came.

#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pipe_test::kPeerEnds;
using pipe_test::peer_end_name;
using pipe_test::PeerEnd;
using pipe_test::receive_text;
using pipe_test::send_text;

// `expected` is what must be forwarded; what must stay in the source follows from the other
// fields, see rest().
struct CopyCase {
    const char* input;
    const char* terminator;
    const char* expected;
};

// GoogleTest finds this overload by the argument's type and uses it to show the case in its
// output.
void PrintTo(const CopyCase& copy_case, std::ostream* out) {
    *out << '"' << copy_case.input << "\" until \"" << copy_case.terminator << '"';
}

// Terminators that overlap themselves, so that a failed partial match must hand back part of
// what it held.
const CopyCase kCopyCases[] = {
    {"property  : value\r\n>: ", "\r\n>: ", "property  : value"},
    {"abcabcabc", "cab", "ab"},
    {"aaaabc", "abc", "aaa"},
    {"aababcabcd", "abcd", "aababc"},
    {"aaab", "aab", "a"},
    {"aaacaab", "aab", "aaac"},
    {"abababab", "abab", ""},
    {"abcababab", "abab", "abc"},
};

class PipeCopyUntil : public ::testing::TestWithParam<CopyCase> {
protected:
    // A source pipe that holds exactly the input, its writing side left open.
    void SetUp() override {
        // The buffer is as large as the input because the test sends before anyone receives, on
        // one thread: with less room, the send would wait for ever on a pipe that stays open.
        const std::string input = GetParam().input;
        source_ = pipe_alloc(input.size(), 1);
        ASSERT_EQ(send_text(source_.alices_side, input), input.size());
    }
    void TearDown() override {
        pipe_free(source_.alices_side);
        pipe_free(source_.bobs_side);
    }
    // The input after the forwarded text and the terminator. For "abcabcabc" until "cab" that
    // skips 2 + 3 bytes and leaves "cabc"; when the terminator ends the input, the offset equals
    // the size and the result is empty.
    std::string rest() const {
        const std::string input = GetParam().input;
        return input.substr(std::string(GetParam().expected).size() +
                            std::string(GetParam().terminator).size());
    }

    PipeSideBundle source_{};
};

TEST_P(PipeCopyUntil, ForwardsWhatPrecedesTheTerminator) {
    // Nothing reads the destination until the copy has returned, so its 64 bytes must hold the
    // whole forwarded text; the longest here is 17.
    PipeSideBundle dest = pipe_alloc(64, 1);
    // For "aaab" until "aab", the third 'a' cannot extend the held "aa", so the first 'a' is
    // forwarded and the match goes on with "aa" until 'b' completes it.
    EXPECT_TRUE(pipe_copy_until(source_.bobs_side, dest.alices_side, GetParam().terminator));
    EXPECT_EQ(receive_text(dest.bobs_side, pipe_bytes_available(dest.bobs_side)), GetParam().expected);
    EXPECT_EQ(receive_text(source_.bobs_side, pipe_bytes_available(source_.bobs_side)), rest());
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

TEST_P(PipeCopyUntil, DropsWhatPrecedesTheTerminatorWithoutDestination) {
    EXPECT_TRUE(pipe_copy_until(source_.bobs_side, nullptr, GetParam().terminator));
    EXPECT_EQ(receive_text(source_.bobs_side, pipe_bytes_available(source_.bobs_side)), rest());
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeCopyUntil, ::testing::ValuesIn(kCopyCases));

// Runs with each way a peer can end from kPeerEnds. The end comes before the read, so the reader
// meets an ended input instead of waiting for more.
class PipeCopyFromEndedSource : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(PipeCopyFromEndedSource, FailsWithoutTheTerminator) {
    PipeSideBundle source = pipe_alloc(64, 1);
    PipeSideBundle dest = pipe_alloc(64, 1);
    // 15 bytes that match nothing, then 3 that begin "MISSING" and are still held by the matcher
    // when the input ends.
    ASSERT_EQ(send_text(source.alices_side, "eighteen bytes MIS"), 18u);
    GetParam().end(source.alices_side);
    EXPECT_FALSE(pipe_copy_until(source.bobs_side, dest.alices_side, "MISSING"));
    EXPECT_EQ(receive_text(dest.bobs_side, pipe_bytes_available(dest.bobs_side)), "eighteen bytes ")
        << "what preceded a partial match is forwarded, the partial match is lost";
    // Alice's side is handed to the parameter here, and only the other three sides are freed
    // directly.
    GetParam().finish(source.alices_side);
    pipe_free(source.bobs_side);
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

TEST_P(PipeCopyFromEndedSource, DiscardFindsNothing) {
    PipeSideBundle source = pipe_alloc(64, 1);
    ASSERT_EQ(send_text(source.alices_side, "no end in sight"), 15u);
    GetParam().end(source.alices_side);
    const char* const terminators[] = {"\r\n", "> "};
    const PipeDiscardUntilResult result = pipe_discard_until_either(source.bobs_side, terminators, 2);
    EXPECT_FALSE(result.success);
    // 0 is also a valid index, so only `success` tells a failure from a match of the first
    // terminator.
    EXPECT_EQ(result.found_idx, 0u);
    GetParam().finish(source.alices_side);
    pipe_free(source.bobs_side);
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeCopyFromEndedSource, ::testing::ValuesIn(kPeerEnds),
                         peer_end_name);

// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct DiscardCase {
    const char* name;
    const char* input;
    std::vector<const char*> terminators;
    size_t found;
    const char* rest;
};

void PrintTo(const DiscardCase& discard_case, std::ostream* out) {
    *out << discard_case.name;
}

// In the first case "login: " completes at byte 7, before "password: " has begun, so index 1 wins.
// In the second, 'b' completes both texts and the lower index is taken. In the last, index 1 is
// the first empty text and all of "abc" stays unread.
const DiscardCase kDiscardCases[] = {
    {"FirstToEndWins", "login: password: ", {"password: ", "login: "}, 1, "password: "},
    {"LowestIndexWinsOnTheSameByte", "xab-", {"ab", "b"}, 0, "-"},
    {"OverlappingPartialMatch", "aaab!", {"aab"}, 0, "!"},
    {"EmptyTerminatorMatchesWithoutReading", "abc", {"zz", "", ""}, 1, "abc"},
};

class PipeDiscardUntil : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(PipeDiscardUntil, StopsRightAfterTheFirstTerminator) {
    PipeSideBundle source = pipe_alloc(64, 1);
    // Each input is shorter than the 64 bytes of room, so the send needs no reader.
    ASSERT_GT(send_text(source.alices_side, GetParam().input), 0u);
    const PipeDiscardUntilResult result = pipe_discard_until_either(
        source.bobs_side, GetParam().terminators.data(), GetParam().terminators.size());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.found_idx, GetParam().found);
    EXPECT_EQ(receive_text(source.bobs_side, pipe_bytes_available(source.bobs_side)), GetParam().rest);
    pipe_free(source.alices_side);
    pipe_free(source.bobs_side);
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeDiscardUntil, ::testing::ValuesIn(kDiscardCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
