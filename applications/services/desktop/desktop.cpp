// The desktop: one switch sequence for every change of application (fade, signal 1, stop, start,
// wipe), driven from its own thread by the switch, callers' requests and the loader's stops.

#include "desktop_private.h"


#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/string.h>
#include <core/thread.h>

#include <atomic>
#include <string_view>

// Turns switch positions, callers' requests and application stops into one pending start request
// and carries it through to the loader. Other threads reach the desktop through its two queues,
// the exit semaphore and the pin flag; the rest of its running state belongs to the event loop's
// callbacks. A settled switch posts its default to the same queue that callers use, and that
// queue's handler decides which request stays pending. A change spans several callbacks: the stop
// is requested in one, and the loader's stop event resumes the sequence in another, which finds
// nothing running and starts the pending request or the position's default.
#define TAG "Desktop"

// Indexed directly by switch position, so the order must follow InputSwitchPosition: position 1
// starts "kuvo" with "custom". An entry left out would give a null name, which start_current_app
// cannot handle.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"kuvo", nullptr},
    {"kuvo", "custom"},
    {"soft_off", nullptr},
    {"apps_menu", nullptr},
    {"settings_menu", nullptr},
};

namespace {

// Used both to start the application and to recognise it by the name the loader reports, so the
// two must agree.
constexpr const char* kStartupApp = "Power On";
constexpr const char* kMessageApp = "message";
constexpr const char* kMaskPath = "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim";
// Serves both timers: the wait for the switch to rest and the wait between the fade's start and
// the stop. With a fade longer than this, the application would be stopped before the display is
// black.
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kFadeMs = 100;
constexpr uint32_t kStopAttempts = 2;

} // namespace

namespace {

// Null args are stored as an empty string, which start_current_app turns back into null. A caller
// passing "" therefore gets the same start as one passing null.
DesktopStartRequest* request_alloc(const char* name, const char* args, bool is_default) {
    auto* request = new DesktopStartRequest{};
    request->name = vexo_string_alloc_set_str(name);
    request->args = vexo_string_alloc_set_str(args != nullptr ? args : "");
    request->is_default = is_default;
    return request;
}

void request_free(DesktopStartRequest* request) {
    if (request == nullptr) {
        return;
    }
    vexo_string_free(request->name);
    vexo_string_free(request->args);
    delete request;
}

// The queue holds the bare pointer, so a successful put hands ownership to on_start_queue, while a
// failed one leaves it here to be freed. The zero timeout keeps callers from waiting, and lets the
// desktop thread post to the queue that it drains itself.
bool post_request(Desktop* desktop, const char* name, const char* args, bool is_default) {
    DesktopStartRequest* request = request_alloc(name, args, is_default);
    if (vexo_message_queue_put(desktop->start_queue, &request, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Dropping request for app '%s': queue full", name);
        request_free(request);
        return false;
    }
    return true;
}

// The "message" after a failed start is the desktop's own request, not a caller's application.
bool is_callers_request(const DesktopStartRequest* request) {
    return request != nullptr && !request->is_default && !vexo_string_equal_str(request->name, kMessageApp);
}

// A saved state may restore its application at boot, asking while "Power On" still runs and the
// switch's first report settles: the position's default must not replace it, whichever of the two
// the desktop sees first. Later moves of the switch are the user's and replace it as usual.
bool first_report_yields(const Desktop* desktop) {
    return desktop->first_report_pending &&
           (desktop->caller_app_running || is_callers_request(desktop->current_request));
}

/* Overlay ------------------------------------------------------------------------------------ */

void on_mask_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)context;
    // The wipe takes itself off the display at its last frame, so overlay_hide can start it and
    // return without waiting.
    if (info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
    }
}

void set_fade_opacity(void* object, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(object), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

DesktopOverlay* overlay_alloc(Gui* gui) {
    auto* overlay = new DesktopOverlay{};
    overlay->gui = gui;
    // Widgets belong to the GUI's thread as well, so building them, and each later change from the
    // desktop thread, happens under the GUI lock.
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(root);
    widget_set_visible(overlay->fade_out_widget, false);
    widget_set_background_color(overlay->fade_out_widget, Color{0x00, 0x00, 0x00, 0xFF});
    overlay->mask_anim = anim_player_alloc(root);
    widget_set_visible(anim_player_get_base(overlay->mask_anim), false);
    if (anim_player_set_source(overlay->mask_anim, kMaskPath)) {
        anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, "default");
        anim_player_set_frame_callback(overlay->mask_anim, on_mask_frame, overlay);
        anim_player_pause(overlay->mask_anim);
        // Multiplying makes the animation a mask: black parts hide the application below and white
        // parts let it through unchanged.
        widget_set_blend_mode(anim_player_get_base(overlay->mask_anim), WidgetBlendModeMultiply);
    }
    gui_unlock(gui);
    return overlay;
}

