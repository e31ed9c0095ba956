// The clock: arguments, building and freeing, the thread's loop, Back that nothing takes, and
// the refresh that only touches the view when the time shown changes.

#include "clock_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>


namespace {

// Counts messages, for the input queue and the event queue alike.
constexpr uint32_t kQueueSize = 8;
// Ten looks at the time per second, so a new second appears about a tenth of a second late at
// most; clock_refresh() drops the looks that find nothing new.
constexpr uint32_t kTickMs = 100;
// How long a sender outside the GUI thread waits for room in the event queue before its event is
// dropped.
constexpr VexoWait kPutTimeoutMs = 3000;
constexpr const char* kHeaderImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";
constexpr int32_t kNavBarHeight = 14;

// GUI thread, lock held: only a short Back is the clock's own.
bool on_layer_input(const InputEvent* event, void* context) {
    auto* clock = static_cast<Clock*>(context);
    // False leaves the event to others, so long presses and the remaining keys pass through
    // untouched.
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    // Inside the GUI thread's dispatch nothing may wait for an application's queue.
    if (vexo_message_queue_put(clock->input_queue, event, 0) != VexoStatusOk) {
        VEXO_LOG_E(CLOCK_TAG, "Failed to put an item into input queue.");
    }
    // The press counts as taken even when the queue was full; it is then lost and not passed on.
    return true;
}

void on_input_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* clock = static_cast<Clock*>(context);
    InputEvent event;
    // The loop calls this when the queue holds a message, and nothing else takes from it, so an
    // empty queue here breaks an assumption and stops the program.
    vexo_check(vexo_message_queue_get(clock->input_queue, &event, 0) == VexoStatusOk);
    // The event's content is not looked at, because on_layer_input() queues nothing but a short
    // Back. The scenes get it first; if none takes it, the desktop switches to the applications
    // menu.
    if (!scene_manager_handle_back_event(clock->scene_manager)) {
        desktop_replace_current_app(clock->desktop, "apps_menu", "clock");
    }
}

void on_event_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* clock = static_cast<Clock*>(context);
    uint32_t event;
    vexo_check(vexo_message_queue_get(clock->event_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(clock->scene_manager, event);
}

void on_timer(void* context) {
    // The tick goes through the event queue, so scenes receive it in the same way and order as
    // their other events.
    clock_internal_fire_event(static_cast<Clock*>(context), ClockEventTick, false);
}

bool same_time(const LocalTime& a, const LocalTime& b) {
    // Compares down to the second and ignores anything finer; otherwise each tick would count as a
    // change.
    return a.dt.date.year == b.dt.date.year && a.dt.date.month == b.dt.date.month &&
           a.dt.date.dayofmonth == b.dt.date.dayofmonth && a.dt.date.dayofweek == b.dt.date.dayofweek &&
           a.dt.time.hour == b.dt.time.hour && a.dt.time.minute == b.dt.time.minute &&
           a.dt.time.second == b.dt.time.second;
}

// Creates everything the scenes use before entering the first one, because a scene's start already
// works with the windows, records and settings.
Clock* clock_alloc(const char* args) {
    // The braces clear the fields, so there is no view and no shown time until a scene provides
    // them.
    auto* clock = new Clock{};
    clock_parse_arguments(args, &clock->arguments);
    clock->event_loop = vexo_event_loop_alloc();
    clock->input_queue = vexo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    clock->event_queue = vexo_message_queue_alloc(kQueueSize, sizeof(uint32_t));
    clock->scene_manager = scene_manager_alloc(clock_scenes, ClockSceneIdxsCount, clock);
    clock->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    clock->time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
    clock->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    clock->updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    clock->timer = vexo_event_loop_timer_alloc(clock->event_loop, on_timer, VexoEventLoopTimerTypePeriodic, clock);
    clock->settings_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    clock_settings_load(&clock->settings);
    // Paired with the resume in clock_free(); every exit has to pass through there.
    updater_pause_autoupdates(clock->updater);

    // Input is dispatched under this same lock, so the callback added below cannot run before the
    // widgets are complete.
    gui_lock(clock->gui);
    GuiLayer* layer = gui_get_layer(clock->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_layer_input, clock);
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    clock->front_scene_window = widget_alloc(front_root);
    clock->front_transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(clock->front_transition_overlay, clock->front_scene_window);
    clock->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(clock->back_container);
    clock->back_nav_bar = nav_bar_alloc(column);
    nav_bar_set_header_image(clock->back_nav_bar, kHeaderImage);
    nav_bar_push_location(clock->back_nav_bar, "CLOCK");
    Widget* bar = nav_bar_get_base(clock->back_nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_margin(bar, 1, 0, 0, 2);
    clock->back_scene_window = widget_alloc(column);
    // The navigation bar keeps its fixed height and the scene window takes the rest of the column.
    flex_layout_set_child_widget_grow(clock->back_container, clock->back_scene_window, 1);
    gui_unlock(clock->gui);

    vexo_event_loop_subscribe_message_queue(clock->event_loop, clock->input_queue, VexoEventLoopEventIn,
                                            on_input_queue, clock);
    vexo_event_loop_subscribe_message_queue(clock->event_loop, clock->event_queue, VexoEventLoopEventIn,
                                            on_event_queue, clock);
    vexo_event_loop_timer_start(clock->timer, kTickMs);
    if (clock->arguments.do_skip_menu) {
        gui_lock(clock->gui);
        widget_set_visible(nav_bar_get_base(clock->back_nav_bar), false);
        // Released before the scene starts, since scenes take the GUI lock themselves.
        gui_unlock(clock->gui);
        // The start screen is never entered on this path, so it does not lie beneath the full
        // clock for Back to return to.
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdxClock);
    } else {
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdxMain);
    }
    return clock;
}

