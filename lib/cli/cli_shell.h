#pragma once

/*
 * The interactive command shell on one side of a pipe: it reads bytes, turns escape sequences
 * into keys, edits the line with history and command-name completion, and runs commands from a
 * registry (cli.h), each in a thread named after the command unless its flags say otherwise.
 * Output is VT100/xterm text; every command writes through the same pipe.
 *
 * The shell runs in a thread of its own, "CliShell", with an event loop; all editing, drawing
 * and dispatch happen there. While a command runs in its own thread the shell does not read, so
 * the command sees Ctrl+C (cli_is_pipe_broken_or_is_etx_next_char). The record "loader" is held
 * open while a command runs, so a shell waits for the loader to exist before its first command.
 *
 * It does not talk to a network or a terminal itself: whoever owns the other side of the pipe
 * (the TCP transport) passes the bytes. The creator owns the shell: it starts, joins and frees
 * it. The shell ends on "exit", Ctrl+D, or when the pipe breaks and nothing is left to read.
 */

#include "cli.h"

#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;
/** Settings of commands that live outside this firmware; none exist here, always NULL. */
typedef struct CliCommandExternalConfig CliCommandExternalConfig;

/** Prints the banner when the shell starts, on the shell's thread (its standard output is the
 * pipe). */
typedef void (*CliShellMotd)(void* context);

/** A stopped shell on `pipe` that runs the commands of `registry`. `motd`, `pipe` and `registry`
 * must not be NULL (crash); `ext_config` must be NULL. The pipe and the registry must outlive the
 * shell (unless cli_shell_free_pipe_on_exit hands the pipe over). Thread context. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
/** Prompt shown as "<prompt>>: " (NULL or never set: ">: "); the text must outlive the shell.
 * Only before the shell starts (crash otherwise). */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
const char* cli_shell_get_prompt(CliShell* shell);
/** The shell frees its pipe side when it ends. Only before the shell starts. */
void cli_shell_free_pipe_on_exit(CliShell* shell);
/** Starts the thread "CliShell". */
void cli_shell_start(CliShell* shell);
/** Waits until the shell has ended. */
void cli_shell_join(CliShell* shell);
/** Frees a shell that was never started or has been joined. */
void cli_shell_free(CliShell* shell);

/** Prints `text` above the line being edited, one "[<prompt>] <line>" per line of it (split at
 * "\r\n"), then redraws the line. Any thread but the shell's; blocks until the shell has printed
 * it, which waits for a running command to end. Once the shell has ended it returns at once,
 * printing nothing. `text` stays the caller's. */
void cli_shell_notification_print(CliShell* shell, VexoString* text);

#ifdef __cplusplus
}
#endif
