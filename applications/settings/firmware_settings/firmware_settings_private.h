#pragma once

// What the firmware settings' scenes share. Widgets' callbacks (GUI thread) and the updater's and
// power service's news (their threads) only post events; the scenes act in the application's
// thread.

#include "firmware_settings.h"

#include <anim_player.h>
#include <dialog.h>
#include <flex_box.h>
#include <image.h>
#include <label.h>
#include <power.h>
#include <scene_manager.h>
#include <settings_app.h>
#include <submenu.h>
#include <updater.h>
#include <var_item_list.h>
#include <vexo_hal_cortex.h>

#include <core/event_loop.h>
#include <core/pubsub.h>
#include <core/state.h>
#include <core/string.h>

#include <mutex>
#include <utility>
#include <string>

enum FirmwareScene : uint32_t {
    FirmwareSceneMain = 0,
    FirmwareSceneSettings = 1,
    FirmwareSceneCheck = 2,
    FirmwareSceneResult = 3,
    FirmwareSceneDialog = 4,
    FirmwareSceneLowBattery = 5,
    FirmwareSceneCount = 6,
};

// Custom events. 0 is the skeleton's about-to-exit, which no scene acts on.
enum FirmwareEvent : uint32_t {
    FirmwareEventMenuCheck = 1,
    FirmwareEventMenuSettings = 2,
    FirmwareEventSettingsChanged = 3,
    FirmwareEventCheckStopped = 10, // + the UpdaterCheckResult
    FirmwareEventDialogOption = 20, // + the option's index
    FirmwareEventChargeChanged = 30,
    FirmwareEventUsbChanged = 31,
};

constexpr uint32_t firmware_event_check_stopped(UpdaterCheckResult result) {
    return FirmwareEventCheckStopped + static_cast<uint32_t>(result);
}

// What the result scene shows, filled before it opens.
struct FirmwareResultPreset {
    const char* front_image;
    const char* front_text;
    const char* back_image;
    const char* back_primary_text;
    std::string back_detail_text;
};

struct FirmwareSettings {
    SettingsApp* app;
    Updater* updater;
    Power* power;
    bool debug;

    // The views of the scene on screen (children of the windows).
    Submenu* front_menu;
    Submenu* back_menu;
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* back_autoupdate;
    VarItem* back_channel;
    Dialog* front_dialog;
    Dialog* back_dialog;
    FlexBox* front_row;
    FlexBox* back_column;
    Image* front_image;
    Label* front_text;
    Image* back_image;
    Label* back_primary;

    // Settings: the copy the GUI thread edits and the application thread saves.
    std::mutex settings_mutex;
    UpdaterSettingsV1 settings;

    // Check: the subscription to the check state and the end of the retries.
    VexoStateSub* check_subscription;
    VexoHalCortexTimer check_deadline;
    FirmwareResultPreset result;
    VexoEventLoopTimer* result_timer;

    // The update the dialog offers.
    VexoString* version;
    VexoString* url;
    VexoString* sha256;

    VexoPubSubSubscription* power_subscription;
};

inline FirmwareSettings* firmware_of(void* context) {
    return static_cast<FirmwareSettings*>(context);
}

// Views shared by the scenes; each takes the GUI lock itself.
void firmware_views_free(FirmwareSettings* firmware);
// Front: a row of an image or animation and a text; back: a centred column of an image or
// animation, a primary text and, when not NULL, a grey detail.
void firmware_views_show_status(FirmwareSettings* firmware, const char* front_icon, const char* front_text,
                                const char* back_icon, int32_t back_spacing, const char* back_primary,
                                const char* back_detail);

// The channel shown for an updater channel id: its index in the labels, 0 ("Dev") when none.
uint32_t firmware_settings_channel_index(const char* channel_id);

// Update scenes (check, result, dialog, low battery).
extern const Scene firmware_scene_check;
extern const Scene firmware_scene_result;
extern const Scene firmware_scene_dialog;
extern const Scene firmware_scene_low_battery;
