// The registry (add, replace, delete, lookups, refused registrations) and the argument helpers.

#include "cli_test_support.h"

#include "runtime_fixture.h"

#include <cli.h>
#include <cli_private.h>

#include <core/semaphore.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli_test::in_thread;

// Empty callbacks, told apart by address alone: a lookup that returns command_b shows which
// registration the entry holds.
void command_a(PipeSide*, VexoString*, void*) {}
void command_b(PipeSide*, VexoString*, void*) {}

// The command list is read only between lock and unlock. Each name is copied into a std::string,
// so the result stays valid after the lock is given up.
std::vector<std::string> names(CliRegistry* registry) {
    std::vector<std::string> result;
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
        result.push_back(cli_registry_commands_get_name(commands, i));
    }
    cli_registry_unlock(registry);
    return result;
}

// Lookups take a VexoString, so a temporary key is built and freed again whether or not the name
// is found.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* command) {
    VexoString* key = vexo_string_alloc_set_str(name);
    const bool found = cli_registry_get_command(registry, key, command);
    vexo_string_free(key);
    return found;
}

TEST(CliRegistryTest, AddReplaceDeleteAndLookUp) {
    in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "led", CliCommandFlagDefault, command_a, nullptr);
        // A second add under the same name replaces the entry. The checks below find a single
        // "led", with this call's callback, flags, context and stack size and nothing left of the
        // first add.
        cli_registry_add_command_ex(registry, "led", CliCommandFlagParallelSafe, command_b, &context, 2048);
        cli_registry_add_command(registry, "my_cmd", CliCommandFlagDefault, command_a, nullptr);

        EXPECT_EQ(names(registry), (std::vector<std::string>{"led", "my_cmd"}));
        CliRegistryCommand command = {};
        ASSERT_TRUE(lookup(registry, "led", &command));
        EXPECT_EQ(command.execute_callback, command_b);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.stack_depth, 2048u);
        // Without the exclusive flag an entry has no semaphore, so code that runs commands must
        // expect null here.
        EXPECT_EQ(command.run_semaphore, nullptr);
        ASSERT_TRUE(lookup(registry, "my_cmd", &command));
        // The short form of add takes no stack size, so the entry gets the default one.
        EXPECT_EQ(command.stack_depth, CLI_COMMAND_DEFAULT_STACK_SIZE);
        // "le" is a prefix of "led"; a lookup matches whole names only.
        EXPECT_FALSE(lookup(registry, "le", &command));

        // Deletion normalizes the name it is given: outer whitespace is dropped and the inner
        // space counts as an underscore, so "  my cmd \t" removes "my_cmd".
        cli_registry_delete_command(registry, "  my cmd \t");
        // Deleting an unknown name is allowed and leaves the other entries alone.
        cli_registry_delete_command(registry, "absent");
        EXPECT_EQ(names(registry), (std::vector<std::string>{"led"}));
        cli_registry_free(registry);
    });
}

// An instance of an exclusive command keeps its semaphore usable when the command is replaced or
// deleted while it runs; the next instance gets the new command's own semaphore.
TEST(CliRegistryTest, RunningInstanceOutlivesReplacementAndDeletion) {
    in_thread([] {
        const auto exclusive = CliCommandFlagExclusive;
        CliRegistry* registry = cli_registry_alloc();
        // Both rounds use one registry. The first ends with "x" still registered to command_b, so
        // the add that opens the second round is itself a replacement, this time with no instance
        // running.
        for(const bool delete_instead : {false, true}) {
            cli_registry_add_command(registry, "x", exclusive, command_a, nullptr);
            VexoString* name = vexo_string_alloc_set_str("x");
            CliRegistryCommand running = {};
            // Acquire is paired with cli_registry_command_release below. In between, the copy in
            // `running` must stay usable whatever happens to the entry.
            ASSERT_TRUE(cli_registry_command_acquire(registry, name, &running));
            // A timeout of 0 means the semaphore has to be free right now. Taking it puts the test
            // in the place of a running instance.
            ASSERT_EQ(vexo_semaphore_acquire(running.run_semaphore, 0), VexoStatusOk);

            if(delete_instead) {
                cli_registry_delete_command(registry, "x");
            } else {
                cli_registry_add_command(registry, "x", exclusive, command_b, nullptr);
                CliRegistryCommand replacement = {};
                ASSERT_TRUE(cli_registry_get_command(registry, name, &replacement));
                // The old semaphore still exists here, so its address cannot have been reused, and
                // different pointers do mean different semaphores.
                EXPECT_NE(replacement.run_semaphore, running.run_semaphore);
                // A count of 1 shows that the new command can start at once, although the old
                // instance still holds its own semaphore.
                EXPECT_EQ(vexo_semaphore_get_count(replacement.run_semaphore), 1u);
            }
            // The old instance ends: its semaphore is still there to be given back.
            EXPECT_EQ(vexo_semaphore_release(running.run_semaphore), VexoStatusOk);
            // This comes after the semaphore was given back, because release ends the claim that
            // keeps the semaphore alive for this instance.
            cli_registry_command_release(registry, &running);
            vexo_string_free(name);
        }
        cli_registry_free(registry);
    });
}

