#pragma once

// The update screens' records, shared by the start-up side, the screen thread and its scenes.

#include "update_ui.h"

#include <gui.h>
#include <scene_manager.h>
#include <updater.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>

#define UPDATE_UI_TAG "UpdateUi"
#define UPDATE_UI_QUEUE_LENGTH 8u
#define UPDATE_UI_PUT_WAIT_MS 3000u
#define UPDATE_UI_FAILURE_SHOW_MS 4000u

#define UPDATE_UI_FONT_SMALL "/ext/apps_assets/shared/fonts/kuvo_regular_5.font"
#define UPDATE_UI_FONT_MEDIUM "/ext/apps_assets/shared/fonts/kuvo_regular_7.font"
#define UPDATE_UI_FONT_LARGE "/ext/apps_assets/shared/fonts/kuvo_regular_9.font"

/** The scene manager's custom event: the next update state is in `UpdateUi::state`. */
#define UPDATE_UI_EVENT_STATE 0u

typedef enum {
    UpdateUiSceneDownload = 0,
    UpdateUiScenePrepare = 1,
    UpdateUiSceneFailure = 2,
    UpdateUiSceneCount = 3,
} UpdateUiScene;

/** Lives for ever; the updater's state callback and the screen threads share it. */
typedef struct {
    Updater* updater;
    /** Released to make a running screen thread end. */
    VexoSemaphore* exit_thread_semaphore;
    /** Held while a screen thread runs. */
    VexoSemaphore* join_thread_semaphore;
    bool is_updater_session_active;
    uint32_t startup_scene_idx;
    /** Of UpdaterUpdateState, in the order they were published; read by the screen thread. */
    VexoMessageQueue* event_queue;
} UpdateUiStartup;

typedef struct {
    VexoString* front_text;
    VexoString* back_primary_text;
    VexoString* back_detail_text;
} UpdateUiFailurePreset;

typedef struct {
    UpdateUiStartup* startup;
    Gui* gui;
    Updater* updater;
    SceneManager* scene_manager;
    VexoEventLoop* event_loop;
    /** Of InputEvent. */
    VexoMessageQueue* input_queue;
    UpdateUiFailurePreset failure_preset;
    Widget* front_scene_window;
    Widget* back_scene_window;
    /** The state the scene is handling. */
    UpdaterUpdateState state;
    /** The scenes' widgets, freed on their exit. */
    void* scene_view;
    VexoEventLoopTimer* failure_timer;
} UpdateUi;

extern const SceneArray update_ui_scenes[UpdateUiSceneCount];

/** Ends the screen thread's loop (the screens close). */
void update_ui_close(UpdateUi* ui);
/** Runs the screens in the calling thread until they close. */
int32_t update_ui_thread(void* context);
