#pragma once

// The menu's state, shared by its building and its two scenes.

#include <anim_title_card.h>
#include <back_display.h>
#include <desktop.h>
#include <flex_layout.h>
#include <front_display.h>
#include <gui.h>
#include <menu.h>
#include <nav_bar.h>
#include <scene_manager.h>
#include <title_card.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <cstddef>
#include <string>
#include <vector>

enum SettingsMenuScene : uint32_t {
    SettingsMenuSceneStart = 0,
    SettingsMenuSceneMain = 1,
    SettingsMenuSceneCount = 2,
};

enum SettingsMenuEvent : uint32_t {
    // From thread signal 1.
    SettingsMenuEventAboutToExit = 0,
    // Start scene: enter the list; Main scene: open the selected entry.
    SettingsMenuEventChoose = 1,
};

struct SettingsMenuApp {
    // The application id to preselect; emptied once the list has been shown.
    std::string launching_subapp;
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* event_queue;
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    GuiLayer* layer;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;

    // Start scene.
    AnimTitleCard* front_title;
    TitleCard* back_title;
    VexoEventLoopTimer* title_timer;
    bool title_timer_first;
    bool start_entered_before;

    // Main scene: the menus and, per position in them, the row of the settings table.
    Menu* front_menu;
    Menu* back_menu;
    std::vector<size_t> rows;
};

// Any thread; the event is dropped (and logged) when the queue is full.
void settings_menu_post_event(SettingsMenuApp* app, uint32_t event);

extern const SceneArray settings_menu_scenes[SettingsMenuSceneCount];
