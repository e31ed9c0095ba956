#pragma once

/*
 * The command-line service: the system's one command registry, published as the record "cli",
 * with the built-in commands, the rows of the generated command table and the commands that only
 * the boot record's debug flag unlocks; the greeting a shell prints; and the command line over
 * TCP (cli_socket.h), its only transport.
 *
 * The registry lives for ever. Commands run in the threads the shell gives them (cli_shell.h),
 * with the connection's pipe as standard input and output.
 */

#include <cli.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: allocates the registry, registers the built-in commands and every row of the
 * command table, creates the record "cli", then applies the debug commands. */
void cli_on_system_start(void);

/** Adds the debug commands ("gpio", "factory_reset" and "otp") while the boot record's debug flag
 * is set, removes them otherwise. Opens and closes "cli" (waits for
 * it). Thread context. */
void cli_command_update_debug_mode(void);

/** The greeting a TCP shell prints when a connection opens: art, welcome lines and the firmware
 * version. Prints to the calling thread's standard output. */
void cli_main_motd(void* context);

#ifdef __cplusplus
}
#endif
