#pragma once

/*
 * Factory reset: forgets the Bluetooth LE and Matter pairings, formats the external partition,
 * optionally arms shipping mode for the next reboot, and has the updater install the recovery
 * update from the backup partition ("/bkp/recovery/update.json"), after which the device resets
 * into update mode. Every step runs whatever the earlier ones returned; each reports on the
 * calling thread's standard output.
 *
 * Thread context (the command line or the system settings); blocks in every service call.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The updater service's object (record "updater"). */
typedef struct Updater Updater;

/** Where the recovery update's manifest lies. */
#define FACTORY_RESET_RECOVERY_MANIFEST "/bkp/recovery/update.json"

/** Runs the reset in the update session the caller holds (updater_session_start before,
 * updater_session_stop after). Returns only when the recovery installation could not be
 * prepared; otherwise the device resets. */
void factory_reset_perform(Updater* updater, bool shipping_mode);

#ifdef __cplusplus
}
#endif
