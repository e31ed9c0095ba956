// Pairing mode, connected, forget device and its confirmation. Service news arrives as custom
// events; every widget change happens here, in the application's thread, under the GUI lock.

#include "ble_settings_private.h"

#include <core/check.h>
#include <core/string.h>

namespace {

// Implements the four scenes as enter, event and exit functions that share one BleSettings. Enter
// builds widgets on both displays, and exit frees them and clears their pointers. The model, the
// timer, the menu and the dialog do not touch the scenes directly: they post event numbers that
// the current scene's event function handles. Pairing moves on to Connected once a device is
// paired, Forget moves on to its confirmation, and the other outcomes leave the application or go
// one scene back.
constexpr const char* kPairingAnim = "/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim";
constexpr const char* kBackIcon = "/ext/apps_assets/ble_settings/images/ble_back_white_11x11.image";
constexpr const char* kFrontCheck = "/ext/apps_assets/settings/images/checkmark_front_8x6.image";
constexpr const char* kBackCheck = "/ext/apps_assets/settings/images/checkmark_back_12x10.image";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/kuvo_regular_9.font";
constexpr uint32_t kConnectedMs = 3000;
constexpr int kOverride = 100;
// Six digits, for color_hex_to_rgb; the two colours below have eight and go through
// color_hexa_to_rgb.
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kNameColor = 0x888888ff;
constexpr uint32_t kForgetColor = 0xed0018ff;

BleSettings* of(void* context) {
    return static_cast<BleSettings*>(context);
}

void post(BleSettings* settings, uint32_t event) {
    settings_app_post_custom_event(settings->app, event);
}

// Runs with the model's lock held and possibly on another thread, so it does no more than
// translate the event and post it. Asking the model for its state here would wait for a lock that
// is already taken.
void on_model(BleModelStateEvent event, void* context) {
    switch (event) {
    case BleModelStateEventBleChanged:
        post(of(context), BleSettingsEventBleChanged);
        break;
    case BleModelStateEventNameChanged:
        post(of(context), BleSettingsEventNameChanged);
        break;
    case BleModelStateEventPairingTimeout:
        post(of(context), BleSettingsEventPairingTimeout);
        break;
    }
}

FlexBox* row_on(Widget* window, int32_t spacing) {
    FlexBox* row = flex_box_alloc(window);
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(row, spacing);
    widget_set_align(flex_box_get_base(row), AlignLeftMid);
    return row;
}

FlexBox* column_on(Widget* window) {
    FlexBox* column = flex_box_alloc(window);
    flex_box_set_flow(column, FlexBoxFlowColumn);
    flex_box_set_align(column, FlexBoxAlignCenter, FlexBoxAlignCenter);
    // Full width, so that the centred children stand in the middle of the display and not merely
    // of the widest one.
    widget_set_width(flex_box_get_base(column), LV_PCT(100));
    widget_set_align(flex_box_get_base(column), AlignCenter);
    return column;
}

Label* text_on(FlexBox* box, const char* text, const char* font) {
    Label* label = label_alloc(flex_box_get_base(box));
    label_set_font(label, font);
    label_set_text(label, text);
    return label;
}

// Frees whatever views the scene made (they are children of the windows).
void free_views(BleSettings* settings) {
    // Serves all four scenes: a pointer the current scene did not set is NULL and is skipped.
    gui_lock(settings->gui);
    if (settings->front_row != nullptr) {
        flex_box_free(settings->front_row);
    }
    if (settings->back_column != nullptr) {
        flex_box_free(settings->back_column);
    }
    // Taken by reference so that the NULL lands in settings itself; otherwise the next scene's
    // exit would free the same submenu again.
    for (Submenu*& submenu : settings->submenus) {
        if (submenu != nullptr) {
            submenu_free(submenu);
        }
        submenu = nullptr;
    }
    for (Dialog*& dialog : settings->dialogs) {
        if (dialog != nullptr) {
            dialog_free(dialog);
        }
        dialog = nullptr;
    }
    gui_unlock(settings->gui);
    settings->front_row = nullptr;
    settings->back_column = nullptr;
    // The name view, like the icon, the animation and the labels, is a child of the row or column
    // and is not freed on its own. Clearing the pointer tells pairing_event that there is nothing
    // to update.
    settings->name_view = nullptr;
}

void show_name(BleSettings* settings) {
    VexoString* name = vexo_string_alloc();
    // The name is fetched before the GUI lock is taken, so drawing does not wait for the
    // device-name service.
    ble_model_get_name(settings->model, name);
    gui_lock(settings->gui);
    named_label_view_set_text(settings->name_view, vexo_string_get_cstr(name));
    gui_unlock(settings->gui);
    vexo_string_free(name);
}

// ---------------------------------------------------------------------------------------------
// Pairing mode

void pairing_enter(void* context) {
    BleSettings* settings = of(context);
    // Set before the start, so that news published while the service starts advertising is not
    // missed.
    ble_model_set_state_callback(settings->model, on_model, settings);
    // A refused start leaves before any view exists. front_row then stays NULL, which pairing_exit
    // takes as the sign that there is nothing to undo.
    if (!ble_model_start(settings->model)) {
        settings_app_leave(settings->app);
        return;
    }
    SettingsApp* app = settings->app;
    gui_lock(settings->gui);
    settings->front_row = row_on(settings_app_get_front_window(app), 2);
    AnimPlayer* anim = anim_player_alloc(flex_box_get_base(settings->front_row));
    anim_player_set_source(anim, kPairingAnim);
    anim_player_start(anim);
    Label* front_text = text_on(settings->front_row, "Pairing mode...", kFont5);
    widget_set_padding(label_get_base(front_text), 0, 0, 0, 1);

    settings->back_column = column_on(settings_app_get_back_window(app));
    Image* icon = image_alloc(flex_box_get_base(settings->back_column));
    image_set_source(icon, kBackIcon);
    widget_set_padding(image_get_base(icon), 2, 3, 2, 3);
    widget_set_margin(image_get_base(icon), 0, 0, 0, 6);
    Label* back_text = text_on(settings->back_column, "Pairing mode...", kFont9);
    widget_set_margin(label_get_base(back_text), 0, 0, 0, 2);
    settings->name_view = named_label_view_alloc(flex_box_get_base(settings->back_column));
    named_label_view_set_title(settings->name_view, "Device name: ");
    named_label_view_set_color(settings->name_view, color_hexa_to_rgb(kNameColor));
    gui_unlock(settings->gui);
    // Called after gui_unlock because show_name takes the GUI lock itself.
    show_name(settings);

    // The brightness override and the blinking are both taken back in pairing_exit.
    brightness_control_set_brightness_override(settings->brightness_control, BrightnessControlModuleStatusLights,
                                               kOverride);
    status_lights_run_preset(settings->status_lights, StatusLightsPresetBlink, color_hex_to_rgb(kBlue));
}

bool pairing_event(const SceneManagerEvent* event, void* context) {
    BleSettings* settings = of(context);
    // Other event types, Back among them, are reported as not handled and left to the skeleton.
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case BleSettingsEventBleChanged:
        // The event carries no status, so the model is asked for the latest one. The Advertising
        // caused by this scene's own start ends up in the return false below.
        if (ble_model_is_device_paired(settings->model)) {
            scene_manager_next_scene(settings_app_get_scene_manager(settings->app), BleSettingsSceneConnected);
            return true;
        }
        return false;
    case BleSettingsEventNameChanged:
        // No name view exists after a refused start, yet a change of name may still be waiting in
        // the queue.
        if (settings->name_view != nullptr) {
            show_name(settings);
        }
        return true;
    case BleSettingsEventPairingTimeout:
        // Advertising is not stopped here; pairing_exit does that for the timeout as well as for
        // Back.
        settings_app_leave(settings->app);
        return true;
    default:
        return false;
    }
}

