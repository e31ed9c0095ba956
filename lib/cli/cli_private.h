#pragma once

// Shared by the registry and the shell of this module; not for other modules.

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/** As cli_registry_get_command, and the copy's run semaphore stays valid until the matching
 * cli_registry_command_release, even when the command is replaced or deleted meanwhile. */
bool cli_registry_command_acquire(CliRegistry* registry, const VexoString* name,
                                  CliRegistryCommand* result);
/** Ends the use that cli_registry_command_acquire began; frees the semaphore of a command that
 * was replaced or deleted once its last instance is done. */
void cli_registry_command_release(CliRegistry* registry, const CliRegistryCommand* command);

#ifdef __cplusplus
}
#endif