void overlay_show(DesktopOverlay* overlay, DesktopSwitchDirection direction) {
    (void)direction;
    gui_lock(overlay->gui);
    lv_obj_t* fade = &overlay->fade_out_widget->base;
    widget_set_visible(overlay->fade_out_widget, true);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, fade);
    // The object and this callback together identify the animation; overlay_hide needs the same
    // pair to delete it.
    lv_anim_set_exec_cb(&anim, set_fade_opacity);
    lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
    lv_anim_set_duration(&anim, kFadeMs);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    lv_anim_start(&anim);
    // Stays set until overlay_hide, so it covers the whole sequence and not just the fade's 100
    // ms. May_start_interaction reads it to avoid a second fade and a second signal.
    overlay->show_requested = true;
    gui_unlock(overlay->gui);
}

void overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType transition) {
    gui_lock(overlay->gui);
    // A fade still running would show the widget again.
    lv_anim_delete(&overlay->fade_out_widget->base, set_fade_opacity);
    widget_set_visible(overlay->fade_out_widget, false);
    if (transition != DesktopOverlayTransitionTypeNone) {
        const char* section = transition == DesktopOverlayTransitionTypeUp ? "right_to_left" : "left_to_right";
        widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
        if (anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
            anim_player_start(overlay->mask_anim);
        }
    }
    overlay->show_requested = false;
    gui_unlock(overlay->gui);
}

/* The sequence ------------------------------------------------------------------------------- */

bool may_start_interaction(Desktop* desktop) {
    // A sequence already under way must not begin again. "Power On" is excluded too: it gets
    // neither fade nor signal and goes straight to the stop. With no application running the name
    // lookup fails, and the interaction may start.
    if (desktop->overlay->show_requested) {
        return false;
    }
    VexoString* name = vexo_string_alloc();
    const bool startup = loader_get_application_name(desktop->loader, name) && vexo_string_equal_str(name, kStartupApp);
    vexo_string_free(name);
    return !startup;
}

void start_interaction(Desktop* desktop) {
    VEXO_LOG_D(TAG, "Switch interaction started");
    overlay_show(desktop->overlay, desktop->switch_direction);
    loader_send_signal(desktop->loader, VexoSignalAboutToExit, nullptr);
}

