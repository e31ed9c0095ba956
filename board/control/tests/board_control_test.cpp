#include "board_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Counter {
    int calls = 0;
};

bool echo_level(const cJSON* request, cJSON* reply, void* context) {
    static_cast<Counter*>(context)->calls++;
    long long level = 0;
    if (!board_control_get_int(request, "level", &level)) {
        return board_control_fail(reply, "level must be an integer");
    }
    cJSON_AddNumberToObject(reply, "level", static_cast<double>(level));
    return true;
}

class BoardControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        control_ = board_control_alloc();
        const BoardControlCommand echo{"echo", "level=N", "answers with its level", echo_level, &counter_};
        ASSERT_TRUE(board_control_add_command(control_, &echo));
    }
    void TearDown() override { board_control_free(control_); }

    std::string ask(const std::string& line) {
        char* reply = board_control_handle_line(control_, line.data(), line.size());
        std::string text(reply);
        std::free(reply);
        return text;
    }

    BoardControl* control_ = nullptr;
    Counter counter_;
};

TEST_F(BoardControlTest, AnswersEveryLineWithOneObject) {
    struct Row {
        const char* request;
        const char* reply;
    } rows[] = {
        {R"({"cmd":"echo","level":3})", R"({"ok":true,"level":3})"},
        {R"({"cmd":"echo","level":"-7"})", R"({"ok":true,"level":-7})"},
        {R"({"level":1,"cmd":"echo"})", R"({"ok":true,"level":1})"},
        {R"({"cmd":"echo","level":1.5})", R"({"ok":false,"error":"level must be an integer"})"},
        {R"({"cmd":"echo","level":"1x"})", R"({"ok":false,"error":"level must be an integer"})"},
        {R"({"cmd":"echo"})", R"({"ok":false,"error":"level must be an integer"})"},
        {R"({"cmd":"nope"})", R"x({"ok":false,"error":"unknown command \"nope\" (\"help\" lists them)"})x"},
        {R"({"cmd":7})", R"({"ok":false,"error":"missing \"cmd\""})"},
        {R"({})", R"({"ok":false,"error":"missing \"cmd\""})"},
        {R"(["cmd","echo"])", R"({"ok":false,"error":"invalid JSON: one object per line is expected"})"},
        {R"({"cmd":"echo",)", R"({"ok":false,"error":"invalid JSON: one object per line is expected"})"},
        {"", R"({"ok":false,"error":"invalid JSON: one object per line is expected"})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ask(row.request), row.reply) << row.request;
    }
    EXPECT_EQ(counter_.calls, 6);
}

TEST_F(BoardControlTest, HelpListsEveryRowInOrder) {
    EXPECT_EQ(ask(R"({"cmd":"help"})"),
              R"({"ok":true,"commands":[{"cmd":"help","usage":"","help":"lists the commands"},)"
              R"({"cmd":"echo","usage":"level=N","help":"answers with its level"}]})");
}

TEST_F(BoardControlTest, RefusesDuplicateAndIncompleteRows) {
    const BoardControlCommand again{"echo", "", "", echo_level, nullptr};
    EXPECT_FALSE(board_control_add_command(control_, &again));
    const BoardControlCommand nameless{nullptr, "", "", echo_level, nullptr};
    EXPECT_FALSE(board_control_add_command(control_, &nameless));
    const BoardControlCommand no_handler{"x", "", "", nullptr, nullptr};
    EXPECT_FALSE(board_control_add_command(control_, &no_handler));
    EXPECT_FALSE(board_control_add_command(control_, nullptr));
}

TEST_F(BoardControlTest, LineLengthIsTakenFromTheCallerNotATerminator) {
    const char buffer[] = R"({"cmd":"echo","level":2}{"garbage")";
    char* reply = board_control_handle_line(control_, buffer, std::strlen(R"({"cmd":"echo","level":2})"));
    EXPECT_STREQ(reply, R"({"ok":true,"level":2})");
    std::free(reply);
}

} // namespace
