// The shell over a pipe, driven byte by byte as a terminal would: greeting and prompt, line
// editing, history, completion, running commands in their threads, Ctrl+C, exclusive commands,
// notifications and the ways a shell ends.

#include "cli_test_support.h"

#include "runtime_fixture.h"

#include <cli.h>
#include <cli_shell.h>

#include <core/kernel.h>
#include <core/string.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

using cli_test::in_thread;
using cli_test::Terminal;

const std::string kPrompt = "\r\n>: ";
const std::string kUp = "\033[A";
const std::string kLeft = "\033[D";
const std::string kCtrlLeft = "\033[1;5D";
const std::string kShiftRight = "\033[1;2C";

// Prints its arguments in brackets and the name of the thread it runs in.
void show_command(PipeSide*, VexoString* args, void*) {
    std::printf("[%s] in %s", vexo_string_get_cstr(args), vexo_thread_get_name(vexo_thread_get_current_id()));
}

// Runs until Ctrl+C or a broken pipe.
std::atomic<int> g_spinning{0};
void spin_command(PipeSide* pipe, VexoString*, void*) {
    g_spinning++;
    std::printf("spinning\r\n");
    std::fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(5);
    std::printf("stopped");
    g_spinning--;
}

void usage_command(PipeSide*, VexoString* args, void*) {
    cli_print_usage("storage", "U", vexo_string_empty(args) ? nullptr : vexo_string_get_cstr(args));
    std::printf("|");
}

class CliShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::ensure_loader_stand_in();
        in_thread([&] {
            registry_ = cli_registry_alloc();
            cli_registry_add_command(registry_, "show", CliCommandFlagDefault, show_command, nullptr);
            cli_registry_add_command(registry_, "spin", CliCommandFlagDefault, spin_command, nullptr);
            cli_registry_add_command(registry_, "usage", CliCommandFlagDefault, usage_command, nullptr);
        });
    }
    void TearDown() override {
        in_thread([&] { cli_registry_free(registry_); });
    }
    void add(const char* name, CliCommandFlag flags, CliCommandExecuteCallback callback) {
        in_thread([&] { cli_registry_add_command(registry_, name, flags, callback, nullptr); });
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(CliShellTest, GreetingPromptAndCommands) {
    Terminal terminal(registry_, "kb");
    ASSERT_TRUE(terminal.expect("MOTD\r\nkb>: "));

    const struct {
        const char* typed;
        std::string printed;
    } cases[] = {
        {"show a  b \r", "show a  b \r\n[a  b] in show\r\nkb>: "},
        {"  show\r", "  show\r\n[] in show\r\nkb>: "},
        {"nope x\r", "\033[31mcould not find command `nope`, try `help`\033[0m\r\nkb>: "},
        {"usage\r", "usage: storage U|"},
        {"usage -z\r", "storage: illegal option -- -z\r\nusage: storage U|"},
        {"\r", "\r\nkb>: "},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        terminal.type(c.typed);
        EXPECT_TRUE(terminal.expect(c.printed)) << terminal.unread();
    }
}

TEST_F(CliShellTest, HelpListsRegistryThenBuiltIns) {
    Terminal terminal(registry_);
    terminal.type("help\r");
    const std::string expected = std::string("Available commands:\r\n\033[32m") + "show" + std::string(26, ' ') +
                                 "spin" + std::string(26, ' ') + "usage" + std::string(25, ' ') + "\r\n" + "?" +
                                 std::string(29, ' ') + "exit" + std::string(26, ' ') + "help" +
                                 std::string(26, ' ') + "\r\n\033[0m\r\nFind out more: README.md#the-command-line";
    EXPECT_TRUE(terminal.expect(expected)) << terminal.unread();
    terminal.type("?\r");
    EXPECT_TRUE(terminal.expect("Available commands:")) << terminal.unread();
}

TEST_F(CliShellTest, LineEditing) {
    Terminal terminal(registry_);
    const struct {
        const char* name;
        std::string typed;
        std::string printed;
    } cases[] = {
        {"insert in the middle", "show abc" + kLeft + kLeft + "X\r", "[aXbc]"},
        {"shift is ignored", "show ab" + kLeft + kLeft + kShiftRight + "\x7f\r", "[b]"},
        {"backspace", "show abc\b\b\r", "[a]"},
        {"ctrl+w deletes a word", "show abc def\x17\r", "[abc]"},
        {"ctrl+left stops at the line start", "show" + kCtrlLeft + kCtrlLeft + "X\r", "could not find command `Xshow`"},
        {"ctrl+c drops the line", "show abc\x03", "^C\r\n>: "},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.type(c.typed);
        EXPECT_TRUE(terminal.expect(c.printed)) << terminal.unread();
    }

    // ESC, then a pause longer than the parser's 10 ms: a lone Esc, which the line ignores;
    // "[D" after it is text, not Left.
    terminal.type("show ab\033");
    ASSERT_TRUE(terminal.expect("show ab"));
    in_thread([] { vexo_delay_ms(50); });
    terminal.type("[D\r");
    EXPECT_TRUE(terminal.expect("[ab[D]")) << terminal.unread();

    // Backspace at the start of the line rings the bell and changes nothing.
    terminal.type("\x7f");
    EXPECT_TRUE(terminal.expect("\x07"));
    terminal.type("show q\r");
    EXPECT_TRUE(terminal.expect("[q]"));
}

// What a terminal sends, byte by byte, and the line the command then gets: text of any alphabet
// passes whole, keys come only from complete escape sequences, and sequences the editor has no
// use for leave no trace in the line.
TEST_F(CliShellTest, InputBytesAndTheResultingLine) {
    Terminal terminal(registry_);
    const std::string kRight = "\033[C";
    const std::string kDelete = "\033[3~";
    const struct {
        const char* name;
        std::string typed;
        std::string line;
    } cases[] = {
        {"utf-8 letters", "caf\xc4\x83 \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "caf\xc4\x83 \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"0x81 to 0x86 inside text", "x\x81\x82\x83\x84\x85\x86y", "xy"},
        {"a character is one column for the cursor", "\xc3\xa9t\xc3\xa9" + kLeft + "X", "\xc3\xa9tX\xc3\xa9"},
        {"backspace deletes a whole character", "a\xe2\x82\xac\x7f" "b", "ab"},
        {"delete removes the character under the cursor", "abc" + kLeft + kLeft + kDelete, "ac"},
        {"delete of a whole character", "a\xc3\xa9z" + kLeft + kLeft + kDelete, "az"},
        {"delete at the end changes nothing", "ab" + kDelete, "ab"},
        {"page up and down", "a\033[5~b\033[6~", "ab"},
        {"application mode arrows", "ab\033OD\033ODX\033OCY", "XaYb"},
        {"unknown sequences", "a\033[15~\033[?25h\033[1;5Z\033[3;5~b", "ab"},
        {"ctrl+left stops at a character, not inside it", "a \xc3\xa9\xc3\xa9" + kCtrlLeft + "X" + kRight + "Y", "a X\xc3\xa9Y\xc3\xa9"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.type("show " + c.typed + "\r");
        EXPECT_TRUE(terminal.expect("[" + c.line + "] in show")) << terminal.unread();
    }
}

// The editor keeps a bounded line: what comes beyond it rings the bell and is dropped, the line
// before it runs, and the shell goes on.
TEST_F(CliShellTest, ALineBeyondTheLimitIsCutWithTheBell) {
    Terminal terminal(registry_);
    constexpr size_t kLimit = 4096;
    const std::string start = "show ";
    const std::string filled = std::string(kLimit - start.size() - 1, 'a');
    // One byte left: a two-byte character does not fit whole and rings; a letter still fits.
    terminal.type(start + filled + "\xc3\xa9" + "b" + std::string(100, 'c') + "\r");
    EXPECT_TRUE(terminal.expect("a\x07" "b" + std::string(100, '\x07') + "\r\n")) << terminal.unread().substr(0, 100);
    EXPECT_TRUE(terminal.expect("[" + filled + "b] in show"));
    terminal.type("show after\r");
    EXPECT_TRUE(terminal.expect("[after]"));
}

TEST_F(CliShellTest, HistoryKeepsOneEntryPerCommandAndNineCommands) {
    Terminal terminal(registry_);
    // Duplicates: "show 1", "show 2", "show 1" leave two entries, newest first.
    for(const char* line : {"show 1\r", "show 2\r", "show 1\r"}) {
        terminal.type(line);
        ASSERT_TRUE(terminal.expect(kPrompt));
    }
    terminal.type(kUp + kUp + kUp + "\r");
    EXPECT_TRUE(terminal.expect("[2]")) << terminal.unread();

    // Twelve different commands: Up reaches the ninth newest and stops there.
    for(int i = 1; i <= 12; i++) {
        terminal.type("show c" + std::to_string(i) + "\r");
        ASSERT_TRUE(terminal.expect("[c" + std::to_string(i) + "]"));
    }
    std::string ups;
    for(int i = 0; i < 12; i++) ups += kUp;
    terminal.type(ups + "\r");
    EXPECT_TRUE(terminal.expect("[c4]")) << terminal.unread();

    // Editing an older entry leaves it in the history as it was.
    terminal.type(kUp + kUp + "x\r");
    EXPECT_TRUE(terminal.expect("[c12x]")) << terminal.unread();
    terminal.type(kUp + kUp + "\r");
    EXPECT_TRUE(terminal.expect("[c4] in show")) << terminal.unread();
}

TEST_F(CliShellTest, Completion) {
    Terminal terminal(registry_);
    // One match is inserted at once.
    terminal.type("he\t\r");
    EXPECT_TRUE(terminal.expect("Available commands:")) << terminal.unread();

    // Two matches are listed; Tab moves on, Enter takes the selection.
    add("hello", CliCommandFlagDefault, show_command);
    terminal.type("he\t");
    const std::string list = "\n\r\033[7mhello" + std::string(25, ' ') + "\033[0mhelp" + std::string(26, ' ') + "\r\n";
    EXPECT_TRUE(terminal.expect(list)) << terminal.unread();
    terminal.type("\t\r\r");
    EXPECT_TRUE(terminal.expect("Available commands:")) << terminal.unread();

    terminal.type("zz\t");
    EXPECT_TRUE(terminal.expect("\033[31mno completions\033[0m")) << terminal.unread();
    terminal.type("\033\033\x03");
    EXPECT_TRUE(terminal.expect("^C")) << terminal.unread();

    // Only the first word is completed.
    terminal.type("show he\t\r");
    EXPECT_TRUE(terminal.expect("[he]")) << terminal.unread();
}

TEST_F(CliShellTest, CtrlCStopsARunningCommand) {
    Terminal terminal(registry_);
    terminal.type("spin\r");
    ASSERT_TRUE(terminal.expect("spinning\r\n"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.expect("stopped" + kPrompt)) << terminal.unread();
    terminal.type("show after\r");
    EXPECT_TRUE(terminal.expect("[after]"));
}

TEST_F(CliShellTest, ExclusiveCommandRunsOnceAcrossShells) {
    add("hold", CliCommandFlagExclusive, spin_command);
    Terminal first(registry_);
    Terminal second(registry_);
    first.type("hold\r");
    ASSERT_TRUE(first.expect("spinning"));
    second.type("hold\r");
    EXPECT_TRUE(second.expect(
        "\033[31mcommand `hold` can only be run once, try closing other instances of the CLI shell\033[0m"))
        << second.unread();

    // Replaced while the first instance runs: the new command runs beside it, and the old
    // instance still ends cleanly.
    add("hold", CliCommandFlagExclusive, spin_command);
    second.type("hold\r");
    EXPECT_TRUE(second.expect("spinning")) << second.unread();
    // The prompt comes once the command has given its single run back.
    first.type("\x03");
    EXPECT_TRUE(first.expect("stopped" + kPrompt));
    second.type("\x03");
    EXPECT_TRUE(second.expect("stopped" + kPrompt));
    first.type("hold\r");
    EXPECT_TRUE(first.expect("spinning"));
    first.type("\x03");
    EXPECT_TRUE(first.expect("stopped"));
}

TEST_F(CliShellTest, NotificationPrintsAboveTheEditedLine) {
    Terminal terminal(registry_, "kb");
    terminal.type("sh");
    ASSERT_TRUE(terminal.expect("kb>: sh"));
    in_thread([&] {
        VexoString* text = vexo_string_alloc_set_str("one\r\ntwo");
        cli_shell_notification_print(terminal.shell(), text);
        vexo_string_free(text);
    });
    EXPECT_TRUE(terminal.expect("\033[1G\033[96m[kb]\033[0m one\033[0m\033[0K\r\n\033[96m[kb]\033[0m two\033[0m\033[0K\r\n"
                                "\033[1Gkb>: sh\033[0K\033[8G"))
        << terminal.unread();
}

// Notifications come from other threads at any time, also after the shell has ended: they must
// not wait for it, however many come (more than its queue holds).
TEST_F(CliShellTest, NotificationAfterTheShellEndedReturns) {
    for(const bool broken_at_start : {false, true}) {
        SCOPED_TRACE(broken_at_start ? "pipe broken before the start" : "exit");
        in_thread([&] {
            PipeSideBundle pipe = pipe_alloc(1024, 1);
            CliShell* shell = cli_shell_alloc([](void*) {}, nullptr, pipe.bobs_side, registry_, nullptr);
            cli_shell_free_pipe_on_exit(shell);
            if(broken_at_start) {
                pipe_free(pipe.alices_side);
                cli_shell_start(shell);
            } else {
                cli_shell_start(shell);
                pipe_send(pipe.alices_side, "exit\r", 5);
            }
            cli_shell_join(shell);
            VexoString* text = vexo_string_alloc_set_str("late");
            for(int i = 0; i < 6; i++) cli_shell_notification_print(shell, text);
            vexo_string_free(text);
            cli_shell_free(shell);
            if(!broken_at_start) pipe_free(pipe.alices_side);
        });
    }
}

TEST_F(CliShellTest, ShellEnds) {
    const struct {
        const char* name;
        const char* typed;
    } cases[] = {{"exit", "exit\r"}, {"ctrl+d", "\x04"}, {"hang up during a command", "spin\r"}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(registry_);
        terminal.type(c.typed);
        if(std::string(c.name) == "hang up during a command") {
            ASSERT_TRUE(terminal.expect("spinning"));
            terminal.hang_up();
            EXPECT_TRUE(runtime_test::wait_until([] { return g_spinning == 0; }, cli_test::kWaitMs));
        } else {
            terminal.join();
        }
    }
}

} // namespace
