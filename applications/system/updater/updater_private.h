#pragma once

// The updater service's state and messages, shared by its files and its tests.

#include "updater.h"

#include <update_checker.h>

#include <power.h>
#include <storage.h>
#include <toolbox/fetch/fetch_loader.h>

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>

#include <atomic>

#define UPDATER_TAG "Updater"
#define UPDATER_SVC_TAG "UpdaterSvc"
#define UPDATER_SETTINGS_PATH "/data/settings.json"
#define UPDATER_SETTINGS_VERSION 1
#define UPDATER_QUEUE_LENGTH 8u
#define UPDATER_AUTOUPDATE_PERIOD_MS 300000u
#define UPDATER_MIN_CHARGE 40u

/** Custom event bits of the service's loop. */
#define UPDATER_EVENT_CHECK_SUCCESS 1u
#define UPDATER_EVENT_CHECK_FAILURE 2u

typedef enum {
    MessageTypeSessionStart = 0,
    MessageTypeSessionStop = 1,
    MessageTypeDownload = 2,
    MessageTypeVerifyBundleSha = 3,
    MessageTypeUnpack = 4,
    MessageTypeInstallationPrepare = 5,
    MessageTypeInstallationApply = 6,
    MessageTypeCheckForUpdate = 7,
    MessageTypeGetSettings = 8,
    MessageTypeSetSettings = 9,
} MessageType;

/** What a step takes; the texts are the message's own copies, freed by the service. */
typedef struct {
    VexoString* url;
    VexoString* path;
    VexoString* second_path;
    VexoString* sha256;
    /** The caller's, filled on success (unpack). */
    VexoString* manifest_path_out;
    UpdaterSettingsV1* settings;
    const UpdaterSettingsV1* new_settings;
} UpdaterMessageArgs;

typedef struct {
    MessageType type;
    UpdaterMessageArgs args;
    /** Set once handled; NULL for an asynchronous call. */
    VexoEventFlag* done;
    UpdaterStatus* status;
} UpdaterMessage;

typedef enum {
    UpdaterDownloadRequestAbort = 0,
    UpdaterDownloadRequestResult = 1,
} UpdaterDownloadRequestType;

typedef struct {
    UpdaterDownloadRequestType type;
    FetchLoaderDoneStatus result;
} UpdaterDownloadRequest;

struct Updater {
    Storage* storage;
    Power* power;
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    UpdaterSettingsV1 settings;
    /** Of UpdaterSettingsV1: `settings` for readers on other threads. */
    VexoState* settings_state;
    VexoPubSub* pubsub;
    /** The session: one at a time. */
    VexoSemaphore* update_lock;
    /** Of UpdaterUpdateState. */
    VexoState* update_state;
    FetchLoader* download_loader;
    VexoMessageQueue* download_queue;
    /** The loader's last result, set by its done callback; -1 while none. */
    std::atomic<int> download_result;
    UpdateChecker* update_checker;
    /** Of UpdaterCheckState. */
    VexoState* check_state;
    VexoEventLoopTimer* check_timer;
    /** The check timer's period at its last start, ms (readable from any thread). */
    std::atomic<uint32_t> check_period;
    VexoMutex* check_info_mutex;
    VexoString* check_version;
    VexoString* check_url;
    VexoString* check_id;
    VexoString* check_sha256;
    VexoString* check_changelog;
    VexoString* install_url;
    VexoString* install_sha256;
    bool install_is_autoupdate;
    VexoEventLoopTimer* autoupdate_timer;
    /** Counting: each pause holds one token. */
    VexoSemaphore* autoupdate_semaphore;
};

/** On the calling thread, which becomes the service thread and must carry the application id
 * "updater". Opens "storage" and "power". */
Updater* updater_alloc(void);
void updater_run(Updater* updater);
/** Once the loop has stopped and no check or install runs. */
void updater_free(Updater* updater);

void updater_settings_load(UpdaterSettingsV1* settings);
bool updater_settings_save(const UpdaterSettingsV1* settings);

/** Bytes kept free on the card by an unpack, for the settings the device writes meanwhile and
 * after: at least UPDATER_UNPACK_RESERVE_BYTES, and UPDATER_UNPACK_RESERVE_CLUSTERS files' worth on
 * a card of large clusters. */
#define UPDATER_UNPACK_RESERVE_BYTES (1024u * 1024u)
#define UPDATER_UNPACK_RESERVE_CLUSTERS 64u
/** What an unpack may take of `free_bytes` on a partition of `cluster_bytes` clusters. */
uint64_t updater_unpack_budget(uint64_t free_bytes, uint32_t cluster_bytes);

/** The steps, on the service thread. */
UpdaterStatus updater_step_download(Updater* updater, const char* url, const char* path);
UpdaterStatus updater_step_verify_sha(Updater* updater, const char* path, const char* sha256);
UpdaterStatus updater_step_unpack(Updater* updater, const char* tar_path, const char* staging, VexoString* manifest_out);
UpdaterStatus updater_step_prepare(Updater* updater, const char* manifest_path);
UpdaterStatus updater_step_apply(Updater* updater);

/** Sets event, action, status and detail of the update state at once (others kept). */
void updater_publish(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status);

/** Scheduling on the service thread: timers and the automatic install. */
void updater_schedule_init(Updater* updater);
void updater_schedule_settings_changed(Updater* updater);
/** False (nothing started) while a check runs. */
bool updater_schedule_start_check(Updater* updater);
void updater_on_custom_event(uint32_t events, void* context);
/** What the automatic-install timer runs at every period. */
void updater_autoupdate_tick(Updater* updater);

/** The "UpdateInstall" thread for `url`, `sha256`; the session must be open. */
void updater_install_thread_start(Updater* updater, const char* url, const char* sha256, bool is_autoupdate);

/** Whether minute `now` of the local day lies in the window [start, end) that may wrap
 * midnight; start == end is empty. */
bool updater_autoupdate_in_window(int32_t start, int32_t end, int32_t now);
/** The text a found version is compared with: `version`, or `githash` when `version` is empty or
 * begins with "r". */
const char* updater_version_for_compare(const char* version, const char* githash);
/** The co-processor's security flags in the manifest's bits, from its information list. False
 * while the list is not complete. */
bool updater_device_security_flags(uint32_t* flags);

/** What apply ends with: the reset into the update stage (tests replace it). */
extern void (*updater_reset)(void);
