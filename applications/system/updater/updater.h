#pragma once

/*
 * The updater service: firmware updates of the device.
 *
 * This is the service's first slice: it publishes the record "updater" and keeps the pause tokens
 * of automatic installs, and it has no update to offer (nothing is checked, downloaded or
 * installed). Checking, downloading, verifying and installing come with the service itself.
 *
 * Thread: "UpdaterSvc" owns the service. The functions below may be called from any thread,
 * never from an interrupt; none of them waits. A NULL updater stops the system.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_UPDATER "updater"

/** How many pauses may be held at once. */
#define UPDATER_PAUSE_TOKENS 8u

typedef struct Updater Updater;

/** The service's entry ("UpdaterSvc"); never returns. */
int32_t updater_srv(void* context);

/** Takes a pause token: automatic installs wait until every token is back. Holding more than
 * UPDATER_PAUSE_TOKENS at once stops the system. */
void updater_pause_autoupdates(Updater* updater);
/** Gives one token back; giving back one that was not taken stops the system. */
void updater_resume_autoupdates(Updater* updater);

#ifdef __cplusplus
}
#endif
