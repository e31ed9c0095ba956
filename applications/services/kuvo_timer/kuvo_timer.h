#pragma once

/*
 * The interval timer: the timer service, its value types, its profiles and snapshots, their JSON
 * forms and the files that keep them.
 *
 * The service "KuvoTimer" (record "kuvo_timer") owns the device's interval timer and runs whether
 * or not a screen shows it: it keeps the mode, the phase (work or rest), the interval index and
 * the seconds of the phase, counts them against the real-time clock, publishes events on its
 * channel, keeps the two profiles, captures snapshots of itself for the cloud and for restarts,
 * and drives the status lights and the smart-home switch. It starts the timer application when a
 * snapshot or the switch starts a timer, and closes it when a snapshot ends one. Other threads
 * reach it only through the requests below, which it serves one at a time on its thread.
 *
 * A profile is one of two timer set-ups (one per mode-switch position that starts the timer): the
 * timer's mode and lengths, how the timer application shows it, and which card of the owner's
 * cloud account it came from, stamped with the time of its last change. A snapshot is the running
 * timer's whole state at one moment. Both travel as JSON between the device, the cloud and HTTP
 * clients, and both are kept on the card: each profile slot in its own settings file, the newest
 * snapshot in the saved-state file.
 *
 * The JSON forms are written unformatted, keys in a fixed order. The readers take a text and its
 * length (network payloads are not terminated), refuse any other shape, and refuse a number that
 * does not fit the integer it is read into (negative for an unsigned field, too large, not
 * finite); fractions truncate toward zero. Texts longer than their field are cut at a UTF-8
 * character boundary. Reading says nothing about whether a value makes sense: the validity checks
 * do that, separately.
 *
 * The file functions use the setting provider, whose rewrites are atomic (a power cut leaves the
 * old or the new file); their "/data" paths resolve to the calling thread's application folder,
 * so they are called from threads with the application id "kuvo_timer" (the service's own).
 *
 * Threads: the JSON functions are reentrant and may be called from any thread (not from an
 * interrupt: they allocate). The file functions block on storage requests. The service's requests
 * say below whether they wait.
 */

#include <core/pubsub.h>
#include <matter.h>

#include <cjson/cJSON.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared value types ---------------------------------------------------------------------- */

/** One byte; one of the constants below. KuvoTimerModeMax also stands for "no mode": the mode
 * after a NOT_STARTED snapshot was applied, and the unset mode of a settings file. */
typedef uint8_t KuvoTimerMode;
enum {
    KuvoTimerModeInfinite = 0,
    KuvoTimerModeSimple = 1,
    KuvoTimerModeInterval = 2,
    KuvoTimerModeMax = 3,
};

typedef enum {
    KuvoTimerStateIdle = 0,
    KuvoTimerStateWork = 1,
    KuvoTimerStateRest = 2,
    KuvoTimerStateMax = 3,
} KuvoTimerState;

typedef struct {
    uint32_t total_time_ms;
} KuvoTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    /** Number of work phases; a run of N cycles has 2N - 1 phases (no rest after the last work). */
    uint32_t cycles_count;
    /** The next phase starts by itself; otherwise it waits, paused. */
    bool is_autostart_enabled;
} KuvoTimerIntervalConfig;

/** `simple.total_time_ms` shares its place with `interval.work_time_ms`; Infinite uses neither. */
typedef struct {
    KuvoTimerMode mode;
    union {
        KuvoTimerSimpleConfig simple;
        KuvoTimerIntervalConfig interval;
    };
} KuvoTimerConfig;

#define KUVO_TIMER_THEME_NAME_SIZE 65u

/** How the timer application shows a timer, and whether the timer drives the smart-home switch.
 * Named, so that the timer application's header can declare it without including this one. */
typedef struct KuvoAppConfig {
    char theme_name[KUVO_TIMER_THEME_NAME_SIZE];
    bool is_smart_home_enabled;
    bool is_show_work_only_enabled;
} KuvoAppConfig;

/* ---- Profiles ---------------------------------------------------------------------------------- */

typedef enum {
    KuvoTimerProfileIdKuvo = 0,
    KuvoTimerProfileIdCustom = 1,
    KuvoTimerProfileIdMax = 2,
} KuvoTimerProfileId;

#define KUVO_TIMER_TITLE_SIZE 129u
/** A card id is a UUID text: 36 characters and the terminator. */
#define KUVO_TIMER_CARD_ID_SIZE 37u

typedef struct {
    int32_t sort_order;
    char title[KUVO_TIMER_TITLE_SIZE];
    char card_id[KUVO_TIMER_CARD_ID_SIZE];
} KuvoTimerMetadata;

typedef struct {
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    KuvoTimerMetadata metadata;
    /** UTC milliseconds of the last change; the newest stamp wins. */
    int64_t timestamp_ms;
} KuvoTimerProfile;

