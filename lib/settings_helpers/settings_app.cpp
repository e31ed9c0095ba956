// The settings application skeleton: input and service events become scene events in the
// application's own thread, so that scenes never race the GUI thread or a service callback.

#include "settings_app.h"

#include <desktop.h>
#include <flex_layout.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/thread.h>

#include <cctype>
#include <string>

#define TAG "SettingsApp"

namespace {

// Depth of each of the two queues. Both are filled with a zero timeout, so with eight events
// waiting the ninth is refused at once and the sender is not held up.
constexpr uint32_t kQueueSize = 8;
constexpr const char* kHeaderImage = "/ext/apps_assets/settings/images/settings_back_7x7.image";
constexpr int32_t kNavBarHeight = 16;

} // namespace

// Built by settings_app_alloc and torn down by settings_app_free. The two queues are where other
// threads hand work over to the application's thread; the widgets are built and freed under the
// GUI lock.
struct SettingsApp {
    SettingsAppConfig config;
    VexoEventLoop* loop;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* custom_queue;
    SceneManager* scene_manager;
    Gui* gui;
    Desktop* desktop;
    GuiLayer* layer;
    Widget* front_window;
    FlexLayout* back_layout;
    NavBar* nav_bar;
    // The navigation bar keeps the name's pointer: the capitals live as long as the application.
    std::string location;
    // Child of back_layout, like the navigation bar, so it goes when the layout is freed and has
    // no free of its own.
    Widget* back_window;
};

