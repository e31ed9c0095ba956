// The application around its scenes: the descriptor, the main menu, the updater's settings and
// the views the other scenes share.

#include "firmware_settings_private.h"

#include <settings_app_descriptor.h>
#include <vexo_hal_nvm.h>

#include <toolbox/color.h>
#include <core/record.h>

#include <cstring>
#include <iterator>

namespace {

// Runs the firmware application: the entry opens the records, picks the first scene from the
// updater's last check result and releases everything once the application has closed. The menu
// scene leads to the check and the settings scenes. In the settings scene, callbacks in the GUI
// thread change a copy of the updater's settings under settings_mutex and post an event, and the
// application's thread then saves that copy. The views are kept as pointers in FirmwareSettings,
// where null means not built, so that one function can free the views of different scenes.
constexpr const char* kFrontFont = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kBackFont = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr uint32_t kDetailColor = 0x888888ff;

// label is what the selector shows; id is what is compared with and written to the updater's
// check_channel_id.
struct Channel {
    const char* label;
    const char* id;
};

constexpr Channel kChannels[] = {{"Dev", "development"}, {"RC", "release-candidate"}, {"Rel", "release"}};
// Taken from kChannels entry by entry, so that a selector index means the same channel in both
// arrays; a new channel needs an element in each.
constexpr const char* kChannelLabels[] = {kChannels[0].label, kChannels[1].label, kChannels[2].label};

Gui* gui_of(FirmwareSettings* firmware) {
    return settings_app_get_gui(firmware->app);
}

Widget* front(FirmwareSettings* firmware) {
    return settings_app_get_front_window(firmware->app);
}

Widget* back(FirmwareSettings* firmware) {
    return settings_app_get_back_window(firmware->app);
}

// ---------------------------------------------------------------------------------------------
// Main

// GUI thread.
void on_menu_item(uint32_t index, void* context) {
    // The item's index is already a FirmwareEventMenu value, so it is posted as the event without
    // any translation.
    settings_app_post_custom_event(firmware_of(context)->app, index);
}

void main_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    gui_lock(gui_of(firmware));
    firmware->front_menu = submenu_alloc(front(firmware));
    firmware->back_menu = submenu_alloc(back(firmware));
    submenu_add_item(firmware->front_menu, "Check for update", FirmwareEventMenuCheck, on_menu_item, firmware);
    submenu_add_item(firmware->front_menu, "Settings", FirmwareEventMenuSettings, on_menu_item, firmware);
    // The back rows carry no callback, so a choice is posted once, by the front menu.
    submenu_add_item(firmware->back_menu, "Check for update", FirmwareEventMenuCheck, nullptr, nullptr);
    submenu_add_item(firmware->back_menu, "Settings", FirmwareEventMenuSettings, nullptr, nullptr);
    gui_unlock(gui_of(firmware));
}

void main_exit(void* context) {
    // The shared function skips null pointers, so it suits a scene that built nothing but the two
    // menus.
    firmware_views_free(firmware_of(context));
}

bool main_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        // Back leaves the application: the skeleton asks for the settings menu.
        return false;
    }
    SceneManager* scenes = settings_app_get_scene_manager(firmware->app);
    switch (event->event) {
    case FirmwareEventMenuCheck:
        scene_manager_next_scene(scenes, FirmwareSceneCheck);
        return true;
    case FirmwareEventMenuSettings:
        // settings_event takes this location off again on Back, so the push and the pop must stay
        // paired.
        settings_app_push_location(firmware->app, "SETTINGS");
        scene_manager_next_scene(scenes, FirmwareSceneSettings);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

// GUI thread: the copy changes here, the application thread saves it.
void on_autoupdate(VarItem* item, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    {
        // The lock covers only the change to the copy and is released before the event is posted,
        // as save_settings takes the same mutex to handle that event.
        std::lock_guard lock(firmware->settings_mutex);
        firmware->settings.autoupdate_enabled = var_item_get_value(item) != 0;
    }
    settings_app_post_custom_event(firmware->app, FirmwareEventSettingsChanged);
}

// GUI thread.
void on_channel(VarItem* item, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    {
        std::lock_guard lock(firmware->settings_mutex);
        // The selector was given the labels of this same table, so its value is a valid index
        // here.
        const char* id = kChannels[var_item_get_value(item)].id;
        std::strncpy(firmware->settings.check_channel_id, id, UPDATER_CHECK_CHANNEL_ID_SIZE - 1);
        // strncpy writes no terminator when the id fills the whole count, so the last byte is set
        // by hand.
        firmware->settings.check_channel_id[UPDATER_CHECK_CHANNEL_ID_SIZE - 1] = '\0';
    }
    settings_app_post_custom_event(firmware->app, FirmwareEventSettingsChanged);
}

// Only the front list reacts; the back one shows the same values.
VarItemList* settings_list(FirmwareSettings* firmware, Widget* window, bool reacts, VarItem** autoupdate,
                           VarItem** channel) {
    VarItemList* list = var_item_list_alloc(window);
    *autoupdate = var_item_list_add_switch(list, "Auto-update", reacts ? on_autoupdate : nullptr, firmware);
    // Reads the shared copy, so the caller must hold settings_mutex.
    var_item_set_value(*autoupdate, firmware->settings.autoupdate_enabled ? 1 : 0);
    *channel = nullptr;
    // The channel row exists only with the debug flag. Without it *channel stays null, which is
    // how save_settings knows that there is no such row.
    if (firmware->debug) {
        *channel = var_item_list_add_selector(list, "Channel", nullptr, kChannelLabels, std::size(kChannelLabels),
                                              reacts ? on_channel : nullptr, firmware);
        var_item_set_value(*channel, static_cast<int32_t>(firmware_settings_channel_index(
                                         firmware->settings.check_channel_id)));
    }
    return list;
}

void settings_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    {
        std::lock_guard lock(firmware->settings_mutex);
        // Fetched on every entry to the scene, so that the rows open with what the updater holds
        // now and not with an older copy.
        updater_get_settings(firmware->updater, &firmware->settings);
    }
    // The front items are not kept, because the keys change those rows directly; the back items go
    // into firmware, since save_settings has to write to them.
    VarItem* front_autoupdate = nullptr;
    VarItem* front_channel = nullptr;
    gui_lock(gui_of(firmware));
    // Taken after the GUI lock and held to the end of the function, because settings_list reads
    // the copy for both lists.
    std::lock_guard lock(firmware->settings_mutex);
    firmware->front_list = settings_list(firmware, front(firmware), true, &front_autoupdate, &front_channel);
    firmware->back_list =
        settings_list(firmware, back(firmware), false, &firmware->back_autoupdate, &firmware->back_channel);
    gui_unlock(gui_of(firmware));
}