/** One profile slot as its settings file keeps it (version 1). */
typedef struct {
    KuvoTimerProfile profile;
    /** Demo time steps; offered only while the boot record's debug flag is set. */
    bool is_demo_mode_enabled;
} KuvoTimerSettingsV1;

typedef KuvoTimerSettingsV1 KuvoTimerSettings;

/** The part of a slot that the device edits: the profile's two configurations and the slot's demo
 * flag. */
typedef struct {
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    bool is_demo_mode_enabled;
} KuvoTimerPreset;

/** Slot's profile name in topics and texts: "kuvo" or "custom". A slot id of
 * KuvoTimerProfileIdMax or more stops the system. */
const char* kuvo_timer_profile_id_name(KuvoTimerProfileId profile_id);

/** Reads the slot's settings file ("/data/settings_kuvo.json" or "/data/settings_custom.json")
 * into `settings`. Missing or invalid values take their defaults; a slot that is then unset (no
 * timer mode, an empty theme name or an empty card id) or whose profile is not valid takes the
 * slot's defaults whole, and the file is written at once. `settings` is complete in every case;
 * false only when the file had to be written and writing failed. A NULL pointer or a slot id of
 * KuvoTimerProfileIdMax or more stops the system. */
bool kuvo_timer_settings_load(KuvoTimerSettings* settings, KuvoTimerProfileId profile_id);

/** Rewrites the slot's settings file from `settings`. False when a value is refused (the file is
 * untouched) or writing failed (the old file stays). Same misuse rules as the load. */
bool kuvo_timer_settings_save(const KuvoTimerSettings* settings, KuvoTimerProfileId profile_id);

/** Replaces the whole slot (profile and demo flag) by the slot's defaults when the slot is unset or
 * its profile is not valid; true when it did. */
bool kuvo_timer_settings_v1_apply_defaults(KuvoTimerSettingsV1* settings, KuvoTimerProfileId profile_id);

/** The profile's JSON text, unformatted; a heap text the caller frees with free(), or NULL when
 * printing fails or the timer mode is above KuvoTimerModeMax. */
char* kuvo_timer_profile_serialize(const KuvoTimerProfile* profile);

/** Decodes a profile from `length` bytes of `text` (no terminator needed). `out` is written only
 * when the text decodes. A profile without "kuvo_bar_settings" (or with null there) gets an
 * all-zero application configuration. */
bool kuvo_timer_profile_deserialize(KuvoTimerProfile* out, const char* text, size_t length);

/** A card id that is a UUID text, a known timer mode with lengths in range. NULL stops the
 * system. */
bool kuvo_timer_profile_is_valid(const KuvoTimerProfile* profile);

/* Pieces shared by the profile and snapshot forms. The serializers add their keys to `object`;
 * the deserializers read a JSON object and write `out` only on success. */

/** "type" and the mode's keys; nothing at all for KuvoTimerModeMax ("{}"). False for a mode above
 * KuvoTimerModeMax. */
bool kuvo_timer_common_serialize_timer_mode(const KuvoTimerConfig* config, cJSON* object);
/** Needs a "type" of "INFINITE", "SIMPLE" or "INTERVAL" and that mode's keys. */
bool kuvo_timer_common_deserialize_timer_mode(KuvoTimerConfig* out, const cJSON* object);
/** "total_time_ms". */
bool kuvo_timer_common_serialize_simple(const KuvoTimerSimpleConfig* config, cJSON* object);
bool kuvo_timer_common_deserialize_simple(KuvoTimerSimpleConfig* out, const cJSON* object);
/** "interval_work_ms", "interval_rest_ms", "interval_work_cycles_count", "is_autostart_enabled". */
bool kuvo_timer_common_serialize_interval(const KuvoTimerIntervalConfig* config, cJSON* object);
bool kuvo_timer_common_deserialize_interval(KuvoTimerIntervalConfig* out, const cJSON* object);
/** "theme", "show_work_phase_only", "trigger_smart_home". */
bool kuvo_timer_common_serialize_app_config(const KuvoAppConfig* config, cJSON* object);
/** Needs exactly those three keys with a string and two bools; the theme is cut to 64 bytes. */
bool kuvo_timer_common_deserialize_app_config(KuvoAppConfig* out, const cJSON* object);

/** At most 24 hours. */
bool kuvo_timer_common_is_valid_simple(const KuvoTimerSimpleConfig* config);
/** 2 to 35 cycles; work and rest each 5 minutes to 8 hours. */
bool kuvo_timer_common_is_valid_interval(const KuvoTimerIntervalConfig* config);
/** Infinite, or Simple or Interval with a valid configuration. */
bool kuvo_timer_common_is_valid_timer_config(const KuvoTimerConfig* config);
/** Exactly 36 characters: "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere. */
bool kuvo_timer_common_is_valid_card_id(const char* card_id);

