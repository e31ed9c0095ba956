/*
 * Keeps one list of scenes and expands it into whatever must agree with it. Here it yields the ids
 * and the handler declarations; kuvo_scene.cpp expands it again into the table that kuvo_alloc
 * gives to the scene manager. Ids and table rows therefore share one order and cannot drift apart.
 */
#pragma once

// The timer application's scenes: their ids and the table the scene manager runs.

#include "kuvo_scene_data.h"

#include <scene_manager.h>

// To add a scene, add a row and define its three handlers. The columns are the id suffix, the
// handler name part and the size of the scene's data; ShowTimer has none and gives 0.
#define KUVO_SCENES(X)                                                                                                 \
    X(Start, start, sizeof(KuvoSceneStartData))                                                                                                    \
    X(Overview, overview, sizeof(KuvoSceneOverviewData))                                                                                              \
    X(Timer, timer, sizeof(KuvoSceneTimerData))                                                                                                    \
    X(Next, next, sizeof(KuvoSceneNextData))                                                                                                      \
    X(Progress, progress, sizeof(KuvoSceneProgressData))                                                                                              \
    X(Ending, ending, sizeof(KuvoSceneEndingData))                                                                                                  \
    X(Finish, finish, sizeof(KuvoSceneFinishData))                                                                                                  \
    X(Setup, setup, sizeof(KuvoSceneSetupData))                                                                                                    \
    X(SetupTimer, setup_timer, sizeof(KuvoSceneSetupTimerData))                                                                                         \
    X(SetupTheme, setup_theme, sizeof(KuvoSceneSetupThemeData))                                                                                         \
    X(SetupSmartHome, setup_smart_home, sizeof(KuvoSceneSetupSmartHomeData))                                                                                \
    X(ShowTimer, show_timer, 0)

// Rows number the ids from 0, so Start is 0, ShowTimer is 11 and KuvoAppSceneMax, the size of the
// table, is 12.
#define KUVO_SCENE_ID(name, fn, size) KuvoAppScene##name,
typedef enum { KUVO_SCENES(KUVO_SCENE_ID) KuvoAppSceneMax } KuvoAppSceneId;
#undef KUVO_SCENE_ID

// A row with setup_timer declares kuvo_scene_setup_timer_on_enter, _on_exit and _on_event. A
// handler that is declared but not defined shows up at link time, since the table takes its
// address.
#define KUVO_SCENE_DECLARE(name, fn, size)                                                                                   \
    void kuvo_scene_##fn##_on_enter(void* context);                                                                    \
    void kuvo_scene_##fn##_on_exit(void* context);                                                                     \
    bool kuvo_scene_##fn##_on_event(const SceneManagerEvent* event, void* context);
KUVO_SCENES(KUVO_SCENE_DECLARE)
#undef KUVO_SCENE_DECLARE

/** The table, by KuvoAppSceneId. */
extern const SceneArray kuvo_scene_handlers[KuvoAppSceneMax];

struct KuvoApp;

/** The picked theme becomes the slot's and the application's; then back to the Setup scene. */
void kuvo_scene_setup_theme_save_selected_theme(struct KuvoApp* app, const KuvoTheme* theme);
