#pragma once

// The clock's record and scenes, shared by its own files.

#include "clock.h"

#include <clock_view.h>
#include <desktop.h>
#include <flex_layout.h>
#include <gui.h>
#include <nav_bar.h>
#include <scene_manager.h>
#include <time_service.h>
#include <transition_overlay.h>
#include <updater.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>

#define CLOCK_TAG "clock"

typedef enum {
    ClockSceneIdxMain = 0,
    ClockSceneIdxClock = 1,
    ClockSceneIdxSetup = 2,
    ClockSceneIdxsCount = 3,
} ClockSceneIdx;

/** Custom events; 1 and 2 mean what the current scene makes of them. */
enum {
    ClockEventTick = 0,
    ClockEventStartOrSettingsChanged = 1,
    ClockEventSetup = 2,
};

struct Clock {
    ClockArguments arguments;
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* event_queue;
    VexoEventLoopTimer* timer;
    SceneManager* scene_manager;
    Gui* gui;
    Time* time;
    Desktop* desktop;
    Updater* updater;
    ClockSettings settings;
    // Setup's switches write the settings in the GUI thread; the clock's thread saves them.
    VexoMutex* settings_mutex;
    TransitionOverlay* front_transition_overlay;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    // The view the tick refreshes (NULL in Setup) and the time it shows.
    ClockView* view;
    bool shown_valid;
    LocalTime shown;
};

extern const SceneArray clock_scenes[ClockSceneIdxsCount];

/** Posts a custom event. From the clock's own thread it waits up to 3000 ms for room; from the GUI
 * thread's dispatch (`from_gui` true) it does not wait. A failure is logged and the event dropped. */
void clock_internal_fire_event(Clock* clock, uint32_t event, bool from_gui);

/** Shows the current local time in `clock->view` when it differs from what it shows (or always
 * after the view changed). Clock's thread. */
void clock_refresh(Clock* clock);
