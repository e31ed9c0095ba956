/*
 * Holds the state that the entry, the Matter callback and the scenes share. The callback writes
 * the status and posts an event, and the scenes then read the newest value. Scenes create their
 * widgets on enter and free them on exit.
 */
#pragma once

#include "matter_code_view.h"
#include "wifi_poller.h"

#include <brightness_control.h>
#include <matter.h>
#include <settings_app.h>
#include <status_lights.h>
#include <status_view.h>
#include <submenu.h>

#include <core/pubsub.h>

#include <atomic>

/* These ids index matter_scenes, and from SceneIdCommissionStart on also kScreens, so their order
   must match both tables. */
typedef enum {
    SceneIdMain = 0,
    SceneIdPairing = 1,
    SceneIdCommissionStart = 2,
    SceneIdCommissionDone = 3,
    SceneIdCommissionFail = 4,
    SceneIdReboot = 5,
    SceneIdCount = 6,
} MatterSettingsSceneId;

enum {
    AppEventAboutToExit = 0,
    AppEventMatterCommStart = 1,
    AppEventMatterCommComplete = 2,
    AppEventMatterCommFail = 3,
    AppEventRequiredWifiNotAvailable = 4,
    SceneCustomEventMenuItemClicked = 5,
};

enum {
    SceneSubmenuIndexPairing = 0,
    SceneSubmenuIndexReset = 1,
};

typedef struct {
    SettingsApp* app;
    Gui* gui;
    WifiPoller* wifi_poller;
    Matter* matter;
    VexoPubSubSubscription* matter_subscription;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    /** The newest commissioning status the service published: events only say "look". */
    std::atomic<int> commissioning;
    std::atomic<uint32_t> menu_idx;
    /* True only between a completed enter of the main or pairing scene and its exit, so an enter
       that returned early has nothing undone. */
    bool ui_initialized;
    Submenu* submenus[2];
    StatusView* status_views[2];
    MatterCodeView* back_codes;
} MatterSettings;

extern const SceneArray matter_scenes[SceneIdCount];

/** Posts AppEventRequiredWifiNotAvailable and returns false unless the poller saw the link up. */
bool matter_settings_check_wifi_connectivity(MatterSettings* settings);
