// The applications menu: the choice remembered across visits, and the thread's loop that turns
// Back presses, menu choices and the desktop's warning into scene events.

#include "apps_menu_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstring>

namespace {

// Runs the applications menu in one event loop. Back presses arrive on the GUI thread and other
// events through apps_menu_post_event; both go into queues, and the loop hands them to the scene
// manager, so scene code handles them in the menu's own thread. Before anything is built, the
// remembered choice decides whether the menu appears at all or the desktop is asked to open that
// application instead. The frame built here, one window per display and a navigation bar on the
// back, outlives the individual scenes.
constexpr const char* kHeaderImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";
constexpr int32_t kNavBarHeight = 14;

// GUI thread, lock held: only a short Back is the menu's own.
bool on_layer_input(const InputEvent* event, void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    // A timeout of 0 keeps the GUI thread from waiting while it holds the lock. A Back that finds
    // the queue full is dropped but still reported as handled.
    if (vexo_message_queue_put(menu->input_queue, event, 0) != VexoStatusOk) {
        VEXO_LOG_W(APPS_MENU_TAG, "Back dropped: input queue full");
    }
    return true;
}

void on_input_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* menu = static_cast<AppsMenu*>(context);
    InputEvent event;
    // Only short Back presses are queued, so the content is not looked at, but the message must be
    // taken out to make room for the next one. The loop has just announced it, so an empty queue
    // here would be a broken assumption and stops the system.
    vexo_check(vexo_message_queue_get(menu->input_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_back_event(menu->scene_manager);
}

void on_event_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* menu = static_cast<AppsMenu*>(context);
    uint32_t event;
    vexo_check(vexo_message_queue_get(menu->event_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(menu->scene_manager, event);
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* menu = static_cast<AppsMenu*>(context);
    switch (signal) {
    case VexoSignalExit:
        // Ends vexo_event_loop_run, after which apps_menu_app frees the menu.
        vexo_event_loop_stop(menu->event_loop);
        return true;
    case VexoSignalAboutToExit:
        // Posted rather than handled on the spot, so that the scenes see it in their turn from the
        // loop.
        apps_menu_post_event(menu, AppsMenuCustomEventAboutToExit);
        return true;
    default:
        return false;
    }
}

// Steps 1 to 3 of the start: true when the menu itself is to be shown.
bool take_remembered_choice(AppsMenu* menu) {
    apps_menu_settings_load(&menu->settings);
    // An application that came back wins over the remembered one: the choice is cleared first,
    // otherwise the next start would reopen it. If saving fails, the menu is shown all the same.
    if (menu->launching_application != nullptr) {
        menu->settings.active_application[0] = '\0';
        if (!apps_menu_settings_save(&menu->settings)) {
            VEXO_LOG_E(APPS_MENU_TAG, "Failed to save settings");
        }
        return true;
    }
    if (menu->settings.active_application[0] != '\0') {
        desktop_replace_current_app(menu->desktop, menu->settings.active_application, "-s");
        return false;
    }
    return true;
}

AppsMenu* apps_menu_alloc(const char* args) {
    auto* menu = new AppsMenu{};
    // An empty argument counts as none. The pointer is kept without copying the text, so the
    // argument must stay valid while the menu uses it.
    menu->launching_application = args != nullptr && args[0] != '\0' ? args : nullptr;
    menu->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    // Decided while only the desktop record is open, so giving up here has just that record and
    // the object to release.
    if (!take_remembered_choice(menu)) {
        vexo_record_close(RECORD_DESKTOP);
        delete menu;
        return nullptr;
    }

    menu->event_loop = vexo_event_loop_alloc();
    // Each queue holds one message: a second event posted before the loop has taken the first is
    // dropped and logged.
    menu->input_queue = vexo_message_queue_alloc(1, sizeof(InputEvent));
    menu->event_queue = vexo_message_queue_alloc(1, sizeof(uint32_t));
    // Installed after the loop and the event queue exist, because on_signal uses both.
    vexo_thread_set_signal_callback(vexo_thread_get_current(), on_signal, menu);
    menu->scene_manager = scene_manager_alloc(apps_menu_scenes, AppsMenuScenesCount, menu);
    menu->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    vexo_event_loop_subscribe_message_queue(menu->event_loop, menu->input_queue, VexoEventLoopEventIn,
                                            on_input_queue, menu);
    vexo_event_loop_subscribe_message_queue(menu->event_loop, menu->event_queue, VexoEventLoopEventIn,
                                            on_event_queue, menu);

    gui_lock(menu->gui);
    GuiLayer* layer = gui_get_layer(menu->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_layer_input, menu);
    menu->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    menu->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(menu->back_container, 2);
    Widget* column = flex_layout_get_base(menu->back_container);
    menu->back_nav_bar = nav_bar_alloc(column);
    nav_bar_set_header_image(menu->back_nav_bar, kHeaderImage);
    nav_bar_set_header_text(menu->back_nav_bar, "APPS");
    Widget* bar = nav_bar_get_base(menu->back_nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, 1, 0, 0, 0);
    menu->back_scene_window = widget_alloc(column);
    // The scene window takes whatever height remains below the bar and the gap: 14 + 2 = 16 pixels
    // are already spoken for.
    flex_layout_set_child_widget_grow(menu->back_container, menu->back_scene_window, 1);
    gui_unlock(menu->gui);

    // Entered after the unlock and once the windows exist, since the scenes take the GUI lock
    // themselves and need a place for their views.
    scene_manager_next_scene(menu->scene_manager, AppsMenuSceneStart);
    // After an application came back, the list opens at once on top of the start scene, which
    // stays below it as it would on the usual way in.
    if (menu->launching_application != nullptr) {
        scene_manager_next_scene(menu->scene_manager, AppsMenuSceneMain);
    }
    return menu;
}

void apps_menu_free(AppsMenu* menu) {
    // Scenes take the GUI lock themselves when they leave their views.
    scene_manager_free(menu->scene_manager);
    gui_lock(menu->gui);
    // Removed under the lock that on_layer_input runs under, so no key press can reach the input
    // queue once it is freed.
    gui_layer_remove_input_callback(gui_get_layer(menu->gui, GuiLayerIdMain), on_layer_input);
    widget_free(menu->front_scene_window);
    flex_layout_free(menu->back_container);
    gui_unlock(menu->gui);
    // Detached before the event queue and the loop are freed, because a signal would still use
    // them. The queues are then unsubscribed before they are freed, and the loop goes last.
    vexo_thread_set_signal_callback(vexo_thread_get_current(), nullptr, nullptr);
    vexo_event_loop_unsubscribe(menu->event_loop, menu->event_queue);
    vexo_event_loop_unsubscribe(menu->event_loop, menu->input_queue);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_DESKTOP);
    vexo_message_queue_free(menu->event_queue);
    vexo_message_queue_free(menu->input_queue);
    vexo_event_loop_free(menu->event_loop);
    delete menu;
}

} // namespace

// Never waits: when the queue is full, the event is lost and only the log shows it.
void apps_menu_post_event(AppsMenu* menu, uint32_t event) {
    if (vexo_message_queue_put(menu->event_queue, &event, 0) != VexoStatusOk) {
        VEXO_LOG_W(APPS_MENU_TAG, "Event %lu dropped: queue full", static_cast<unsigned long>(event));
    }
}

extern "C" int32_t apps_menu_app(void* args) {
    AppsMenu* menu = apps_menu_alloc(static_cast<const char*>(args));
    // Null means the desktop has been asked to open the remembered application, which is a normal
    // end and not an error.
    if (menu == nullptr) {
        return 0;
    }
    vexo_event_loop_run(menu->event_loop);
    apps_menu_free(menu);
    return 0;
}