// Last step of the sequence, reached once the loader reports nothing running. The pending request
// goes first, then the position's default; before the first switch report there may be neither,
// and nothing starts.
void start_current_app(Desktop* desktop) {
    // An application may end on the signal alone, before the 100 ms are over. The timer would then
    // still fire and stop the application started here.
    vexo_event_loop_timer_stop(desktop->start_timer);
    const char* name;
    const char* args;
    if (desktop->current_request != nullptr) {
        name = vexo_string_get_cstr(desktop->current_request->name);
        args = vexo_string_empty(desktop->current_request->args) ? nullptr : vexo_string_get_cstr(desktop->current_request->args);
    } else if (desktop->switch_pos < InputSwitchPositionMAX) {
        name = desktop_default_apps[desktop->switch_pos].name;
        args = desktop_default_apps[desktop->switch_pos].args;
    } else {
        return;
    }
    if (args != nullptr) {
        VEXO_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        VEXO_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    const bool is_message = std::string_view(name) == kMessageApp;
    if (loader_start(desktop->loader, name, args, desktop->error_message) != LoaderStatusOk) {
        if (is_message) {
            // Asking for the message again would fail the same way, without end.
            VEXO_LOG_E(TAG, "Error starting app: %s", vexo_string_get_cstr(desktop->error_message));
            overlay_hide(desktop->overlay, DesktopOverlayTransitionTypeNone);
        } else {
            // The fade is left up on purpose: the queued "message" request continues the same
            // sequence, and its own start hides the overlay.
            post_request(desktop, kMessageApp, vexo_string_get_cstr(desktop->error_message), false);
            VEXO_LOG_D(TAG, "Error starting app: %s", vexo_string_get_cstr(desktop->error_message));
        }
    } else {
        desktop->caller_app_running = is_callers_request(desktop->current_request);
        VEXO_LOG_D(TAG, "Switch interaction finished");
        // The cast relies on both enums giving Up the value 0 and Down the value 1. A caller's
        // application is wiped in with the direction of the last switch move.
        overlay_hide(desktop->overlay, desktop->switch_pos == InputSwitchPositionOff
                                           ? DesktopOverlayTransitionTypeNone
                                           : static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    }
    // Freed only now because name and args point into the request's strings. Clearing it on
    // failure as well keeps a bad name from being tried again.
    request_free(desktop->current_request);
    desktop->current_request = nullptr;
}

// Advances the sequence by one step and may be called repeatedly. If both stop attempts are
// refused, it returns with the request still pending; the next queued request or the application's
// own end tries again.
void replace_app(Desktop* desktop) {
    for (uint32_t attempt = 0; attempt < kStopAttempts; attempt++) {
        switch (loader_stop(desktop->loader)) {
        case LoaderStatusOk:
            // The application has not ended yet. This flag tells on_app_stopped to resume with
            // replace_app instead of treating the stop as a new event.
            desktop->stop_requested = true;
            return;
        case LoaderStatusErrorAppNotRunning:
            start_current_app(desktop);
            return;
        case LoaderStatusErrorNoSignalHandler:
            VEXO_LOG_W(TAG, "no signal handler installed");
            break;
        default:
            vexo_crash("Unexpected loader status");
        }
    }
}

// A switch move has already begun its fade by the time its default is posted 100 ms later, so that
// request goes straight to replace_app. A caller's request usually finds no fade, starts one and
// leaves the stop to start_timer.
void interact_or_replace(Desktop* desktop) {
    if (may_start_interaction(desktop)) {
        start_interaction(desktop);
        vexo_event_loop_timer_start(desktop->start_timer, kSettleMs);
    } else {
        replace_app(desktop);
    }
}

/* Event sources ------------------------------------------------------------------------------ */

// Input service thread: only queues, so the switch never waits for the desktop's sequence.
void on_switch_state(const void* item, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // A position arriving while pinned is dropped, not kept for later. Switch_pos stays at the old
    // value, so after unpinning a move back to that position counts as no change.
    if (desktop->pin_current_app) {
        return;
    }
    const uint8_t position = *static_cast<const uint8_t*>(item);
    vexo_message_queue_put(desktop->input_queue, &position, VexoWaitForever);
}

void on_input_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    bool changed = false;
    uint8_t position;
    while (vexo_message_queue_get(desktop->input_queue, &position, 0) == VexoStatusOk) {
        if (position == desktop->switch_pos) {
            continue;
        }
        // InputSwitchPositionMAX means no report yet. Going from it to 3 keeps the flag; a further
        // move from 3 to 4 clears it, and that default is then treated as the user's choice.
        if (desktop->switch_pos != InputSwitchPositionMAX) {
            desktop->first_report_pending = false;
        }
        // Must be worked out before switch_pos is overwritten: 1 to 3 gives Down, 3 to 1 gives Up.
        // The first report gives Up, since the initial value lies above the real positions.
        desktop->switch_direction = desktop->switch_pos < position ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        // A fade that no replacement follows would stay over the caller's application.
        if (!first_report_yields(desktop) && may_start_interaction(desktop)) {
            start_interaction(desktop);
        }
        desktop->switch_pos = static_cast<InputSwitchPosition>(position);
        VEXO_LOG_D(TAG, "Switch position updated");
        changed = true;
    }
    if (changed) {
        // Each change starts the wait afresh, so only the position where the switch comes to rest
        // posts a default.
        vexo_event_loop_timer_start(desktop->switch_timer, kSettleMs);
    }
}

void on_switch_timer(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (desktop->switch_pos < InputSwitchPositionMAX) {
        const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
        post_request(desktop, app.name, app.args, true);
    }
}

void on_start_timer(void* context) {
    replace_app(static_cast<Desktop*>(context));
}

// Drains the queue into one pending request, then runs a single sequence for the batch. The latest
// caller wins: "kuvo" with "first", "settings_menu" with "second" and then a default leave
// "settings_menu" pending.
void on_start_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request;
    bool taken = false;
    while (vexo_message_queue_get(desktop->start_queue, &request, 0) == VexoStatusOk) {
        // Decided here rather than when the switch settles: a caller's request queued before the
        // default is then already pending, and one started before it already runs.
        if (request->is_default && desktop->first_report_pending) {
            const bool yields = first_report_yields(desktop);
            desktop->first_report_pending = false;
            if (yields) {
                VEXO_LOG_D(TAG, "Keeping a caller's application instead of the default '%s'",
                           vexo_string_get_cstr(request->name));
                request_free(request);
                continue;
            }
        }
        // Set even if the default is dropped just below: the pending caller's request may be
        // waiting after two refused stops, and the sequence must run to try it again.
        taken = true;
        if (desktop->current_request != nullptr && request->is_default && !desktop->current_request->is_default) {
            request_free(request);
            continue;
        }
        request_free(desktop->current_request);
        desktop->current_request = request;
    }
    // With nothing taken, a sequence now would fade and stop the caller's application.
    if (taken) {
        interact_or_replace(desktop);
    }
}

