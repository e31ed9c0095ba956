#pragma once

/*
 * Factory reset: checks the recovery update on the backup partition
 * ("/bkp/recovery/update.json" with the images it names), forgets the Bluetooth LE and Matter
 * pairings, formats the external partition, optionally arms shipping mode for the next reboot,
 * and has the updater install the recovery update, after which the device resets into update
 * mode. A recovery update that is missing or damaged refuses the reset before anything is
 * touched: the card is never formatted without what restores it. From the pairings on, every
 * step runs whatever the earlier ones returned; each reports on the calling thread's standard
 * output.
 *
 * Thread context (the command line or the system settings); blocks in every service call.
 */

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The updater service's object (record "updater"). */
typedef struct Updater Updater;

/** Where the recovery update's manifest lies. */
#define FACTORY_RESET_RECOVERY_MANIFEST "/bkp/recovery/update.json"

typedef enum {
    /** The recovery installation is under way: the device resets into update mode. */
    FactoryResetApplied = 0,
    /** The recovery update is missing or damaged: nothing was changed. */
    FactoryResetRefused = 1,
    /** The card was formatted but the recovery installation could not be prepared. */
    FactoryResetFailed = 2,
} FactoryResetResult;

/** Runs the reset in the update session the caller holds (updater_session_start before,
 * updater_session_stop after). `reason` (may be NULL) receives why it was refused or failed. */
FactoryResetResult factory_reset_perform(Updater* updater, bool shipping_mode, VexoString* reason);

/** Whether the recovery update is there and whole: its manifest valid for this device with its
 * stage's checksum, and every image it names (update_config_check_images). Otherwise false with
 * the reason in `reason` (may be NULL). Changes nothing. */
bool factory_reset_check_recovery(VexoString* reason);

#ifdef __cplusplus
}
#endif
