#pragma once

#include "wifi_model.h"

#include <dialog.h>
#include <image.h>
#include <label.h>
#include <settings_app.h>
#include <status_view.h>
#include <submenu.h>
#include <wifi_not_connected_view.h>

typedef enum {
    WifiSettingsSceneNotConnected = 0,
    WifiSettingsSceneState = 1,
    WifiSettingsSceneMenu = 2,
    WifiSettingsSceneInfo = 3,
    WifiSettingsSceneForget = 4,
    WifiSettingsSceneDisconnecting = 5,
    WifiSettingsSceneCount = 6,
} WifiSettingsScene;

enum {
    WifiSettingsEventStateChanged = 1,
    /** Per scene: Ok (state, info), "View IP address", "Forget". */
    WifiSettingsEventFirst = 2,
    /** Per scene: "Forget network", "Cancel". */
    WifiSettingsEventSecond = 3,
};

/** One display's copy of a scene's views (front 0, back 1). */
typedef struct {
    Widget* root;
    Label* status;
    Label* ssid;
    Label* address;
    Image* icon;
} WifiSettingsViews;

typedef struct {
    SettingsApp* app;
    WifiModel* model;
    Gui* gui;
    WifiSettingsViews views[2];
    WifiNotConnectedView* not_connected[2];
    Submenu* submenus[2];
    Dialog* dialogs[2];
    StatusView* status_views[2];
    bool forgotten;
} WifiSettingsApp;

extern const SceneArray wifi_settings_scenes[WifiSettingsSceneCount];
