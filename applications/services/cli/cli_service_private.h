#pragma once

// The built-in commands of the command-line service, shared by its files and tests.

#include <cli.h>

#ifdef __cplusplus
extern "C" {
#endif

void cli_command_device_info(PipeSide* pipe, VexoString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, VexoString* args, void* context);
void cli_command_display(PipeSide* pipe, VexoString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, VexoString* args, void* context);
void cli_command_audio(PipeSide* pipe, VexoString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, VexoString* args, void* context);
void cli_command_gpio(PipeSide* pipe, VexoString* args, void* context);
void cli_command_otp(PipeSide* pipe, VexoString* args, void* context);
void cli_command_date(PipeSide* pipe, VexoString* args, void* context);
void cli_command_timezone(PipeSide* pipe, VexoString* args, void* context);

// True when `path` names a file on the card (not a folder).
bool cli_file_exists(const char* path);

// Rows of the command table.
void cli_command_log(PipeSide* pipe, VexoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VexoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, VexoString* args, void* context);
void cli_command_free(PipeSide* pipe, VexoString* args, void* context);
void cli_command_top(PipeSide* pipe, VexoString* args, void* context);
void cli_command_echo(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
