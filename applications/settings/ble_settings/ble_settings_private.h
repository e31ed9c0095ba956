#pragma once

#include "ble_model.h"
#include "named_label_view.h"

#include <anim_player.h>
#include <brightness_control.h>
#include <dialog.h>
#include <flex_box.h>
#include <image.h>
#include <label.h>
#include <settings_app.h>
#include <status_lights.h>
#include <submenu.h>

#include <core/timer.h>

typedef enum {
    BleSettingsScenePairing = 0,
    BleSettingsSceneConnected = 1,
    BleSettingsSceneForget = 2,
    BleSettingsSceneForgetConfirm = 3,
    BleSettingsSceneCount = 4,
} BleSettingsScene;

/** Custom events; 0 is the skeleton's about-to-exit, which no scene needs. */
enum {
    BleSettingsEventBleChanged = 1,
    BleSettingsEventNameChanged = 2,
    BleSettingsEventPairingTimeout = 3,
    /** Per scene: the connected screen's time is up, "Forget device" or "Forget" was chosen. */
    BleSettingsEventChosen = 1,
    BleSettingsEventCancel = 2,
};

typedef struct {
    SettingsApp* app;
    BleModel* model;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    Gui* gui;
    /* The current scene's views; NULL when it has none. */
    FlexBox* front_row;
    FlexBox* back_column;
    NamedLabelView* name_view;
    Submenu* submenus[2];
    Dialog* dialogs[2];
    VexoTimer* connected_timer;
} BleSettings;

extern const SceneArray ble_settings_scenes[BleSettingsSceneCount];

/** "/ext/apps_assets/ble_settings/images/<name>" by status, for the descriptor. */
void ble_settings_icons(BleServiceStatus status, const char** front, const char** back);
