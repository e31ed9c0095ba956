#pragma once

/*
 * The skeleton every settings application runs on. An application describes itself (its loader
 * name, the location shown in the navigation bar, its scene table) and gets: an event loop; a
 * queue of short Back presses taken from the Main layer; a queue of custom events that service
 * callbacks post from any thread and that reach the current scene; the front window on the Main
 * layer's front root and, on the back root, a "SETTINGS" navigation bar over the back window; a
 * signal callback (exit stops the loop, about-to-exit posts custom event 0). Back on the first
 * scene asks the desktop for "settings_menu" with the application's name, so that the menu opens
 * on its entry again.
 *
 * Alloc, run and free in the application's thread; a NULL handle or configuration stops the
 * system.
 */

#include <desktop.h>
#include <gui.h>
#include <nav_bar.h>
#include <scene_manager.h>

#include <core/event_loop.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Custom event the about-to-exit signal posts. */
#define SETTINGS_APP_EVENT_ABOUT_TO_EXIT 0u

typedef struct {
    /** The loader's name of the application, handed back to "settings_menu" when it leaves. */
    const char* app_name;
    /** Shown in capitals after "SETTINGS" (for example "Smart home"). */
    const char* location;
    /** One scene per id (not owned). */
    const SceneArray* scenes;
    uint32_t scene_count;
    uint32_t first_scene;
    /** Given to every scene handler. */
    void* scene_context;
    /** True: no signal callback of the application's own; the event loop's stops it on exit and
     * about-to-exit is not answered. */
    bool loop_signals_only;
} SettingsAppConfig;

typedef struct SettingsApp SettingsApp;

/** Opens "gui" and "desktop" (waiting for them) and builds the windows; the configuration's
 * strings and table must outlive the application. */
SettingsApp* settings_app_alloc(const SettingsAppConfig* config);
/** Enters the first scene and runs until the exit signal (or settings_app_stop). */
void settings_app_run(SettingsApp* app);
/** Alloc, run and free in one: `*app` holds the application while it runs (its scenes find it
 * there) and NULL afterwards. */
void settings_app_execute(const SettingsAppConfig* config, SettingsApp** app);
/** Ends run from the application's own thread. */
void settings_app_stop(SettingsApp* app);
/** Exits the current scene and frees everything in reverse order. */
void settings_app_free(SettingsApp* app);

Gui* settings_app_get_gui(SettingsApp* app);
/** For the scenes' timers and ticks; application thread only. */
VexoEventLoop* settings_app_get_event_loop(SettingsApp* app);
SceneManager* settings_app_get_scene_manager(SettingsApp* app);
NavBar* settings_app_get_nav_bar(SettingsApp* app);
/** Application thread, not under gui_lock (they take it): a scene's place after the
 * application's on the navigation bar, and back. `name` must outlive its place there. */
void settings_app_push_location(SettingsApp* app, const char* name);
void settings_app_pop_location(SettingsApp* app);
/** Windows for the scenes' views; change them only under gui_lock. */
Widget* settings_app_get_front_window(SettingsApp* app);
Widget* settings_app_get_back_window(SettingsApp* app);

/** Application thread: what a short Back does (the current scene first, then the previous scene
 * or the settings menu), for scenes that take another key as Back. */
void settings_app_handle_back(SettingsApp* app);

/** Any thread, never waits: false when the queue of 8 is full and the event is dropped. */
bool settings_app_post_custom_event(SettingsApp* app, uint32_t event);

/** The "desktop" record the application holds. */
Desktop* settings_app_get_desktop(SettingsApp* app);
/** Asks the desktop for "settings_menu" with the application's name, as Back on the first scene
 * does; the application is stopped afterwards. */
void settings_app_leave(SettingsApp* app);

#ifdef __cplusplus
}
#endif