// Takes things down from the users to the used: the scenes first, then the timer and input
// callback that fill the queues, and last the queues and the loop.
void clock_free(Clock* clock) {
    // Scenes take the GUI lock themselves when they leave their views.
    scene_manager_free(clock->scene_manager);
    vexo_event_loop_timer_free(clock->timer);
    gui_lock(clock->gui);
    // Once this is removed under the lock, no key press can reach the input queue that is freed
    // below.
    gui_layer_remove_input_callback(gui_get_layer(clock->gui, GuiLayerIdMain), on_layer_input);
    transition_overlay_free(clock->front_transition_overlay);
    widget_free(clock->front_scene_window);
    flex_layout_free(clock->back_container);
    gui_unlock(clock->gui);
    // Both queues leave the loop before they are freed, so the loop never holds a queue that is
    // gone.
    vexo_event_loop_unsubscribe(clock->event_loop, clock->event_queue);
    vexo_event_loop_unsubscribe(clock->event_loop, clock->input_queue);
    updater_resume_autoupdates(clock->updater);
    vexo_record_close(RECORD_UPDATER);
    vexo_record_close(RECORD_DESKTOP);
    vexo_record_close(RECORD_TIME);
    vexo_record_close(RECORD_GUI);
    vexo_mutex_free(clock->settings_mutex);
    vexo_message_queue_free(clock->event_queue);
    vexo_message_queue_free(clock->input_queue);
    vexo_event_loop_free(clock->event_loop);
    delete clock;
}

} // namespace

void clock_internal_fire_event(Clock* clock, uint32_t event, bool from_gui) {
    // With from_gui set it does not wait at all, as the GUI thread must not stall on this queue. A
    // full queue costs the event, which is only logged.
    if (vexo_message_queue_put(clock->event_queue, &event, from_gui ? 0 : kPutTimeoutMs) != VexoStatusOk) {
        VEXO_LOG_E(CLOCK_TAG, "Failed to put an item into event queue.");
    }
}

void clock_refresh(Clock* clock) {
    // No view means that no scene is showing the time at the moment; a tick is then ignored.
    if (clock->view == nullptr) {
        return;
    }
    const LocalTime now = time_get_local_time(clock->time);
    // Of the ten ticks within 12:00:05, the first updates the view and the other nine return here
    // without taking the GUI lock. Clearing shown_valid forces the next call to draw.
    if (clock->shown_valid && same_time(now, clock->shown)) {
        return;
    }
    gui_lock(clock->gui);
    clock_view_set_date_time(clock->view, &now.dt);
    gui_unlock(clock->gui);
    // Kept only after the view has received it, so the stored time matches what the view was last
    // given.
    clock->shown = now;
    clock->shown_valid = true;
}

extern "C" {

int32_t clock_entry(void* args) {
    Clock* clock = clock_alloc(static_cast<const char*>(args));
    // Returns once the loop has been told to stop; the clock is then freed on the same thread that
    // built it.
    vexo_event_loop_run(clock->event_loop);
    clock_free(clock);
    return 0;
}

} // extern "C"
