#pragma once

// The timer application's record and the functions its scenes share.

#include "kuvo.h"

#include <audio.h>
#include <flex_layout.h>
#include <front_display.h>
#include <gui.h>
#include <kuvo_theme.h>
#include <kuvo_timer.h>
#include <loader.h>
#include <mirror_card.h>
#include <nav_bar.h>
#include <scene_manager.h>
#include <transition_overlay.h>
#include <updater.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <stdbool.h>
#include <stdint.h>

#define KUVO_TAG "Kuvo"

typedef enum {
    KuvoAppRunModeNormal = 0,
    // Started by the timer service to show a running timer: no Start scene, leaving ends it.
    KuvoAppRunModeTimer = 1,
} KuvoAppRunMode;

typedef enum {
    KuvoAppPresetIdKuvo = 0,
    KuvoAppPresetIdCustom = 1,
    KuvoAppPresetIdMax = 2,
} KuvoAppPresetId;

typedef struct {
    const char* header_image_path;
    const char* start_anim_path;
    KuvoTimerProfileId profile_id;
} KuvoAppGlobalPreset;

extern const KuvoAppGlobalPreset kuvo_app_global_presets[KuvoAppPresetIdMax];

typedef enum {
    KuvoApiMessageTypeSetConfig = 0,
    KuvoApiMessageTypeShowTimer = 1,
    KuvoApiMessageTypeRequestExit = 2,
    KuvoApiMessageTypeMax = 3,
} KuvoApiMessageType;

typedef struct {
    KuvoApiMessageType type;
    union {
        const KuvoAppConfig* config;
    } data;
    VexoApiLock lock;
} KuvoApiMessage;

// Values below 128 are menu indexes.
typedef enum {
    KuvoCustomEventTimerTick = 129,
    KuvoCustomEventTimerModeChanged = 130,
    KuvoCustomEventTimerStateChanged = 131,
    KuvoCustomEventTimerIntervalEnded = 132,
    KuvoCustomEventTimerPaused = 133,
    KuvoCustomEventTimerSkip = 134,
    KuvoCustomEventTimeIncrement = 135,
    KuvoCustomEventTimeDecrement = 136,
    KuvoCustomEventStartPressed = 137,
    KuvoCustomEventStartReleased = 138,
    KuvoCustomEventStartShortPressed = 139,
    KuvoCustomEventOkShortPressed = 140,
    KuvoCustomEventReturnToStart = 141,
    KuvoCustomEventAnimationCompleted = 142,
    KuvoCustomEventAppConfigChanged = 143,
} KuvoCustomEvent;

typedef enum {
    KuvoTransitionTypeDefault = 0,
    KuvoTransitionTypeAutomatic = 1,
    KuvoTransitionTypeSkip = 2,
    KuvoTransitionTypeSelect = 3,
    KuvoTransitionTypeWork = 4,
    KuvoTransitionTypeRest = 5,
    KuvoTransitionTypeWorkDone = 6,
    KuvoTransitionTypeRestDone = 7,
    KuvoTransitionTypeEnding = 8,
    KuvoTransitionTypeMax = 9,
} KuvoTransitionType;

extern const TransitionOverlayPreset kuvo_transition_presets[KuvoTransitionTypeMax];

struct KuvoApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* event_queue;
    VexoMessageQueue* api_queue;
    SceneManager* scene_manager;

    KuvoTimer* kuvo_timer;
    FrontDisplaySrv* front_display;
    Audio* audio;
    Gui* gui;
    Updater* updater;
    Loader* loader;

    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    MirrorCard* timer_card;
    NavBar* nav_bar;

    KuvoTheme* theme;
    KuvoAppRunMode run_mode;
    KuvoAppConfig config;
    KuvoAppPresetId preset_id;
    bool show_timer_requested;
};

KuvoApp* kuvo_alloc(const char* args);
void kuvo_free(KuvoApp* app);

/** Puts `event` on the application's event queue, waiting for room. */
void kuvo_send_custom_event(KuvoApp* app, uint32_t event);
/** As kuvo_send_custom_event without waiting, for the GUI thread's callbacks: a full queue drops
 * the event with a warning. */
void kuvo_post_custom_event(KuvoApp* app, uint32_t event);
void kuvo_get_timer_preset(KuvoApp* app, KuvoTimerPreset* preset);
void kuvo_set_timer_preset(KuvoApp* app, const KuvoTimerPreset* preset);
/** The profile slot's application configuration into `config`. */
void kuvo_load_app_config(KuvoApp* app);
/** Reads the configured theme (the default one when that fails) and sends AppConfigChanged. */
void kuvo_apply_app_config(KuvoApp* app);
void kuvo_set_priority(KuvoApp* app, bool is_active);
/** Blanks only with the work-only setting; unblanks otherwise. */
void kuvo_set_front_display_blanking(KuvoApp* app, bool is_blanked);
void kuvo_push_location(KuvoApp* app, const char* text);
void kuvo_pop_location(KuvoApp* app);
/** False when the Start scene is not on the stack. */
bool kuvo_return_to_start_scene(KuvoApp* app);
/** Back to the Start scene, or the end of the application when there is none. */
void kuvo_return_to_start_or_exit(KuvoApp* app);
/** Back, or the request to return to the Start scene: what ends every scene of a run. */
bool kuvo_is_leave_event(const SceneManagerEvent* event);
void kuvo_exit(KuvoApp* app);
/** Covers the front display with the transition's overlay; the next scene starts it. */
void kuvo_prepare_transition(KuvoApp* app, KuvoTransitionType type);
void kuvo_start_transition(KuvoApp* app);
/** Whether the service still runs an Interval timer, with `info` filled in. Another source (a
 * snapshot, a profile, the switch) may have changed the timer since the event that opened a scene
 * of the interval run; when it has, the scene leaves at once by kuvo_leave_interval_run. */
bool kuvo_read_interval_run(KuvoApp* app, KuvoTimerRunInfo* info);
/** To the Timer scene while a phase is active, else to the Start scene (or the end). */
void kuvo_leave_interval_run(KuvoApp* app, const KuvoTimerRunInfo* info);
/** Main-layer keys of the interval run's scenes: short Ok and Start as their custom events. */
bool kuvo_interval_run_input(const InputEvent* event, void* context);
/** The navigation bar hidden and the timer card shown, without its header and footer. */
void kuvo_show_timer_card(KuvoApp* app);
