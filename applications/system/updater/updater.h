#pragma once

/*
 * The updater service: every firmware update of the device. It checks the update server for a
 * newer version, downloads a bundle, verifies its SHA-256, unpacks it, prepares the installation
 * and hands over to the update stage; inside a nightly window it installs a found update by
 * itself. Its progress is published as two observables (update state, check state).
 *
 * Threads: "UpdaterSvc" runs every step, one after the other; "UpdateInstall" drives an install
 * from an address, "UpdateChecker" a check. The functions below may be called from any thread
 * but the service's own, never from an interrupt. Synchronous calls wait for the service without
 * limit (a download waits for its end or abort); asynchronous ones only post. A step without an
 * open session, a failed post, a NULL updater or a pause token too many stops the system.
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

#define UPDATER_DEFAULT_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATER_DEFAULT_STAGING_PATH "/ext/update/staging"
#define UPDATER_DEFAULT_MANIFEST_PATH "/ext/update/staging/update.json"
#define UPDATER_SESSION_CONFIG_PATH "/ext/.update_session.json"

/** Bytes of the texts below, their NUL included. */
#define UPDATER_CHECK_URL_SIZE 513u
#define UPDATER_CHECK_CHANNEL_ID_SIZE 33u
#define UPDATER_DETAIL_SIZE 128u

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

/** The update-state observable's value. */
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

/** The check-state observable's value. */
typedef struct {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
} UpdaterCheckState;

/** The last update a check found; a NULL member is not wanted. */
typedef struct {
    VexoString* version;
    VexoString* url;
    VexoString* id;
    VexoString* sha256;
    VexoString* changelog;
} UpdateCheckInfo;

/** Published on the service's pubsub. */
typedef enum {
    UpdaterEventTypeSettingsChanged = 0,
} UpdaterEventType;

typedef struct {
    UpdaterEventType type;
} UpdaterEvent;

typedef struct {
    char check_url[UPDATER_CHECK_URL_SIZE];
    char check_channel_id[UPDATER_CHECK_CHANNEL_ID_SIZE];
    int32_t check_startup_interval; /* ms */
    int32_t check_interval;         /* ms */
    bool autoupdate_enabled;
    int32_t autoupdate_interval_start; /* minutes of the local day */
    int32_t autoupdate_interval_end;   /* minutes of the local day */
} UpdaterSettingsV1;

typedef struct Updater Updater;

/** The service's entry ("UpdaterSvc"); never returns. */
int32_t updater_srv(void* context);

/** Ok with at least 40 % charge, or with the boot record's debug flag and USB power; else
 * BatteryLow. */
UpdaterStatus updater_get_allowance_status(Updater* updater);
/** The allowance first, then the session (Engaged while another holds it). On Ok the caller owns
 * the session until updater_session_stop. */
UpdaterStatus updater_session_start(Updater* updater);
void updater_session_stop(Updater* updater);

/** The steps; each needs an open session. With `do_wait` they return the step's status, else
 * Engaged at once. NULL paths take the defaults above. */
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait);
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha256, bool do_wait);
/** `manifest_path` (may be NULL) receives the unpacked manifest's path on success; with
 * `do_wait` false it must stay valid until the step has run. */
UpdaterStatus updater_unpack(
    Updater* updater, const char* tar_path, const char* staging_path, VexoString* manifest_path, bool do_wait);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait);
/** Sets the boot mode to Update and resets; a successful apply does not come back. */
UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait);

/** Asks a running download to stop; dropped when a request is already waiting. */
void updater_abort_download(Updater* updater);
/** With a session already open: download, verify, unpack, prepare and apply in the thread
 * "UpdateInstall", which stops the session at its end. */
void updater_install_from_url(Updater* updater, const char* url, const char* sha256);

/** Starts a check on the settings' address and channel; Engaged while one runs. */
UpdaterStatus updater_check_for_update(Updater* updater);
/** Of UpdaterCheckState. */
VexoState* updater_get_check_state(Updater* updater);
/** Of UpdaterUpdateState. */
VexoState* updater_get_update_state(Updater* updater);
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);

void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings);
/** Of UpdaterSettingsV1, the settings in force: for a thread that must not wait for the service
 * (a server's). Set before UpdaterEventTypeSettingsChanged is published. */
VexoState* updater_get_settings_state(Updater* updater);
/** Saved first (false, nothing applied, when a value is out of range or the file cannot be
 * written), then in force: timers re-armed and UpdaterEventTypeSettingsChanged published. */
bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings);

/** Of UpdaterEvent. */
VexoPubSub* updater_get_pubsub(Updater* updater);

/** Takes a pause token: automatic installs wait until every token is back. */
void updater_pause_autoupdates(Updater* updater);
/** Gives one token back; giving back one that was not taken stops the system. */
void updater_resume_autoupdates(Updater* updater);

/** "Success", "Battery level too low", ...; "Unknown error code" above UnknownFailure. */
const char* updater_get_status_string(UpdaterStatus status);
/** The running version text, or the git hash when that text is empty or begins with "r". */
const char* updater_get_active_version(void);

#ifdef __cplusplus
}
#endif