// Loader thread: only wakes the desktop thread (the loader must not be called from here).
void on_loader_event(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (static_cast<const LoaderEvent*>(message)->type == LoaderEventTypeApplicationStopped) {
        // Taking the only token brings the count to 0, which is the condition that wakes
        // on_app_stopped. A second stop event waits here until the first has been handled.
        vexo_semaphore_acquire(desktop->exit_semaphore, VexoWaitForever);
    }
}

void on_app_stopped(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    desktop->caller_app_running = false;
    // Only an application that ended by itself gets the fade here; after our own stop the
    // sequence goes on (a stop during "Power On" would otherwise fade after all).
    if (desktop->stop_requested) {
        desktop->stop_requested = false;
        replace_app(desktop);
    } else {
        interact_or_replace(desktop);
    }
    // Brings the count back to 1, which ends the wake condition and lets the loader's thread
    // deliver its next stop event.
    vexo_semaphore_release(desktop->exit_semaphore);
}

} // namespace

extern "C" {

int32_t desktop_srv(void* context) {
    (void)context;
    auto* desktop = new Desktop{};
    desktop->event_loop = vexo_event_loop_alloc();
    // Starts with its one token present, meaning no stop is waiting to be handled.
    desktop->exit_semaphore = vexo_semaphore_alloc(1, 1);
    desktop->input_queue = vexo_message_queue_alloc(8, sizeof(uint8_t));
    desktop->start_queue = vexo_message_queue_alloc(3, sizeof(DesktopStartRequest*));
    desktop->switch_timer = vexo_event_loop_timer_alloc(desktop->event_loop, on_switch_timer, VexoEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = vexo_event_loop_timer_alloc(desktop->event_loop, on_start_timer, VexoEventLoopTimerTypeOnce, desktop);
    desktop->error_message = vexo_string_alloc();
    // Marks the position as unknown, so any real first report counts as a change and no default
    // can be looked up before it.
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionDown;
    desktop->first_report_pending = true;
    desktop->loader = static_cast<Loader*>(vexo_record_open("loader"));
    desktop->overlay = overlay_alloc(static_cast<Gui*>(vexo_record_open(RECORD_GUI)));

    vexo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, VexoEventLoopEventIn, on_input_queue, desktop);
    vexo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, VexoEventLoopEventIn, on_start_queue, desktop);
    vexo_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, VexoEventLoopEventOut, on_app_stopped, desktop);
    vexo_pubsub_subscribe(loader_get_pubsub(desktop->loader), on_loader_event, desktop);

    // Started before the switch is subscribed, so that a first report normally finds "Power On"
    // running and shows no fade.
    if (loader_start(desktop->loader, kStartupApp, nullptr, nullptr) != LoaderStatusOk) {
        VEXO_LOG_E(TAG, "Failed to run startup app '%s'", kStartupApp);
    }

    auto* input = static_cast<Input*>(vexo_record_open(RECORD_INPUT));
    vexo_state_subscribe(input_get_switch_pos(input), on_switch_state, desktop);
    // Published last, so a caller that opens the record finds the queues, overlay and
    // subscriptions in place.
    vexo_record_create(RECORD_DESKTOP, desktop);
    for (;;) {
        vexo_event_loop_run(desktop->event_loop);
    }
}

// True means queued, not started: a name the loader rejects shows up later as the "message"
// application.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop != nullptr && name != nullptr);
    return post_request(desktop, name, args, false);
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    vexo_check(desktop != nullptr);
    // Atomic because callers write it while the input thread reads it. Pinning holds back only new
    // switch reports; callers' requests and positions already queued still go through.
    desktop->pin_current_app = pin;
}

} // extern "C"
