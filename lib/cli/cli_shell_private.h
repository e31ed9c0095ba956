#pragma once

// The shell's parts, shared by its files: the line editor, the completions and the shell record.
// Everything here runs on the shell's thread.

#include "cli_ansi.h"
#include "cli_shell.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kCliShellHistorySlots = 10;
// Bytes the line editor keeps of one line; what a client sends beyond is dropped with the bell,
// so no input can make the shell's memory grow without bound.
constexpr size_t kCliShellLineMaxSize = 4096;

struct CliShell;

struct CliShellLine {
    size_t history_position = 0;
    // Byte offset of the cursor in the shown line, always at the start of a UTF-8 character.
    size_t line_position = 0;
    // Slot 0 is the line being edited, then older commands, newest first.
    std::vector<std::string> history = {std::string()};
    CliShell* shell = nullptr;
    bool about_to_exit = false;
};

struct CliShellCompletions {
    CliShell* shell = nullptr;
    CliShellLine* line = nullptr;
    std::vector<std::string> variants;
    size_t selected = 0;
    bool is_displaying = false;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    // [0] the caller's, [1] the shell's built-ins.
    std::array<CliRegistry*, 2> registries;
    const CliCommandExternalConfig* ext_config;
    VexoThread* thread;
    const char* prompt;
    VexoMessageQueue* api_queue;
    // Guards `ended` and the queueing of notifications: once the shell has ended, no request is
    // queued any more, so none waits for a shell that will never print it.
    VexoMutex* notification_mutex;
    bool ended;
    VexoEventLoop* event_loop;
    CliAnsiParser ansi_parser;
    VexoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions completions;
    CliShellLine line;
    PipeSide* pipe;
};

// The shell (cli_shell.cpp).
std::string cli_shell_prompt_text(const CliShell* shell);
void cli_shell_print_prompt(CliShell* shell);
void cli_shell_execute_command(CliShell* shell, const std::string& command_line);

// The line editor (cli_shell_line.cpp).
const std::string& cli_shell_line_shown(const CliShellLine* line);
// Column (1-based) of the cursor at byte offset `position` of the shown line: each character
// takes one column.
size_t cli_shell_line_column(const CliShellLine* line, size_t position);
// Makes slot 0 the edited line, copying a shown older entry there first.
std::string& cli_shell_line_edit(CliShellLine* line);
bool cli_shell_line_handle(CliShellLine* line, CliKeyCombo combo);
// Inserts one character (`size` bytes of UTF-8) at the cursor; the bell when the line is full.
void cli_shell_line_insert(CliShellLine* line, const char* text, size_t size);
// Characters (UTF-8 lead bytes) in `text` from `from` to `to`.
size_t cli_shell_text_columns(const std::string& text, size_t from, size_t to);

// The completions (cli_shell_completions.cpp).
bool cli_shell_completions_handle(CliShellCompletions* completions, CliKeyCombo combo);
void cli_shell_completions_draw(CliShellCompletions* completions);
// Text typed while the list is open closes it, as any key the list does not use.
void cli_shell_completions_close_if_open(CliShellCompletions* completions);
