#pragma once

/*
 * The updater service: firmware updates of the device.
 *
 * This is the service's first slice: it publishes the record "updater" and keeps the pause tokens
 * of automatic installs, and it has no update to offer (nothing is checked, downloaded or
 * installed): its update and check states keep their first values, its channel stays silent, its
 * settings are the defaults and no update was ever found. Checking, downloading, verifying,
 * installing and changing the settings come with the service itself.
 *
 * Thread: "UpdaterSvc" owns the service. The functions below may be called from any thread,
 * never from an interrupt; none of them waits. A NULL updater stops the system.
 */

#include <core/pubsub.h>
#include <core/state.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_UPDATER "updater"

/** How many pauses may be held at once. */
#define UPDATER_PAUSE_TOKENS 8u

typedef enum {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusEngaged = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSecurityMismatch = 11,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 12,
    UpdaterStatusInstallationPreparePointerSetupFailure = 13,
    UpdaterStatusUnknownFailure = 14,
} UpdaterStatus;

typedef enum {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
} UpdaterUpdateEvent;

typedef enum {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
} UpdaterUpdateAction;

/** Bytes of `detail`, its NUL included. */
#define UPDATER_DETAIL_SIZE 128u

/** The value of the update-state observable. First value: all zero, event and action None. */
typedef struct {
    size_t total_size;
    size_t received_size;
    uint32_t speed_bytes_per_sec;
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    UpdaterStatus status;
    char detail[UPDATER_DETAIL_SIZE];
} UpdaterUpdateState;

typedef enum {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
} UpdaterCheckResult;

typedef enum {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
} UpdaterCheckEvent;

/** The value of the check-state observable. First value: None, None. */
typedef struct {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
} UpdaterCheckState;

/** The last update a check found; each text may be NULL when the caller does not want it. */
typedef struct {
    VexoString* version;
    VexoString* url;
    VexoString* id;
    VexoString* sha256;
    VexoString* changelog;
} UpdateCheckInfo;

typedef enum {
    UpdaterEventTypeSettingsChanged = 0,
} UpdaterEventType;

/** A message of the service's channel. */
typedef struct {
    UpdaterEventType type;
} UpdaterEvent;

/** Bytes of the settings' texts, their NUL included. */
#define UPDATER_CHECK_URL_SIZE 513u
#define UPDATER_CHECK_CHANNEL_ID_SIZE 33u

typedef struct {
    char check_url[UPDATER_CHECK_URL_SIZE];
    char check_channel_id[UPDATER_CHECK_CHANNEL_ID_SIZE];
    /** Milliseconds. */
    uint32_t check_startup_interval;
    uint32_t check_interval;
    bool autoupdate_enabled;
    /** Minutes of the local day. */
    uint32_t autoupdate_interval_start;
    uint32_t autoupdate_interval_end;
} UpdaterSettingsV1;

typedef struct Updater Updater;

/** The service's entry ("UpdaterSvc"); never returns. */
int32_t updater_srv(void* context);

/** Takes a pause token: automatic installs wait until every token is back. Holding more than
 * UPDATER_PAUSE_TOKENS at once stops the system. */
void updater_pause_autoupdates(Updater* updater);
/** Gives one token back; giving back one that was not taken stops the system. */
void updater_resume_autoupdates(Updater* updater);

/** The observable `UpdaterUpdateState`; it lives as long as the service. */
VexoState* updater_get_update_state(Updater* updater);
/** The observable `UpdaterCheckState`; it lives as long as the service. */
VexoState* updater_get_check_state(Updater* updater);
/** The channel of `UpdaterEvent`s. */
VexoPubSub* updater_get_pubsub(Updater* updater);
/** Copies the settings in force. */
void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings);
/** Copies the last update a check found into the texts of `info` that are not NULL (empty texts
 * when none was found). */
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);

#ifdef __cplusplus
}
#endif