void settings_exit(void* context) {
    firmware_views_free(firmware_of(context));
}

void save_settings(FirmwareSettings* firmware) {
    UpdaterSettingsV1 settings;
    {
        std::lock_guard lock(firmware->settings_mutex);
        settings = firmware->settings;
    }
    // Taken only after settings_mutex has been released. The callbacks wait for that mutex in the
    // GUI thread, so holding it while waiting for the GUI could leave each thread waiting for the
    // other.
    gui_lock(gui_of(firmware));
    var_item_set_value(firmware->back_autoupdate, settings.autoupdate_enabled ? 1 : 0);
    if (firmware->back_channel != nullptr) {
        var_item_set_value(firmware->back_channel,
                           static_cast<int32_t>(firmware_settings_channel_index(settings.check_channel_id)));
    }
    gui_unlock(gui_of(firmware));
    // The whole structure goes back, so the fields that no row edits keep the values read in
    // settings_enter.
    updater_set_settings(firmware->updater, &settings);
}

bool settings_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Only the location is undone here; returning false leaves the step back to the previous
        // scene to the caller.
        settings_app_pop_location(firmware->app);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != FirmwareEventSettingsChanged) {
        return false;
    }
    // The event carries no value. Two quick changes post two events, and each saves the whole copy
    // as it stands then, so the last save includes both changes.
    save_settings(firmware);
    return true;
}

const Scene kMain = {main_enter, main_exit, main_event, 0};
const Scene kSettings = {settings_enter, settings_exit, settings_event, 0};
// Scenes are chosen by their position in this array, so the order must match the FirmwareScene
// values.
const SceneArray kScenes[FirmwareSceneCount] = {&kMain,
                                                &kSettings,
                                                &firmware_scene_check,
                                                &firmware_scene_result,
                                                &firmware_scene_dialog,
                                                &firmware_scene_low_battery};

Label* text_on(Widget* parent, const char* text, const char* font) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    return label;
}

// An ".anim" path plays (looping its default section), anything else is a still image.
Image* icon_on(Widget* parent, const char* path) {
    const size_t length = std::strlen(path);
    // The length test keeps path + length - 5 inside the string and also asks for a name before
    // the suffix: a bare ".anim" has length 5 and is treated as a still image.
    if (length > 5 && std::strcmp(path + length - 5, ".anim") == 0) {
        AnimPlayer* player = anim_player_alloc(parent);
        anim_player_set_source(player, path);
        anim_player_start(player);
        // Null tells the caller that there is no Image to keep or to pad; the player itself is not
        // handed out.
        return nullptr;
    }
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return image;
}

} // namespace

// An id that is not in the table gives 0, the "Dev" channel, so the result can always be used as a
// selector value. The bound is the size of the updater's id buffer, so the comparison stays inside
// it even without a terminator.
uint32_t firmware_settings_channel_index(const char* channel_id) {
    for (uint32_t i = 0; i < std::size(kChannels); ++i) {
        if (std::strncmp(kChannels[i].id, channel_id, UPDATER_CHECK_CHANNEL_ID_SIZE) == 0) {
            return i;
        }
    }
    return 0;
}