void pairing_exit(void* context) {
    BleSettings* settings = of(context);
    // Read before free_views sets front_row to NULL.
    const bool started = settings->front_row != nullptr;
    // Done first, even after a refused start, so that the model posts nothing more to the scenes
    // that follow.
    ble_model_set_state_callback(settings->model, nullptr, nullptr);
    if (!started) {
        return;
    }
    // Without a pairing the scene ended by Back or by the timeout, and advertising has to be
    // stopped. With one, the paired status has already stopped the limit's timer in on_ble_state,
    // and the service is left as it is.
    if (!ble_model_is_device_paired(settings->model)) {
        ble_model_stop(settings->model);
    }
    free_views(settings);
    status_lights_run_preset(settings->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0));
    brightness_control_reset_brightness_override(settings->brightness_control, BrightnessControlModuleStatusLights);
}

// ---------------------------------------------------------------------------------------------
// Connected

void on_connected_timer(void* context) {
    // Goes through the event queue because the timer's function must not change scenes itself.
    post(of(context), BleSettingsEventChosen);
}

void connected_enter(void* context) {
    BleSettings* settings = of(context);
    SettingsApp* app = settings->app;
    gui_lock(settings->gui);
    settings->front_row = row_on(settings_app_get_front_window(app), 2);
    // The image's handle is not kept, since it goes together with the row.
    image_set_source(image_alloc(flex_box_get_base(settings->front_row)), kFrontCheck);
    text_on(settings->front_row, "Connected", kFont5);
    settings->back_column = column_on(settings_app_get_back_window(app));
    image_set_source(image_alloc(flex_box_get_base(settings->back_column)), kBackCheck);
    Label* text = text_on(settings->back_column, "Connected", kFont9);
    widget_set_margin(label_get_base(text), 0, 0, 8, 0);
    gui_unlock(settings->gui);
    // Runs once: after 3000 ms the screen closes by itself unless Back came first. The timer is
    // started after the widgets are complete and the GUI lock is released.
    settings->connected_timer = vexo_timer_alloc(on_connected_timer, VexoTimerTypeOnce, settings);
    vexo_timer_start(settings->connected_timer, kConnectedMs);
}

