#pragma once

/*
 * Command-line commands: the registry that names them, the flags that say how a shell runs them,
 * and the small helpers commands use to read their arguments and to notice Ctrl+C.
 *
 * A command is a callback with a stack size and flags, registered under a name without spaces.
 * A registry is shared by every shell and by the services that add commands at any time; all
 * access goes through its recursive mutex, so a command may query the registry while a shell
 * holds it. The registry does not run commands: the shell (cli_shell.h) does.
 *
 * Thread context only (everything here allocates or locks). Misuse (NULL registry, name or
 * callback, a name with a space, a refused flag combination) stops the system.
 */

#include <core/string.h>
#include <pipe.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A command's body. `args` is the rest of the command line after the first space (empty when
 * there is none); standard output and input are `pipe` unless the command's flags say otherwise.
 * `context` is the registration's. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VexoString* args, void* context);

/** How a shell runs a command; bits. */
typedef enum {
    /** In a thread of its own named after the command, with the pipe as standard input and
     * output. */
    CliCommandFlagDefault = 0,
    /** Carried for the transports; the shell does not act on it. */
    CliCommandFlagParallelSafe = (1 << 0),
    /** Carried; the shell does not act on it. */
    CliCommandFlagInsomniaSafe = (1 << 1),
    /** The command's thread gets no standard input and output; it uses the pipe it is given. */
    CliCommandFlagDontAttachStdio = (1 << 2),
    /** Runs inside the shell's own thread. Refused together with DontAttachStdio. */
    CliCommandFlagUseShellThread = (1 << 3),
    /** Carried; no effect in this system. */
    CliCommandFlagExternal = (1 << 4),
    /** At most one instance runs at a time in the whole system. */
    CliCommandFlagExclusive = (1 << 5),
} CliCommandFlag;

/** Stack of a command registered without one, in bytes. */
#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096u

typedef struct VexoSemaphore VexoSemaphore;

/** What the registry keeps per name; handed out as a copy. */
typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    /** Bytes. */
    size_t stack_depth;
    /** Binary semaphore of an exclusive command (taken while an instance runs), else NULL. */
    VexoSemaphore* run_semaphore;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;
/** The registry's commands, for iteration under cli_registry_lock. */
typedef struct CliRegistryCommands CliRegistryCommands;

/** An empty registry; the caller owns it. */
CliRegistry* cli_registry_alloc(void);
/** Frees the registry and every command record. No shell may use it any more. */
void cli_registry_free(CliRegistry* registry);

/** Adds `name` (copied), or replaces the command of that name. An exclusive command gets a fresh
 * run semaphore; an instance of the replaced command that still runs keeps the old one until it
 * ends. Waits for the registry's mutex. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
/** cli_registry_add_command_ex with CLI_COMMAND_DEFAULT_STACK_SIZE. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
/** Trims white space around `name`, turns every space left in it into "_" and removes that
 * command if there is one. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);
/** True and a copy of the record in `result` when `name` is registered. The copy's semaphore is
 * only valid while the command stays registered. */
bool cli_registry_get_command(CliRegistry* registry, const VexoString* name,
                              CliRegistryCommand* result);

/** Take and give the registry's recursive mutex, waiting for ever. */
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
/** The commands, valid while the caller holds the lock. */
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
/** Number of commands and the name of the one at `index` (below the count), in the registry's
 * order; the name is valid while the lock is held and the command stays. */
size_t cli_registry_commands_count(const CliRegistryCommands* commands);
const char* cli_registry_commands_get_name(const CliRegistryCommands* commands, size_t index);

/* ---------------------------------------------------------------------------------------------
 * Arguments: each reads from the front of `args` in place and, when it cannot read, returns
 * false and leaves `args` unchanged. White space is space, line feed, carriage return and tab.
 */

/** Index of the first space, or the whole length when there is none. */
size_t args_get_first_word_length(VexoString* args);
/** False when the first word is empty (empty text, or a leading space); else copies the first
 * word into `word`, removes it from `args` and trims white space from both ends of the rest. */
bool args_read_string_and_trim(VexoString* args, VexoString* word);
/** As args_read_string_and_trim for a base-10 signed 32-bit number (strint_to_int32, so a "0x"
 * prefix is skipped); false when the first word is not one whole such number or it does not
 * fit. */
bool args_read_int_and_trim(VexoString* args, int* value);
/** A word between double quotes when `args` is at least 2 characters and starts with one (false
 * when the closing quote is missing); otherwise as args_read_string_and_trim. */
bool args_read_probably_quoted_string_and_trim(VexoString* args, VexoString* word);

/* ---------------------------------------------------------------------------------------------
 * Output and interruption, for command bodies (the calling thread's standard output and input).
 */

/** With `arg`: "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>"; without:
 * "usage: <cmd> <usage>". No line end. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);
/** True when the pipe is broken (the other side is gone) or its input has ended (the other side
 * sends nothing more and everything was read), or when a byte is waiting and, read from standard
 * input, is ETX (Ctrl+C). Never blocks on an empty pipe; long-running commands poll it to stop. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