/* ---- Snapshots --------------------------------------------------------------------------------- */

/** One byte; one of the constants below. */
typedef uint8_t KuvoTimerSnapshotType;
enum {
    KuvoTimerSnapshotTypeNotStarted = 0,
    KuvoTimerSnapshotTypeInfinite = 1,
    KuvoTimerSnapshotTypeSimple = 2,
    KuvoTimerSnapshotTypeInterval = 3,
    KuvoTimerSnapshotTypeMax = 4,
};

typedef struct {
    char card_id[KUVO_TIMER_CARD_ID_SIZE];
    bool is_paused;
} KuvoTimerSnapshotCommon;

typedef struct {
    KuvoTimerSnapshotCommon common;
} KuvoTimerSnapshotInfinite;

typedef struct {
    KuvoTimerSnapshotCommon common;
    uint32_t time_left_ms;
} KuvoTimerSnapshotSimple;

typedef struct {
    /** Phase index: even work, odd rest. */
    uint32_t index;
    /** Length of the current phase. */
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} KuvoTimerIntervalState;

typedef struct {
    KuvoTimerSnapshotCommon common;
    KuvoTimerIntervalState state;
    KuvoTimerIntervalConfig config;
} KuvoTimerSnapshotInterval;

/** A NOT_STARTED snapshot uses only `type`, `app_config` and `timestamp_ms`; its JSON form neither
 * writes nor reads the union. */
typedef struct {
    KuvoTimerSnapshotType type;
    union {
        KuvoTimerSnapshotCommon common;
        KuvoTimerSnapshotInfinite infinite;
        KuvoTimerSnapshotSimple simple;
        KuvoTimerSnapshotInterval interval;
    };
    KuvoAppConfig app_config;
    /** UTC milliseconds of the moment the snapshot shows. */
    int64_t timestamp_ms;
} KuvoTimerSnapshot;

/** What "/data/state.json" keeps (version 1). */
typedef struct {
    KuvoTimerSnapshot snapshot;
} KuvoTimerSavedState;

/** "NOT_STARTED", "INFINITE", "SIMPLE" or "INTERVAL"; a type of KuvoTimerSnapshotTypeMax or more
 * stops the system. */
const char* kuvo_timer_snapshot_type_name(KuvoTimerSnapshotType type);

/** The snapshot's JSON text, unformatted; a heap text the caller frees with free(), or NULL when
 * printing fails. A type of KuvoTimerSnapshotTypeMax or more stops the system. */
char* kuvo_timer_snapshot_serialize(const KuvoTimerSnapshot* snapshot);

/** Decodes a snapshot from `length` bytes of `text` (no terminator needed); `out` is written only
 * when the text decodes, zero-filled first. A card id must be exactly 36 characters. A missing or
 * malformed "kuvo_bar_settings" gives the default application configuration (theme "kuvo", smart
 * home on, work-only display off). */
bool kuvo_timer_snapshot_deserialize(KuvoTimerSnapshot* out, const char* text, size_t length);

/** The members of the snapshot's JSON form ("snapshot" and "snapshot_timestamp_ms") added to
 * `object`. Same misuse rule as kuvo_timer_snapshot_serialize. */
bool kuvo_timer_snapshot_serialize_raw(const KuvoTimerSnapshot* snapshot, cJSON* object);

/** As kuvo_timer_snapshot_deserialize, from a JSON object. */
bool kuvo_timer_snapshot_deserialize_raw(KuvoTimerSnapshot* out, const cJSON* object);

/** Whether a peer's snapshot may take over the timer: a UUID card id, lengths in range, and for
 * INTERVAL a valid configuration with the phase index inside its cycles and no more time left
 * than the phase holds. NULL stops the system. */
bool kuvo_timer_snapshot_is_valid(const KuvoTimerSnapshot* snapshot);

/** Reads "/data/state.json"; a missing or unreadable file gives a NOT_STARTED snapshot with
 * timestamp 0 (and is written so). False only when the file had to be written and writing
 * failed. NULL stops the system. */
bool kuvo_timer_saved_state_load(KuvoTimerSavedState* state);

/** Rewrites "/data/state.json"; false when writing failed (the old file stays). */
bool kuvo_timer_saved_state_save(const KuvoTimerSavedState* state);


/* ---- The service ----------------------------------------------------------------------------- */

#define RECORD_KUVO_TIMER "kuvo_timer"

typedef struct KuvoTimer KuvoTimer;

/** Answer of kuvo_timer_get_run_info. */
typedef struct {
    KuvoTimerState state;
    /** Configuration of the running timer. */
    KuvoTimerConfig config;
    /** Phase index in Interval mode: even work, odd rest. */
    uint32_t current_interval_idx;
} KuvoTimerRunInfo;