bool connected_event(const SceneManagerEvent* event, void* context) {
    BleSettings* settings = of(context);
    // Consumed either way: the pairing scene below would start advertising again.
    if (event->type == SceneManagerEventTypeBack ||
        (event->type == SceneManagerEventTypeCustom && event->event == BleSettingsEventChosen)) {
        // After Back at one second, say, the timer would otherwise still post its event two
        // seconds later, while the application is leaving.
        vexo_timer_stop(settings->connected_timer);
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

void connected_exit(void* context) {
    BleSettings* settings = of(context);
    // Freed here and not where it is stopped, so that it goes however the scene ends.
    vexo_timer_free(settings->connected_timer);
    settings->connected_timer = nullptr;
    free_views(settings);
}

// ---------------------------------------------------------------------------------------------
// Forget device

void on_forget_item(uint32_t index, void* context) {
    (void)index;
    post(of(context), BleSettingsEventChosen);
}

void forget_enter(void* context) {
    BleSettings* settings = of(context);
    SettingsApp* app = settings->app;
    gui_lock(settings->gui);
    settings->submenus[0] = submenu_alloc(settings_app_get_front_window(app));
    settings->submenus[1] = submenu_alloc(settings_app_get_back_window(app));
    // The front item alone has a callback, so one press posts one event; the back menu just
    // mirrors the text.
    submenu_add_item(settings->submenus[0], "Forget device", 1, on_forget_item, settings);
    submenu_add_item(settings->submenus[1], "Forget device", 1, nullptr, nullptr);
    gui_unlock(settings->gui);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    BleSettings* settings = of(context);
    // Back is not handled here and is left to the skeleton.
    if (event->type == SceneManagerEventTypeCustom && event->event == BleSettingsEventChosen) {
        scene_manager_next_scene(settings_app_get_scene_manager(settings->app), BleSettingsSceneForgetConfirm);
        return true;
    }
    return false;
}

void forget_exit(void* context) {
    free_views(of(context));
}

// ---------------------------------------------------------------------------------------------
// Forget device confirmation

void on_dialog(uint8_t option, void* context) {
    // Option 0 is "Forget", the first text given to dialog_set_options; any other index counts as
    // "Cancel".
    post(of(context), option == 0 ? BleSettingsEventChosen : BleSettingsEventCancel);
}

void confirm_enter(void* context) {
    BleSettings* settings = of(context);
    SettingsApp* app = settings->app;
    gui_lock(settings->gui);
    settings->dialogs[0] = dialog_alloc(settings_app_get_front_window(app));
    settings->dialogs[1] = dialog_alloc(settings_app_get_back_window(app));
    // Both displays show the same question and options, but the colours and the callback are set
    // on the front dialog alone, so an answer is posted once.
    for (Dialog* dialog : settings->dialogs) {
        dialog_set_text(dialog, "Forget device?");
        dialog_set_options(dialog, "Forget", "Cancel");
    }
    dialog_set_option_colors(settings->dialogs[0], color_hexa_to_rgb(kForgetColor), color_hex_to_rgb(0xffffff));
    dialog_set_callback(settings->dialogs[0], on_dialog, settings);
    gui_unlock(settings->gui);
}

bool confirm_event(const SceneManagerEvent* event, void* context) {
    BleSettings* settings = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case BleSettingsEventChosen:
        // A forget the service refused keeps the pairing, so the next opening offers it again.
        if (ble_model_forget(settings->model)) {
            // After a successful forget the service is also told to stop advertising, and the
            // pairing limit ends, before the application leaves.
            ble_model_stop(settings->model);
        }
        settings_app_leave(settings->app);
        return true;
    case BleSettingsEventCancel:
        // Goes back to "Forget device", which builds its menus anew on entering.
        scene_manager_previous_scene(settings_app_get_scene_manager(settings->app));
        return true;
    default:
        return false;
    }
}

void confirm_exit(void* context) {
    free_views(of(context));
}

// The rows follow the order of BleSettingsScene, 0 for pairing to 3 for the confirmation, because
// scenes are chosen by index. A row names enter, exit and event in that order, so the event
// function comes last although it is defined between the other two.
const Scene kRows[BleSettingsSceneCount] = {
    {pairing_enter, pairing_exit, pairing_event, 0},
    {connected_enter, connected_exit, connected_event, 0},
    {forget_enter, forget_exit, forget_event, 0},
    {confirm_enter, confirm_exit, confirm_event, 0},
};

} // namespace

// The extern declaration in ble_settings_private.h gives this const array external linkage;
// without it the name would stay local in C++ and run could not refer to it. A new scene needs an
// entry here, a row above and a value in the enum.
const SceneArray ble_settings_scenes[BleSettingsSceneCount] = {&kRows[0], &kRows[1], &kRows[2], &kRows[3]};
