#pragma once

/*
 * The interval timer: its value types, its profiles and snapshots, their JSON forms and the files
 * that keep them.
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
 * What it does not do: no service, no locking. The file functions use the setting provider, whose
 * rewrites are atomic (a power cut leaves the old or the new file); their "/data" paths resolve to
 * the calling thread's application folder, so they are called from threads with the application
 * id "kuvo_timer".
 *
 * Threads: the JSON functions are reentrant and may be called from any thread (not from an
 * interrupt: they allocate). The file functions block on storage requests.
 */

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

/** How the timer application shows a timer, and whether the timer drives the smart-home switch. */
typedef struct {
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

#ifdef __cplusplus
}
#endif