// EXPECT_DEATH runs its statement in a child process, so a failed check ends the child and the
// remaining cases still run. The message is matched too, so a crash for another reason does not
// pass.
TEST(CliRegistryDeathTest, MisuseStopsTheSystem) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*misuse)(CliRegistry*);
    } cases[] = {
        {"null name", [](CliRegistry* r) { cli_registry_add_command(r, nullptr, CliCommandFlagDefault, command_a, nullptr); }},
        {"null callback", [](CliRegistry* r) { cli_registry_add_command(r, "a", CliCommandFlagDefault, nullptr, nullptr); }},
        {"space in name", [](CliRegistry* r) { cli_registry_add_command(r, "a b", CliCommandFlagDefault, command_a, nullptr); }},
        {"shell thread without stdio",
            [](CliRegistry* r) {
                cli_registry_add_command(r, "a",
                    static_cast<CliCommandFlag>(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
                    command_a, nullptr);
            }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is made inside the statement, so it exists only in the child. It is not
        // freed, since the misuse is expected not to return.
        EXPECT_DEATH(in_thread([&] { c.misuse(cli_registry_alloc()); }), "vexo_check failed");
    }
}

// One row of the argument tables. `word` is compared only when `ok` is true, while `rest` is
// compared in both cases. In a failing row `rest` equals `input`, which states the rule that a
// refused read leaves the arguments unchanged.
struct ArgsCase {
    const char* name;
    const char* input;
    bool ok;
    const char* word; // or the number, as text
    const char* rest;
};

// Takes the reader as a function pointer, so one check serves word and number readers alike. A
// reader must return its result as text.
void check_args(const ArgsCase& c, bool (*read)(VexoString*, std::string*)) {
    SCOPED_TRACE(c.name);
    in_thread([&] {
        VexoString* args = vexo_string_alloc_set_str(c.input);
        std::string word;
        EXPECT_EQ(read(args, &word), c.ok);
        if(c.ok) {
            EXPECT_EQ(word, c.word);
        }
        EXPECT_STREQ(vexo_string_get_cstr(args), c.rest);
        vexo_string_free(args);
    });
}

// A word reader as the tables call it: the word comes back as text.
template <bool (*read)(VexoString*, VexoString*)>
bool read_text(VexoString* args, std::string* out) {
    // The text is copied into `out` before this string is freed. That happens on failure as well,
    // when check_args ignores it.
    VexoString* word = vexo_string_alloc();
    const bool ok = read(args, word);
    *out = vexo_string_get_cstr(word);
    vexo_string_free(word);
    return ok;
}

// The value starts at 0, so a failed read still yields defined text, which check_args then does
// not compare.
bool read_int(VexoString* args, std::string* out) {
    int value = 0;
    const bool ok = args_read_int_and_trim(args, &value);
    *out = std::to_string(value);
    return ok;
}

TEST(CliArgsTest, Words) {
    // The first whitespace ends the word, and whitespace is stripped from both ends of what
    // remains: "a \t b c\r\n" gives "a" and "b c", with the inner space kept. A leading space
    // would make the first word empty, so the read is refused.
    const ArgsCase cases[] = {
        {"two words", "show front", true, "show", "front"},
        {"rest trimmed", "a \t b c\r\n", true, "a", "b c"},
        {"last word", "only", true, "only", ""},
        {"empty", "", false, "", ""},
        {"leading space", " a", false, "", " a"},
    };
    for(const auto& c : cases) check_args(c, read_text<args_read_string_and_trim>);
}

TEST(CliArgsTest, QuotedWords) {
    // Empty quotes succeed with an empty word, so callers must go by the return value and not by
    // the word's length. An opening quote without its partner fails, except when the quote is the
    // entire input; then it is taken as an ordinary word.
    const ArgsCase cases[] = {
        {"quoted", "\"a b\" c", true, "a b", "c"},
        {"empty quotes", "\"\" c", true, "", "c"},
        {"closing quote missing", "\"a b c", false, "", "\"a b c"},
        {"lone quote is a word", "\"", true, "\"", ""},
        {"unquoted", "a b", true, "a", "b"},
    };
    for(const auto& c : cases) check_args(c, read_text<args_read_probably_quoted_string_and_trim>);
}

TEST(CliArgsTest, Numbers) {
    // The whole first word has to be a number that fits an int: 2147483648 is one above the
    // largest 32-bit value and is refused, while -2147483648 just fits. "12abc" is refused
    // outright instead of being read as 12.
    const ArgsCase cases[] = {
        {"number then word", "12 abc", true, "12", "abc"},
        {"negative", "-5", true, "-5", ""},
        {"int32 minimum", "-2147483648 x", true, "-2147483648", "x"},
        {"not a number", "x12", false, "", "x12"},
        {"overflow", "2147483648", false, "", "2147483648"},
        {"empty", "", false, "", ""},
        {"text after the digits", "12abc d", false, "", "12abc d"},
        {"a prefix is skipped, the digits read in base 10", "0x1 x", true, "1", "x"},
        {"hexadecimal digits are no base-10 number", "0x1F", false, "", "0x1F"},
        {"two signs", "--5", false, "", "--5"},
    };
    for(const auto& c : cases) check_args(c, read_int);
}

} // namespace
