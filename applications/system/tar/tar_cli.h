#pragma once

/*
 * The "tar" command: packs a directory into a tar archive ("c") or unpacks an archive, plain or
 * compressed, into a directory ("x"). Both paths must lie below "/ext/" or "/bkp/". Every run
 * ends with a "RET: 0" or "RET: 1" line for scripts.
 *
 * Everything runs on the calling thread and prints to its standard output; the routines block on
 * storage for as long as the archive takes. The tar test suite calls the two routines directly.
 */

#include <cli.h>

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A sub-command: its name, its line in the usage, and what runs it with (path, args). */
typedef struct {
    const char* name;
    const char* description;
    bool (*handler)(VexoString* path, VexoString* args);
} TarCliCommand;

#define TAR_CLI_COMMANDS_COUNT 2
extern const TarCliCommand tar_cli_commands[TAR_CLI_COMMANDS_COUNT];

/** The command's entry ("tar <cmd> <path> <args>"; the path may be quoted). */
void tar_command(PipeSide* pipe, VexoString* args, void* context);
void tar_cli_print_usage(void);
/** True when `path` and `args` both start with "/ext/" or "/bkp/"; otherwise prints which one
 * does not and the example for `cmd`. */
bool tar_check_params(const char* cmd, VexoString* path, VexoString* args);
void tar_compress_directory_example(const char* cmd);
/** Archives the directory `args` into the new archive `path`, names relative to `args`. */
bool tar_compress_directory_cli(VexoString* path, VexoString* args);
/** Unpacks the archive `path` (plain, gzip or heatshrink) into `args`, created when missing. */
bool tar_extract_files_cli(VexoString* path, VexoString* args);

#ifdef __cplusplus
}
#endif
