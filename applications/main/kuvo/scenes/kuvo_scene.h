#pragma once

// The timer application's scenes: their ids and the table the scene manager runs.

#include "kuvo_scene_data.h"

#include <scene_manager.h>

#define KUVO_SCENES(X)                                                                                                 \
    X(Start, start, sizeof(KuvoSceneStartData))                                                                                                    \
    X(Overview, overview, 0)                                                                                              \
    X(Timer, timer, sizeof(KuvoSceneTimerData))                                                                                                    \
    X(Next, next, 0)                                                                                                      \
    X(Progress, progress, 0)                                                                                              \
    X(Ending, ending, 0)                                                                                                  \
    X(Finish, finish, 0)                                                                                                  \
    X(Setup, setup, 0)                                                                                                    \
    X(SetupTimer, setup_timer, 0)                                                                                         \
    X(SetupTheme, setup_theme, 0)                                                                                         \
    X(SetupSmartHome, setup_smart_home, 0)                                                                                \
    X(ShowTimer, show_timer, 0)

#define KUVO_SCENE_ID(name, fn, size) KuvoAppScene##name,
typedef enum { KUVO_SCENES(KUVO_SCENE_ID) KuvoAppSceneMax } KuvoAppSceneId;
#undef KUVO_SCENE_ID

#define KUVO_SCENE_DECLARE(name, fn, size)                                                                                   \
    void kuvo_scene_##fn##_on_enter(void* context);                                                                    \
    void kuvo_scene_##fn##_on_exit(void* context);                                                                     \
    bool kuvo_scene_##fn##_on_event(const SceneManagerEvent* event, void* context);
KUVO_SCENES(KUVO_SCENE_DECLARE)
#undef KUVO_SCENE_DECLARE

/** The table, by KuvoAppSceneId. */
extern const SceneArray kuvo_scene_handlers[KuvoAppSceneMax];
