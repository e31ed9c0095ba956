// The menu's building and its loop: keys and signals become scene events in the application's
// own thread, so that the scenes never race the GUI thread.

#include "settings_menu.h"
#include "settings_menu_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

// Builds the frame that both scenes draw into, runs the event loop and takes everything down
// again. A short Back travels through input_queue, while choices and the about-to-exit signal
// travel through event_queue; the loop empties both and passes the messages to the scene manager.
// VexoSignalExit stops the loop, after which settings_free undoes what settings_alloc made. The
// callbacks can run outside the loop, so they do no more than queue a message or stop it.
#define TAG "SettingsMenu"

namespace {

// Applies to each queue separately. Puts do not wait, so a ninth message is dropped while eight
// are pending.
constexpr uint32_t kQueueSize = 8;
constexpr const char* kHeaderImage = "/ext/apps_assets/settings/images/settings_back_7x7.image";
constexpr int32_t kNavBarHeight = 16;

// GUI thread, lock held. Widgets see keys first: while the list shows, its menus take Ok and
// Start, so what arrives here is the title card's.
bool on_layer_input(const InputEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    if (event->type != InputTypeShort) {
        return false;
    }
    if (event->key == InputKeyBack) {
        // The timeout is 0 because the GUI lock is held here: waiting for room could block against
        // an application thread that itself waits for that lock.
        if (vexo_message_queue_put(app->input_queue, event, 0) != VexoStatusOk) {
            VEXO_LOG_W(TAG, "Back dropped: input queue full");
        }
        // Consumed even when the queue was full, so layers below do not act on a Back meant for
        // the menu.
        return true;
    }
    if (event->key == InputKeyOk || event->key == InputKeyStart) {
        settings_menu_post_event(app, SettingsMenuEventChoose);
        return true;
    }
    return false;
}

void on_input_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SettingsMenuApp*>(context);
    InputEvent event;
    vexo_check(vexo_message_queue_get(app->input_queue, &event, 0) == VexoStatusOk);
    // The event's content is not looked at, since on_layer_input puts nothing but short Back
    // presses into this queue.
    scene_manager_handle_back_event(app->scene_manager);
}

void on_event_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SettingsMenuApp*>(context);
    uint32_t event;
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(app->scene_manager, event);
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* app = static_cast<SettingsMenuApp*>(context);
    switch (signal) {
    case VexoSignalExit:
        vexo_event_loop_stop(app->event_loop);
        return true;
    case VexoSignalAboutToExit:
        // Queued rather than played here, so that the scene that is current when the loop gets to
        // it decides what to do.
        settings_menu_post_event(app, SettingsMenuEventAboutToExit);
        return true;
    default:
        return false;
    }
}

SettingsMenuApp* settings_alloc(const char* args) {
    auto* app = new SettingsMenuApp{};
    // A null argument becomes an empty string, which stands for no preselection.
    app->launching_subapp = args != nullptr ? args : "";
    app->event_loop = vexo_event_loop_alloc();
    app->input_queue = vexo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    app->event_queue = vexo_message_queue_alloc(kQueueSize, sizeof(uint32_t));
    // Set after the loop and the queues exist, because on_signal uses them as soon as a signal
    // arrives.
    vexo_thread_set_signal_callback(vexo_thread_get_current(), on_signal, app);
    app->scene_manager = scene_manager_alloc(settings_menu_scenes, SettingsMenuSceneCount, app);
    app->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->front_display = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    app->back_display = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));

    gui_lock(app->gui);
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(app->layer, on_layer_input, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(app->layer, GuiDisplayIdFront));
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(app->layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    nav_bar_set_header_image(app->back_nav_bar, kHeaderImage);
    nav_bar_set_header_text(app->back_nav_bar, "SETTINGS");
    Widget* bar = nav_bar_get_base(app->back_nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, 2, 2, 0, 0);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    // The bar has a fixed height of 16, and the scene window grows into what is left of the
    // column.
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    vexo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexoEventLoopEventIn, on_input_queue, app);
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexoEventLoopEventIn, on_event_queue, app);
    // Entered last, since the scenes' enter functions need the windows, the bar and the loop.
    // Start lies beneath the list even when an argument opens the list at once, so Back from there
    // leads to the title card.
    scene_manager_next_scene(app->scene_manager, SettingsMenuSceneStart);
    if (!app->launching_subapp.empty()) {
        scene_manager_next_scene(app->scene_manager, SettingsMenuSceneMain);
    }
    return app;
}

void settings_free(SettingsMenuApp* app) {
    // The scenes take the GUI lock themselves when they take their views down.
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    // Removed under the lock and before the queues are freed, so the GUI thread cannot put a key
    // into a freed queue.
    gui_layer_remove_input_callback(app->layer, on_layer_input);
    widget_free(app->front_scene_window);
    // The navigation bar and the back scene window were created inside this container and get no
    // free call of their own.
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    // Both queues leave the loop before they are freed, and the loop itself goes last.
    vexo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexo_thread_set_signal_callback(vexo_thread_get_current(), nullptr, nullptr);
    vexo_record_close(BACK_DISPLAY_RECORD);
    vexo_record_close(FRONT_DISPLAY_RECORD);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_DESKTOP);
    vexo_message_queue_free(app->event_queue);
    vexo_message_queue_free(app->input_queue);
    vexo_event_loop_free(app->event_loop);
    delete app;
}

} // namespace

// Does not wait for room, as one caller is the GUI thread with its lock held.
void settings_menu_post_event(SettingsMenuApp* app, uint32_t event) {
    if (vexo_message_queue_put(app->event_queue, &event, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "event %lu dropped: queue full", static_cast<unsigned long>(event));
    }
}

// Building, loop and teardown share one thread, which matters because the signal callback is set
// and cleared on the current thread.
extern "C" int32_t settings_app(void* args) {
    SettingsMenuApp* app = settings_alloc(static_cast<const char*>(args));
    vexo_event_loop_run(app->event_loop);
    settings_free(app);
    return 0;
}
