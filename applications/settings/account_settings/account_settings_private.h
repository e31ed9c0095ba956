/*
 * Gathers the state that the entry code and the scenes share. News from the model, the Wi-Fi
 * subscription and the front's controls arrives as AppEvent numbers, which the current scene
 * handles with AccountSettings as its context. The widget pointers belong to the scene that is
 * showing and are cleared when it exits.
 */
#pragma once

#include "account_info_view.h"
#include "account_model.h"
#include "link_pin_view.h"

#include <dialog.h>
#include <settings_app.h>
#include <status_view.h>
#include <submenu.h>

#include <core/state.h>

/* The values index account_scenes, so both must keep the same order. */
typedef enum {
    AccountSceneConnecting = 0,
    AccountSceneNotLinkedMenu = 1,
    AccountSceneLinkPin = 2,
    AccountSceneLinkedInfo = 3,
    AccountSceneLinkedMenu = 4,
    AccountSceneUnlink = 5,
    AccountSceneError = 6,
    AccountSceneCount = 7,
} AccountScene;

/* Values 1 to 5 follow AccountModelEvent in order, because on_model adds a fixed offset:
   PinTimeout, 2, becomes 3. */
typedef enum {
    AppEventAboutToExit = 0,
    AppEventAccountStateChange = 1,
    AppEventAccountLinkPin = 2,
    AppEventAccountLinkPinTimeout = 3,
    AppEventAccountLinkDone = 4,
    AppEventAccountUnlinked = 5,
    AppEventWifiDisconnected = 6,
    /** The owner chose: a menu item, Ok or Start, or the PIN's countdown ran out. */
    AppEventSceneEventsStart = 7,
} AppEvent;

typedef struct {
    SettingsApp* app;
    Gui* gui;
    AccountModel* model;
    VexoStateSub* wifi_state_sub;
    /** The Wi-Fi state last seen (service thread only). */
    uint8_t wifi_state;
    char link_pin[5];
    time_t pin_valid_untill;
    Widget* ok_key;
    StatusView* status_views[2];
    Submenu* submenus[2];
    LinkPinView* pin_views[2];
    AccountInfoView* info_views[2];
    Dialog* dialogs[2];
} AccountSettings;

extern const SceneArray account_scenes[AccountSceneCount];

void account_settings_leave_for_wifi(AccountSettings* settings);