/** One byte; one of the constants below. */
typedef uint8_t KuvoTimerEventType;
enum {
    KuvoTimerEventTypeTick = 0,
    KuvoTimerEventTypeModeChanged = 1,
    KuvoTimerEventTypeStateChanged = 2,
    KuvoTimerEventTypeIntervalEnded = 3,
    KuvoTimerEventTypePaused = 4,
    KuvoTimerEventTypeProfileChanged = 5,
    KuvoTimerEventTypeSnapshotCreated = 6,
    KuvoTimerEventTypeMax = 7,
};

/** What the service's channel carries; valid only during the callback. */
typedef struct {
    KuvoTimerEventType type;
    union {
        struct {
            uint32_t time_elapsed_s;
            uint32_t time_remaining_s;
        } tick;
        struct {
            KuvoTimerMode mode;
        } mode_changed;
        struct {
            KuvoTimerState state;
        } state_changed;
        struct {
            /** Ended by Skip rather than by time. */
            bool is_forced;
        } interval_ended;
        struct {
            bool is_paused;
        } paused;
        struct {
            KuvoTimerProfileId profile_id;
            KuvoTimerProfile profile;
        } profile_changed;
        struct {
            KuvoTimerSnapshot snapshot;
        } snapshot_created;
    };
} KuvoTimerEvent;

/** The service's entry ("KuvoTimer"): builds the service, publishes its record and serves it;
 * never returns. */
int32_t kuvo_timer_srv(void* context);

/* The requests. Thread context, never the service's own thread for the ones that wait (nor a
 * subscriber of its channel, which runs there). The others put their request on the service's
 * queue, waiting for room as long as it takes, and return before it is handled; requests are
 * handled in the order they were put. A NULL handle or out pointer, or a profile id of
 * KuvoTimerProfileIdMax or more where an id is checked, stops the system. */

/** Starts the profile's timer when the timer is idle; resumes the active phase otherwise (the id
 * is then ignored). The id is not checked here: callers pass 0 or 1. */
void kuvo_timer_start(KuvoTimer* timer, KuvoTimerProfileId profile_id);
/** Ends the timer. */
void kuvo_timer_stop(KuvoTimer* timer);
/** Moves the remaining time of a running phase by `time_minutes` onto its grid (5 minutes to 24
 * hours; 8 hours in Interval mode); a running Infinite timer turns into a 5-minute Simple one. */
void kuvo_timer_add_time(KuvoTimer* timer, int32_t time_minutes);
/** Pauses a running phase, resumes a paused one. */
void kuvo_timer_toggle(KuvoTimer* timer);
/** Ends a running phase at once: the next one starts, or the timer ends. */
void kuvo_timer_skip(KuvoTimer* timer);
/** Marks an ended timer as seen: an idle timer captures a fresh NOT_STARTED snapshot. */
void kuvo_timer_finalize(KuvoTimer* timer);
/** Waits for the state, the running configuration and the interval index. */
void kuvo_timer_get_run_info(KuvoTimer* timer, KuvoTimerRunInfo* info);
/** Waits for the newest snapshot (captured at the last change, not now). */
void kuvo_timer_get_snapshot(KuvoTimer* timer, KuvoTimerSnapshot* snapshot);
/** Hands a peer's snapshot over (copied); it takes over the timer when it is newer than the
 * newest one and valid. */
void kuvo_timer_set_snapshot(KuvoTimer* timer, const KuvoTimerSnapshot* snapshot);
/** Waits for the slot's stored profile; the id is checked. */
void kuvo_timer_get_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id, KuvoTimerProfile* profile);
/** Hands a peer's profile over (copied); it replaces the slot when it is valid and newer. */
void kuvo_timer_set_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerProfile* profile);
/** Waits for the slot's preset; the id is checked. */
void kuvo_timer_get_preset(KuvoTimer* timer, KuvoTimerProfileId profile_id, KuvoTimerPreset* preset);
/** Replaces the slot's preset (copied, not checked) and stamps the profile; the id is checked. */
void kuvo_timer_set_preset(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerPreset* preset);
/** A switch state reported by the smart-home switch. */
void kuvo_timer_handle_matter(KuvoTimer* timer, MatterSwitchState switch_state);

/** The channel of KuvoTimerEvent. Subscribers run on the service's thread in the middle of a
 * change: they copy what they need and must not make the requests that wait. Any thread. */
VexoPubSub* kuvo_timer_get_pubsub(KuvoTimer* timer);
/** "Off", "Simple" and "Interval": display names of the modes, by KuvoTimerMode. Any thread. */
const char* const* kuvo_timer_get_mode_names(KuvoTimer* timer);
/** Whether the timer counts. Only on the service's thread (its channel's subscribers). */
bool kuvo_timer_is_running(const KuvoTimer* timer);

#ifdef __cplusplus
}
#endif