namespace {

// GUI thread, lock held: only short Back belongs to the application, the rest to its widgets.
bool on_layer_input(const InputEvent* event, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    // Zero timeout because the GUI lock is held: the application thread that empties this queue
    // may itself be waiting for that lock, and waiting here could then stall both.
    if (vexo_message_queue_put(app->input_queue, event, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Back dropped: input queue full");
    }
    return true;
}

// Only short Back presses enter this queue, so the event's fields need no second look; reading it
// just takes it out.
void on_input_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SettingsApp*>(context);
    InputEvent event;
    // The loop calls this when the queue has something to read, and nothing else here reads from
    // it, so an empty queue means a broken assumption and stops the system.
    vexo_check(vexo_message_queue_get(app->input_queue, &event, 0) == VexoStatusOk);
    settings_app_handle_back(app);
}

// The event goes to the scene that is current when it is taken out, not when it was posted: one
// queued just before a scene change reaches the new scene.
void on_custom_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SettingsApp*>(context);
    uint32_t event;
    vexo_check(vexo_message_queue_get(app->custom_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(app->scene_manager, event);
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* app = static_cast<SettingsApp*>(context);
    switch (signal) {
    case VexoSignalExit:
        vexo_event_loop_stop(app->loop);
        return true;
    case VexoSignalAboutToExit:
        // Sent through the queue so that the scene handles it from the loop, after the events
        // already waiting, and not inside the signal callback.
        settings_app_post_custom_event(app, SETTINGS_APP_EVENT_ABOUT_TO_EXIT);
        return true;
    default:
        return false;
    }
}

std::string upper(const char* text) {
    std::string out(text);
    for (char& c : out) {
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char. "Smart home" becomes "SMART HOME".
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

extern "C" {

SettingsApp* settings_app_alloc(const SettingsAppConfig* config) {
    // The range check also refuses an empty scene table: with scene_count 0, even first_scene 0
    // fails 0 < 0.
    vexo_check(config != nullptr && config->app_name != nullptr && config->location != nullptr &&
               config->scenes != nullptr && config->first_scene < config->scene_count);
    auto* app = new SettingsApp{};
    // Copies the structure only; the strings, the scene table and the context remain the caller's.
    app->config = *config;
    app->loop = vexo_event_loop_alloc();
    app->input_queue = vexo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    app->custom_queue = vexo_message_queue_alloc(kQueueSize, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(config->scenes, config->scene_count, config->scene_context);
    app->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));

    // The loop and queues already exist here, because on_layer_input may run as soon as the lock
    // is released. Holding it throughout keeps the GUI thread from meeting half-built windows.
    gui_lock(app->gui);
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(app->layer, on_layer_input, app);
    app->front_window = widget_alloc(gui_layer_get_root_widget(app->layer, GuiDisplayIdFront));
    app->back_layout = flex_layout_alloc(gui_layer_get_root_widget(app->layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_layout));
    nav_bar_set_header_image(app->nav_bar, kHeaderImage);
    nav_bar_set_header_text(app->nav_bar, "SETTINGS");
    app->location = upper(config->location);
    nav_bar_push_location(app->nav_bar, app->location.c_str());
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, 2, 2, 0, 0);
    app->back_window = widget_alloc(flex_layout_get_base(app->back_layout));
    // The bar keeps its fixed height of 16 and the back window grows into whatever the column has
    // left.
    flex_layout_set_child_widget_grow(app->back_layout, app->back_window, 1);
    gui_unlock(app->gui);

    vexo_event_loop_subscribe_message_queue(app->loop, app->input_queue, VexoEventLoopEventIn, on_input_queue, app);
    vexo_event_loop_subscribe_message_queue(app->loop, app->custom_queue, VexoEventLoopEventIn, on_custom_queue, app);
    return app;
}

void settings_app_run(SettingsApp* app) {
    vexo_check(app != nullptr);
    VexoThread* thread = vexo_thread_get_current();
    if (!app->config.loop_signals_only) {
        vexo_thread_set_signal_callback(thread, on_signal, app);
    }
    // Entered before the loop starts, so the scene's enter handler runs in this thread and events
    // it posts wait in the queue until the loop runs.
    scene_manager_next_scene(app->scene_manager, app->config.first_scene);
    vexo_event_loop_run(app->loop);
    if (!app->config.loop_signals_only) {
        // The callback holds a pointer to the application, which is usually freed right after run;
        // a signal arriving later must not reach it.
        vexo_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

void settings_app_execute(const SettingsAppConfig* config, SettingsApp** app) {
    vexo_check(app != nullptr);
    *app = settings_app_alloc(config);
    // The caller's pointer is filled before this call because run enters the first scene at once,
    // and its handler may already need the application.
    settings_app_run(*app);
    settings_app_free(*app);
    *app = nullptr;
}

void settings_app_stop(SettingsApp* app) {
    vexo_check(app != nullptr);
    vexo_event_loop_stop(app->loop);
}

// Whatever posts custom events must be detached by the time the scenes have exited: the queue is
// freed below and a later post would use freed memory.
void settings_app_free(SettingsApp* app) {
    vexo_check(app != nullptr);
    // Scenes take the GUI lock themselves when they leave their views.
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    // Input callbacks run with the GUI lock held, so after removal under the same lock none can
    // still be using the application.
    gui_layer_remove_input_callback(app->layer, on_layer_input);
    widget_free(app->front_window);
    flex_layout_free(app->back_layout);
    gui_unlock(app->gui);
    // The loop refers to both queues until they are unsubscribed, so this comes before the queues
    // and the loop are freed.
    vexo_event_loop_unsubscribe(app->loop, app->custom_queue);
    vexo_event_loop_unsubscribe(app->loop, app->input_queue);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_DESKTOP);
    vexo_message_queue_free(app->custom_queue);
    vexo_message_queue_free(app->input_queue);
    vexo_event_loop_free(app->loop);
    delete app;
}

Gui* settings_app_get_gui(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->gui;
}

void settings_app_handle_back(SettingsApp* app) {
    vexo_check(app != nullptr);
    // False means that no scene took the Back and there was none to return to. The loop is not
    // stopped here: the desktop gets the request, and run continues until a signal or
    // settings_app_stop ends it.
    if (!scene_manager_handle_back_event(app->scene_manager)) {
        desktop_replace_current_app(app->desktop, "settings_menu", app->config.app_name);
    }
}

VexoEventLoop* settings_app_get_event_loop(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->loop;
}

SceneManager* settings_app_get_scene_manager(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->scene_manager;
}

NavBar* settings_app_get_nav_bar(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->nav_bar;
}

void settings_app_push_location(SettingsApp* app, const char* name) {
    vexo_check(app != nullptr);
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

void settings_app_pop_location(SettingsApp* app) {
    vexo_check(app != nullptr);
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

Widget* settings_app_get_front_window(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->front_window;
}

Widget* settings_app_get_back_window(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->back_window;
}

bool settings_app_post_custom_event(SettingsApp* app, uint32_t event) {
    vexo_check(app != nullptr);
    // The queue copies the value, having been created with items of sizeof(uint32_t), so passing
    // the address of a parameter is fine.
    if (vexo_message_queue_put(app->custom_queue, &event, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "custom event %lu dropped: queue full", static_cast<unsigned long>(event));
        return false;
    }
    return true;
}

Desktop* settings_app_get_desktop(SettingsApp* app) {
    vexo_check(app != nullptr);
    return app->desktop;
}

// Does not ask the scene manager, so unlike Back it leaves from any depth of scenes in one step.
void settings_app_leave(SettingsApp* app) {
    vexo_check(app != nullptr);
    desktop_replace_current_app(app->desktop, "settings_menu", app->config.app_name);
}

} // extern "C"
