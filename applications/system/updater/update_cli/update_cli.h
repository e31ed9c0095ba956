#pragma once

/*
 * The "update" command: flashes co-processor images from the card through the flasher
 * ("update 917 <path>" an application, "update 917_ta <path>" a radio stack, each tried up to
 * three times at falling rates) and, with the boot record's debug flag, reads the co-processor
 * bootloader's version ("update 917_probe"). "update install <manifest>", "update install_tar
 * <archive>" and "update install_web <address> <sha256>" hand a bundle to the updater service,
 * which prepares it and resets into the update stage. The usage lists the sub-commands there are.
 *
 * Runs in the command's thread, which runs the flasher's sessions, and prints to its standard
 * output; a flash blocks for as long as the transfer and the install take.
 */

#include <cli.h>

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A sub-command: its name, whether it needs the debug flag and a path, and what runs it with
 * the path (empty when it takes none) and the rest of the line; a handler that finds its
 * arguments incomplete returns false, and the usage is printed. */
typedef struct {
    const char* name;
    bool needs_debug;
    bool needs_path;
    bool (*handler)(VexoString* path, VexoString* rest);
} UpdateCliCommand;

#define UPDATE_CLI_COMMANDS_COUNT 6
extern const UpdateCliCommand update_cli_commands[UPDATE_CLI_COMMANDS_COUNT];

/** The command's entry ("update <cmd> [path]"). */
void update_command(PipeSide* pipe, VexoString* args, void* context);

/** The debug command "factory_reset [-s|--shipping-mode] [-h|--help]": holds an update session,
 * asks y/n, then runs the factory reset (factory_reset.h) in it, arming shipping mode with -s. */
void cli_command_factory_reset(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