// Builds an icon beside a text on the front display and an icon above one or two texts on the back
// one. The pointers are overwritten without a check, so earlier views must be freed with
// firmware_views_free first. back_detail may be null, which leaves out the second text.
void firmware_views_show_status(FirmwareSettings* firmware, const char* front_icon, const char* front_text,
                                const char* back_icon, int32_t back_spacing, const char* back_primary,
                                const char* back_detail) {
    gui_lock(gui_of(firmware));
    FlexBox* row = flex_box_alloc(front(firmware));
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(row, 2);
    widget_set_align(flex_box_get_base(row), AlignLeftMid);
    // The row is what firmware_views_free later frees; the image and the text placed in it are
    // kept only so that they can be reached.
    firmware->front_row = row;
    firmware->front_image = icon_on(flex_box_get_base(row), front_icon);
    firmware->front_text = text_on(flex_box_get_base(row), front_text, kFrontFont);
    label_set_line_spacing(firmware->front_text, 0);

    FlexBox* column = flex_box_alloc(back(firmware));
    flex_box_set_flow(column, FlexBoxFlowColumn);
    flex_box_set_align(column, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(column, back_spacing);
    widget_set_width(flex_box_get_base(column), LV_PCT(100));
    widget_set_align(flex_box_get_base(column), AlignCenter);
    firmware->back_column = column;
    firmware->back_image = icon_on(flex_box_get_base(column), back_icon);
    // An animated icon leaves back_image null, so the padding is applied to still images only.
    if (firmware->back_image != nullptr) {
        widget_set_padding(image_get_base(firmware->back_image), 0, 0, 2, 7);
    }
    firmware->back_primary = text_on(flex_box_get_base(column), back_primary, kBackFont);
    label_set_text_align(firmware->back_primary, TextAlignCenter);
    if (back_detail != nullptr) {
        Label* detail = text_on(flex_box_get_base(column), back_detail, kBackFont);
        label_set_text_align(detail, TextAlignCenter);
        label_set_text_color(detail, color_hexa_to_rgb(kDetailColor));
    }
    gui_unlock(gui_of(firmware));
}

// Frees whichever views the current scene has built and may be called when there are none, or
// twice, since each pointer is set to null once freed. The loops walk over the addresses of the
// fields, because a copy of the pointer could not reset the field itself.
void firmware_views_free(FirmwareSettings* firmware) {
    gui_lock(gui_of(firmware));
    for (Submenu** menu : {&firmware->front_menu, &firmware->back_menu}) {
        if (*menu != nullptr) {
            submenu_free(*menu);
            *menu = nullptr;
        }
    }
    for (VarItemList** list : {&firmware->front_list, &firmware->back_list}) {
        if (*list != nullptr) {
            var_item_list_free(*list);
            *list = nullptr;
        }
    }
    for (Dialog** dialog : {&firmware->front_dialog, &firmware->back_dialog}) {
        if (*dialog != nullptr) {
            dialog_free(*dialog);
            *dialog = nullptr;
        }
    }
    for (FlexBox** box : {&firmware->front_row, &firmware->back_column}) {
        if (*box != nullptr) {
            flex_box_free(*box);
            *box = nullptr;
        }
    }
    gui_unlock(gui_of(firmware));
    // These point into the lists and boxes freed above, so they are cleared and not freed on their
    // own.
    firmware->back_autoupdate = nullptr;
    firmware->back_channel = nullptr;
    firmware->front_image = nullptr;
    firmware->front_text = nullptr;
    firmware->back_image = nullptr;
    firmware->back_primary = nullptr;
}

extern "C" int32_t firmware_settings_entry(void* arg) {
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "Firmware");
        vexo_string_set_str(descriptor->back_title, "Firmware");
        vexo_string_set_str(descriptor->front_icon,
                            "/ext/apps_assets/firmware_settings/images/microchip_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/firmware_settings/images/microchip_back_11x11.image");
        auto* updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
        UpdaterCheckState check{};
        vexo_state_get(updater_get_check_state(updater), &check);
        vexo_record_close(RECORD_UPDATER);
        // With any other result menu_extra is left as the descriptor came.
        if (check.result == UpdaterCheckResultAvailable) {
            vexo_string_set_str(descriptor->menu_extra, "New");
        }
        return 0;
    }
    auto* firmware = new FirmwareSettings{};
    firmware->updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    firmware->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    // Read once at the start, so the channel row cannot appear or vanish between two visits to the
    // settings scene.
    firmware->debug = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
    firmware->version = vexo_string_alloc();
    firmware->url = vexo_string_alloc();
    firmware->sha256 = vexo_string_alloc();
    UpdaterCheckState check{};
    vexo_state_get(updater_get_check_state(firmware->updater), &check);
    // An update that is already known opens its dialog at once, and any other result opens the
    // menu.
    const uint32_t first =
        check.result == UpdaterCheckResultAvailable ? FirmwareSceneDialog : FirmwareSceneMain;
    const SettingsAppConfig config = {"firmware_settings", "Firmware", kScenes, FirmwareSceneCount, first, firmware};
    // Returns when the application has closed. The scenes use the strings and the records through
    // firmware, so these are released only afterwards, in the reverse order of their creation.
    settings_app_execute(&config, &firmware->app);
    vexo_string_free(firmware->sha256);
    vexo_string_free(firmware->url);
    vexo_string_free(firmware->version);
    vexo_record_close(POWER_RECORD);
    vexo_record_close(RECORD_UPDATER);
    delete firmware;
    return 0;
}
