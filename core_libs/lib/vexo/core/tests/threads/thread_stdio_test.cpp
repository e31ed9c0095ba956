// A thread's standard output reaches its sink in whole lines; its input serves unread bytes
// before the callback.

#include "runtime_fixture.h"

#include <core/log.h>
#include <core/string.h>
#include <core/thread.h>
#include <core/thread_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::run_in_thread;

// Adds one vector element per call, so the tests can compare where one write to the sink ends and
// the next begins, not only the bytes.
void collect(const char* data, size_t size, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

struct StdoutCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> sink_after_writes;
    // Empty when the writes end on a newline; the flush is then expected to add no element.
    std::string left_buffered; // reaches the sink on flush
};

// In the fourth case "x" waits, then "y\nz\nw" arrives: the buffered "x" leaves together with
// "y\n" as "xy\n", "z\n" follows as a write of its own, and "w" stays until the flush. In the
// third case nothing is buffered, so both lines pass in a single write.
const StdoutCase kStdoutCases[] = {
    {"LineInTwoWritesLeavesAsOne", {"abc", "def\n"}, {"abcdef\n"}, ""},
    {"TailWaitsForItsNewline", {"a\nb"}, {"a\n"}, "b"},
    {"WholeLinesGoStraightThrough", {"one\ntwo\n"}, {"one\ntwo\n"}, ""},
    {"BufferedLineCompletedThenRestPassed", {"x", "y\nz\nw"}, {"xy\n", "z\n"}, "w"},
    {"NoNewlineAtAll", {"ab", "cd"}, {}, "abcd"},
    {"LoneNewlineEndsTheBufferedLine", {"ab", "\n"}, {"ab\n"}, ""},
};

class ThreadStdout : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(ThreadStdout, SinkReceivesWholeLines) {
    const StdoutCase& test_case = GetParam();
    std::vector<std::string> sink;
    // Output callback, write and flush act on the calling thread, so they have to run inside the
    // body of the thread under test.
    run_in_thread([&] {
        vexo_thread_set_stdout_callback(collect, &sink);
        for (const std::string& text : test_case.writes) {
            EXPECT_EQ(vexo_thread_stdout_write(text.data(), text.size()), text.size());
        }
        // Compared before the flush, since afterwards a tail that left too early could not be told
        // from one that was held back.
        EXPECT_EQ(sink, test_case.sink_after_writes);
        EXPECT_EQ(vexo_thread_stdout_flush(), 0);
        std::vector<std::string> expected = test_case.sink_after_writes;
        if (!test_case.left_buffered.empty()) expected.push_back(test_case.left_buffered);
        EXPECT_EQ(sink, expected);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadStdout, ::testing::ValuesIn(kStdoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both vectors live outside the body because the last flush comes after the body has returned and
// still writes to the second one.
TEST(ThreadStdoutSink, ChangingTheSinkOrEndingTheThreadFlushesFirst) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    run_in_thread([&] {
        vexo_thread_set_stdout_callback(collect, &first);
        vexo_thread_stdout_write("to first", 8);
        vexo_thread_set_stdout_callback(collect, &second);
        // Nothing is buffered for the second sink yet, so this flush adds no element there; the
        // size of 5 is ignored.
        EXPECT_EQ(vexo_thread_stdout_write(nullptr, 5), 0u) << "NULL data flushes";
        vexo_thread_stdout_write("tail", 4);
        return 0;
    });
    EXPECT_EQ(first, std::vector<std::string>{"to first"});
    EXPECT_EQ(second, std::vector<std::string>{"tail"}) << "the ending thread flushed its line";
}

// Adapts the byte type of a log handler to collect; the context passes through unchanged.
void collect_log(const uint8_t* data, size_t size, void* context) {
    collect(reinterpret_cast<const char*>(data), size, context);
}

TEST(ThreadStdoutSink, WithoutACallbackLinesGoRawToTheLogHandlers) {
    std::vector<std::string> log;
    ASSERT_TRUE(vexo_log_add_handler({collect_log, &log}));
    run_in_thread([] {
        vexo_thread_stdout_write("plain ", 6);
        vexo_thread_stdout_write("line\n", 5);
        return 0;
    });
    // The handler holds a pointer to the local vector, so it has to be removed before the test
    // returns, with the same callback and context it was added with.
    EXPECT_TRUE(vexo_log_remove_handler({collect_log, &log}));
    EXPECT_EQ(log, std::vector<std::string>{"plain line\n"});
}

// Reports the timeout it was given through the context and supplies at most two bytes, so a
// request for one byte gets just "c".
size_t read_cd(char* buffer, size_t size, VexoWait timeout, void* context) {
    *static_cast<VexoWait*>(context) = timeout;
    const size_t count = size < 2 ? size : 2;
    std::memcpy(buffer, "cd", count);
    return count;
}

TEST(ThreadStdin, UnreadBytesComeBeforeTheCallback) {
    run_in_thread([] {
        char buffer[8] = {};
        EXPECT_EQ(vexo_thread_stdin_read(buffer, sizeof(buffer), 0), 0u) << "no input at all";

        VexoWait timeout_seen = 0;
        vexo_thread_set_stdin_callback(read_cd, &timeout_seen);
        vexo_string_set_str(vexo_thread_get_current()->input.unread_buffer, "ab");
        // Three bytes are wanted and "ab" is unread, so one byte is left to ask of the callback,
        // which yields "c". The timeout of 25 must reach it unchanged.
        EXPECT_EQ(vexo_thread_stdin_read(buffer, 3, 25), 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        EXPECT_EQ(timeout_seen, 25u);
        EXPECT_TRUE(vexo_string_empty(vexo_thread_get_current()->input.unread_buffer));
        return 0;
    });
}

} // namespace
