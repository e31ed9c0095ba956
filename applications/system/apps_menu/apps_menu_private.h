#pragma once

// The menu's record and scenes, shared by its own files.

#include "apps_menu.h"

#include <desktop.h>
#include <flex_layout.h>
#include <gui.h>
#include <nav_bar.h>
#include <scene_manager.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <atomic>

#define APPS_MENU_TAG "AppsMenu"

typedef enum {
    AppsMenuCustomEventLaunchMain = 0,
    AppsMenuCustomEventAboutToExit = 1,
    /** An entry was chosen; its index is in `chosen_entry`. */
    AppsMenuCustomEventSceneEventsStart = 2,
} AppsMenuCustomEvent;

typedef enum {
    AppsMenuSceneStart = 0,
    AppsMenuSceneMain = 1,
    AppsMenuScenesCount = 2,
} AppsMenuScene;

struct AppsMenu {
    const char* launching_application;
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* event_queue;
    Desktop* desktop;
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    AppsMenuSettings settings;
    // Both displays' menus report one key press; the first report wins until the thread takes it.
    std::atomic<bool> choice_pending;
    uint32_t chosen_entry;
    bool start_scene_entered;
};

extern const SceneArray apps_menu_scenes[AppsMenuScenesCount];

/** Any thread, never waits: a full queue drops the event with a warning. */
void apps_menu_post_event(AppsMenu* menu, uint32_t event);
