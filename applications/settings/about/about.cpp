// Four scenes: the menu and three pages. Each page builds its text once and shows it on both
// displays; the encoder scrolls the windows.

#include "about.h"
#include "about_private.h"

#include <device_name.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <sl_info.h>
#include <status_view.h>
#include <submenu.h>
#include <version.h>
#include <vexo_hal_version.h>

#include <core/record.h>
#include <core/string.h>
#include <kernel/kernel.h>

#include <atomic>

#include "about_product.h"

namespace {

// Shows what the device is, on both displays. The main scene fills a submenu, and choosing an item
// posts a custom event whose number is the id of the scene to open. A page's enter handler then
// builds its widgets in the two windows while it holds the GUI lock, and page_exit, shared by the
// three pages, frees them and resets the windows. The handlers get the same About as their
// context. The location that main_event pushes when a page opens is popped by page_event on Back,
// so the two must stay paired.
enum AboutScene : uint32_t {
    AboutSceneMain = 0,
    AboutSceneGeneral = 1,
    AboutSceneFirmware = 2,
    AboutSceneCompliance = 3,
    AboutSceneCount = 4,
};

constexpr const char* kFrontFont = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kBackFont = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
// Bare file names: compliance_enter puts the image directory in front of them.
constexpr const char* kMarks[] = {"about_fcc_back_24x24.image", "about_ce_back_24x24.image",
                                  "about_uk_back_24x24.image", "about_dispose_back_24x24.image",
                                  "about_rohs_back_24x24.image"};

// The label is shown in both menus and the location is pushed to the navigation bar. The main
// scene's entry may hold nulls because the menu loop starts at AboutSceneGeneral and main_event
// refuses id 0 before it indexes the table.
struct MenuItem {
    const char* label;
    const char* location;
};

// Indexed by scene id.
constexpr MenuItem kItems[AboutSceneCount] = {
    {nullptr, nullptr},
    {"General", "GENERAL"},
    {"Firmware", "FIRMWARE"},
    {"Compliance Info", "COMPLIANCE INFO"},
};

// State of one run. about_entry value-initialises it, so the widget pointers start as null, which
// page_exit relies on to tell which kind of page was built.
struct About {
    SettingsApp* app;
    // Main: the item chosen in the GUI thread, and the one to select again on return.
    Submenu* front_menu;
    Submenu* back_menu;
    // Holds a scene id, not a row number. It is written in the GUI thread and read by main_enter,
    // and it outlives the menus, which are freed each time the main scene is left.
    std::atomic<uint32_t> menu_index;
    // The pages.
    Label* front_label;
    Label* back_label;
    // Set by compliance_enter alone, together with back_column, while the two labels are set by
    // show_text. An open page therefore has one of the two pairs non-null.
    StatusView* front_status;
    FlexLayout* back_column;
};

// GUI thread.
void on_item(uint32_t index, void* context) {
    auto* about = static_cast<About*>(context);
    // Stored before the event is posted, so the choice is already recorded when the event leads
    // away from the menu.
    about->menu_index = index;
    settings_app_post_custom_event(about->app, index);
}

void main_enter(void* context) {
    auto* about = static_cast<About*>(context);
    Gui* gui = settings_app_get_gui(about->app);
    gui_lock(gui);
    about->front_menu = submenu_alloc(settings_app_get_front_window(about->app));
    about->back_menu = submenu_alloc(settings_app_get_back_window(about->app));
    for (uint32_t id = AboutSceneGeneral; id < AboutSceneCount; ++id) {
        submenu_add_item(about->front_menu, kItems[id].label, id, on_item, about);
        // The back menu only mirrors the front one: without a callback on its items, a choice is
        // reported through the front menu alone.
        submenu_add_item(about->back_menu, kItems[id].label, id, nullptr, nullptr);
    }
    // Selects by the id given to submenu_add_item. After a visit to Firmware this is 2, so the
    // rebuilt menu opens on Firmware again, not on its first item.
    submenu_set_selected_item_index(about->front_menu, about->menu_index);
    submenu_set_selected_item_index(about->back_menu, about->menu_index);
    gui_unlock(gui);
}

void main_exit(void* context) {
    auto* about = static_cast<About*>(context);
    Gui* gui = settings_app_get_gui(about->app);
    gui_lock(gui);
    submenu_free(about->front_menu);
    submenu_free(about->back_menu);
    gui_unlock(gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* about = static_cast<About*>(context);
    // The range check protects the kItems lookup below: event 2 gives "FIRMWARE" and scene 2,
    // while 0 and 4 are left unhandled. Back also returns false here.
    if (event->type != SceneManagerEventTypeCustom || event->event < AboutSceneGeneral ||
        event->event >= AboutSceneCount) {
        return false;
    }
    settings_app_push_location(about->app, kItems[event->event].location);
    scene_manager_next_scene(settings_app_get_scene_manager(about->app), event->event);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pages

Label* add_text(Widget* window, const std::string& text, const char* font) {
    widget_set_scrollbar_mode(window, WidgetScrollBarModeAuto);
    Label* label = label_alloc(window);
    label_set_font(label, font);
    // Without this the "#888888 ...#" marks would appear as plain text instead of grey captions.
    label_set_inline_text_color_formatting(label, true);
    label_set_text(label, text.c_str());
    return label;
}

// Takes the GUI lock itself, so callers collect their values and build the text before calling it.
// Both labels are stored for page_exit to free.
void show_text(About* about, const std::string& text) {
    Gui* gui = settings_app_get_gui(about->app);
    gui_lock(gui);
    about->front_label = add_text(settings_app_get_front_window(about->app), text, kFrontFont);
    label_set_line_spacing(about->front_label, -2);
    Widget* back = settings_app_get_back_window(about->app);
    about->back_label = add_text(back, text, kBackFont);
    // The padding is set on the window, which outlives the page, so page_exit has to put it back
    // to zero.
    widget_set_padding(back, 2, 0, 0, 0);
    gui_unlock(gui);
}

// A value that can't be read becomes an empty string, and about_general_text then leaves its line
// out. The result is a copy, so it remains usable after the record is closed.
std::string sl_value(SlInfo* info, const char* key) {
    const char* value = nullptr;
    return sl_info_get_value(info, key, &value) == SlInfoStatusOk ? value : "";
}

void general_enter(void* context) {
    auto* about = static_cast<About*>(context);
    AboutGeneralInfo info{};
    VexoString* name = vexo_string_alloc();
    auto* device_name = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
    device_name_get(device_name, name);
    vexo_record_close(RECORD_DEVICE_NAME);
    // Copies the characters into a std::string, which must happen before the name is freed on the
    // next line.
    info.name = vexo_string_get_cstr(name);
    vexo_string_free(name);
    info.uid = vexo_hal_version_uid();
    info.uid_size = vexo_hal_version_uid_size();
    info.hw_version = vexo_hal_version_get_hw_version();
    info.hw_target = vexo_hal_version_get_hw_target();
    info.hw_body = vexo_hal_version_get_hw_body();
    info.hw_connect = vexo_hal_version_get_hw_connect();
    auto* sl_info = static_cast<SlInfo*>(vexo_record_open(RECORD_SL_INFO));
    info.wifi_mac = sl_value(sl_info, "sl_wifi_mac");
    info.ble_mac = sl_value(sl_info, "sl_ble_mac");
    vexo_record_close(RECORD_SL_INFO);
    info.usb_mac = vexo_hal_version_get_usb_mac();
    show_text(about, about_general_text(info));
}

// The uptime is read once on entry, so it stands still while the page is open. 90061000000
// microseconds become 90061000 ms, shown as "1d 01h 01m".
void firmware_enter(void* context) {
    auto* about = static_cast<About*>(context);
    const Version* version = version_get();
    const AboutFirmwareInfo info = {version_get_version(version), version_get_gitbranch(version),
                                    version_get_githash(version), version_get_builddate(version),
                                    kernel_get_time_us() / 1000u};
    show_text(about, about_firmware_text(info));
}

void compliance_enter(void* context) {
    auto* about = static_cast<About*>(context);
    Gui* gui = settings_app_get_gui(about->app);
    gui_lock(gui);
    about->front_status = status_view_alloc(settings_app_get_front_window(about->app));
    status_view_set_icon(about->front_status, "/ext/apps_assets/settings/images/info_front_7x7.image");
    status_view_set_header(about->front_status, "Look at back\nscreen");

    Widget* back = settings_app_get_back_window(about->app);
    widget_set_scrollbar_mode(back, WidgetScrollBarModeAuto);
    // Only the column is kept. The texts and the row of marks are built inside it, and page_exit
    // counts on them going with it.
    about->back_column = flex_layout_alloc(back, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(about->back_column);
    // Lets the column grow with its content beyond the window's height, which is what gives the
    // window something to scroll.
    widget_set_height(column, LV_SIZE_CONTENT);
    flex_layout_set_spacing(about->back_column, 3);
    widget_set_padding(column, 2, 0, 0, 0);
    const std::string information = std::string("#888888 Product:# KUVO Bar\n#888888 Model/HVIN:# ") +
                                    ABOUT_MODEL_HVIN + "\n#888888 FCC ID:# " + vexo_hal_version_get_fcc_id() +
                                    "\n#888888 IC:# " + vexo_hal_version_get_ic_id();
    add_text(column, information, kBackFont);
    FlexLayout* marks = flex_layout_alloc(column, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(marks);
    widget_set_height(row, LV_SIZE_CONTENT);
    for (const char* mark : kMarks) {
        Image* image = image_alloc(row);
        image_set_source(image, (std::string("/ext/apps_assets/about/images/") + mark).c_str());
        // Equal grow factors share the row's width evenly among the marks.
        flex_layout_set_child_widget_grow(marks, image_get_base(image), 1);
    }
    add_text(column,
             std::string("#888888 For all compliance#\n#888888 certificates visit:#\n") + ABOUT_COMPLIANCE_URL,
             kBackFont);
    gui_unlock(gui);
}

void page_exit(void* context) {
    auto* about = static_cast<About*>(context);
    Gui* gui = settings_app_get_gui(about->app);
    gui_lock(gui);
    // One test covers both labels, as show_text sets them together; the same holds for the status
    // view and the column below.
    if (about->front_label != nullptr) {
        label_free(about->front_label);
        label_free(about->back_label);
    }
    if (about->front_status != nullptr) {
        status_view_free(about->front_status);
        flex_layout_free(about->back_column);
    }
    // The windows are used again by the main menu, so the scroll bars and padding of the page must
    // not stay behind.
    for (Widget* window : {settings_app_get_front_window(about->app), settings_app_get_back_window(about->app)}) {
        widget_set_scrollbar_mode(window, WidgetScrollBarModeOff);
        widget_set_padding(window, 0, 0, 0, 0);
    }
    gui_unlock(gui);
    // Without the reset, leaving General and then Compliance would free the old labels a second
    // time.
    about->front_label = nullptr;
    about->back_label = nullptr;
    about->front_status = nullptr;
    about->back_column = nullptr;
}

bool page_event(const SceneManagerEvent* event, void* context) {
    auto* about = static_cast<About*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_app_pop_location(about->app);
    }
    // Back goes on to the previous scene, the main one.
    return false;
}

const Scene kMain = {main_enter, main_exit, main_event, 0};
const Scene kGeneral = {general_enter, page_exit, page_event, 0};
const Scene kFirmware = {firmware_enter, page_exit, page_event, 0};
const Scene kCompliance = {compliance_enter, page_exit, page_event, 0};
// The order must follow AboutScene, since main_event passes the item's id on as the scene to open.
const SceneArray kScenes[AboutSceneCount] = {&kMain, &kGeneral, &kFirmware, &kCompliance};

} // namespace

extern "C" int32_t about_entry(void* arg) {
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "About");
        vexo_string_set_str(descriptor->back_title, "About");
        vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/about/images/info_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/about/images/info_back_11x11.image");
        return 0;
    }
    auto* about = new About{};
    // Value-initialising leaves 0 here, the main scene's id, which is no item of the menu.
    about->menu_index = AboutSceneGeneral;
    const SettingsAppConfig config = {"about", "About device", kScenes, AboutSceneCount, AboutSceneMain, about};
    // The handlers reach the application through about->app, and about is their context, so it may
    // be deleted only once this call has returned.
    settings_app_execute(&config, &about->app);
    delete about;
    return 0;
}
