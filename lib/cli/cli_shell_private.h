#pragma once

// The shell's parts, shared by its files: the line editor, the completions and the shell record.
// Everything here runs on the shell's thread.

#include "cli_ansi.h"
#include "cli_shell.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kCliShellHistorySlots = 10;

struct CliShell;

struct CliShellLine {
    size_t history_position = 0;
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
// Column (1-based) of the cursor at `position` in the line.
size_t cli_shell_line_column(const CliShellLine* line, size_t position);
// Makes slot 0 the edited line, copying a shown older entry there first.
std::string& cli_shell_line_edit(CliShellLine* line);
bool cli_shell_line_handle(CliShellLine* line, CliKeyCombo combo);

// The completions (cli_shell_completions.cpp).
bool cli_shell_completions_handle(CliShellCompletions* completions, CliKeyCombo combo);
void cli_shell_completions_draw(CliShellCompletions* completions);
