/*
 * Tests request handling without a socket: a line goes in through board_control_handle_line and
 * the reply text is compared byte for byte. Two sample handlers read their arguments and count
 * their calls, which separates requests refused before the handler from those refused by it. The
 * last test calls board_control_capture on a real folder to see which file names it accepts and
 * what it leaves on disk.
 */
#include "board_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Counter {
    int calls = 0;
};

// Takes "level" as a number or as a name, as the pin command does, and an optional "note".
bool echo_level_or_name(const cJSON* request, cJSON* reply, void* context) {
    static_cast<Counter*>(context)->calls++;
    long long level = 0;
    const char* name = nullptr;
    // The failed integer read is not held against the request when the string read of the same key
    // succeeds: a level of "high" still ends in ok.
    if (!board_control_get_int(request, "level", &level) && (name = board_control_get_string(request, "level")) == nullptr) {
        return board_control_fail(reply, "level must be a number or a name");
    }
    // Read but not checked: a note of the wrong type, such as 5, must be refused by
    // board_control_handle_line although this handler returns true.
    board_control_get_string(request, "note");
    return true;
}

bool echo_level(const cJSON* request, cJSON* reply, void* context) {
    // Counted before the argument is read, so a call that ends in a refusal counts too.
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
        const BoardControlCommand either{"either", "level=N|name [note=text]", "", echo_level_or_name, &counter_};
        ASSERT_TRUE(board_control_add_command(control_, &either));
    }
    void TearDown() override { board_control_free(control_); }

    std::string ask(const std::string& line) {
        // The reply is a heap string that the caller owns and releases with free. The length
        // travels with the text, so an empty line arrives as size 0.
        char* reply = board_control_handle_line(control_, line.data(), line.size());
        std::string text(reply);
        std::free(reply);
        return text;
    }

    BoardControl* control_ = nullptr;
    Counter counter_;
};

TEST_F(BoardControlTest, AnswersEveryLineWithOneObject) {
    // The row for "nope" needs the raw string delimiter x, because its text holds a closing
    // parenthesis followed by a quote, which would end a plain raw string.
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
    // The first six rows reach the handler: three succeed and three fail on the level (1.5, "1x",
    // absent). The other six are refused before a handler runs.
    EXPECT_EQ(counter_.calls, 6);
}

// A request the handler answered is still refused when an argument it read had the wrong type, or
// when the line holds more than the object: a script's typo must not pass as done.
TEST_F(BoardControlTest, RefusesArgumentsOfTheWrongTypeAndTextAfterTheObject) {
    // Twenty nines exceed the long long maximum of about 9.2e18 and must fail rather than be
    // clamped. Blanks and tabs after the object are accepted, other text is not.
    struct Row {
        const char* request;
        const char* reply;
    } rows[] = {
        {R"({"cmd":"either","level":3})", R"({"ok":true})"},
        {R"({"cmd":"either","level":"high","note":"x"})", R"({"ok":true})"},
        {R"({"cmd":"either","level":1,"note":5})", R"({"ok":false,"error":"\"note\" must be a string"})"},
        {R"({"cmd":"either","level":1,"note":null})", R"({"ok":false,"error":"\"note\" must be a string"})"},
        {R"({"cmd":"echo","level":"99999999999999999999"})", R"({"ok":false,"error":"level must be an integer"})"},
        {R"({"cmd":"echo","level":1} {"cmd":"echo"})", R"({"ok":false,"error":"invalid JSON: one object per line is expected"})"},
        {R"({"cmd":"echo","level":1}x)", R"({"ok":false,"error":"invalid JSON: one object per line is expected"})"},
        {"{\"cmd\":\"echo\",\"level\":1} \t", R"({"ok":true,"level":1})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ask(row.request), row.reply) << row.request;
    }
}

TEST_F(BoardControlTest, HelpListsEveryRowInOrder) {
    // The control supplies the help row itself, ahead of the two added in SetUp. An empty usage or
    // help text is listed as an empty string, not left out.
    EXPECT_EQ(ask(R"({"cmd":"help"})"),
              R"({"ok":true,"commands":[{"cmd":"help","usage":"","help":"lists the commands"},)"
              R"({"cmd":"echo","usage":"level=N","help":"answers with its level"},)"
              R"({"cmd":"either","usage":"level=N|name [note=text]","help":""}]})");
}

TEST_F(BoardControlTest, RefusesDuplicateAndIncompleteRows) {
    // The name alone makes a duplicate: usage and help differ from the first echo row here.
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
    // Passes 24, the length of the object alone. Reading on to the terminator would meet a second
    // brace and refuse the line as text after the object.
    char* reply = board_control_handle_line(control_, buffer, std::strlen(R"({"cmd":"echo","level":2})"));
    EXPECT_STREQ(reply, R"({"ok":true,"level":2})");
    std::free(reply);
}

// The board keeps its state files in the folder its captures go to.
TEST(BoardControlCapture, NeverReplacesTheBoardsFilesNorWritesThroughALink) {
    char folder[] = "/tmp/board_capture_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::ofstream(dir + "/backup_ram.bin") << "state";
    std::ofstream(dir + "/outside.bin") << "kept";
    ASSERT_EQ(symlink((dir + "/outside.bin").c_str(), (dir + "/linked.png").c_str()), 0);
    const auto write = [](const char* path, void*) {
        std::ofstream(path) << "picture";
        return true;
    };
    char path[256] = {};
    const auto capture = [&](const char* name) {
        cJSON* reply = cJSON_CreateObject();
        cJSON_AddTrueToObject(reply, "ok");
        // shot.png is the name used when none is requested, .png is the ending a requested name
        // must have, and path receives the full name of the file.
        const bool ok = board_control_capture(reply, dir.c_str(), name, "shot.png", ".png", write, nullptr, path, sizeof path);
        cJSON_Delete(reply);
        return ok;
    };
    // These fail for a different ending, for a slash that would lead out of the folder or into
    // another, or for having nothing before the ending. The empty name is refused too, unlike the
    // null one below, which selects shot.png.
    for (const char* refused : {"backup_ram.bin", "otp.bin", "control.sock", "../x.png", "card/x.png", ".png", "", "png"}) {
        EXPECT_FALSE(capture(refused)) << refused;
    }
    EXPECT_EQ(read(dir + "/backup_ram.bin"), "state");

    EXPECT_TRUE(capture(nullptr));
    EXPECT_EQ(std::string(path), dir + "/shot.png");
    // The ending is matched without regard to case.
    EXPECT_TRUE(capture("Linked.PNG"));
    EXPECT_TRUE(capture("linked.png"));
    EXPECT_EQ(read(dir + "/outside.bin"), "kept");
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and report a regular file even if
    // linked.png were still a link.
    ASSERT_EQ(lstat((dir + "/linked.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read(dir + "/linked.png"), "picture");
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
