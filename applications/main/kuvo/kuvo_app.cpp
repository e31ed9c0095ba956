// The timer application's thread: building and freeing, its three queues, and the helpers the
// scenes share.

#include "kuvo_app_private.h"
#include "scenes/kuvo_scene.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

namespace {

// The bit that call() in kuvo_api.cpp waits for through its own constant of the same name. The two
// values must stay equal, or callers would never wake.
constexpr uint32_t kApiLockDone = 1;
// Counted in messages. Back presses are put without waiting, so a ninth one arriving before the
// application has taken any of eight is dropped.
constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kEventQueueSize = 8;
constexpr size_t kPriorityActive = 90;
constexpr size_t kPriorityIdle = 10;

Color black() {
    return color_hex_to_rgb(0x000000);
}

// Builds a preset that draws its transition from an animation file. Only the pointer is kept, so
// the path must outlive the preset; the table below passes string literals.
TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms, bool press,
                             const char* path) {
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.effect = press ? TransitionOverlayEffectPress : TransitionOverlayEffectNone;
    preset.mask.file_path = path;
    return preset;
}

TransitionOverlayPreset colour(uint32_t in_ms, uint32_t out_ms, Color color) {
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {in_ms, out_ms};
    preset.effect = TransitionOverlayEffectNone;
    preset.mask.color = color;
    return preset;
}

// Short Back presses only: every other key belongs to the widgets of the scene. Runs on the GUI
// thread, which must never wait for the application.
bool main_layer_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // Back is reported as handled even when the queue is full, so a dropped press goes no further
    // than the warning.
    if (vexo_message_queue_put(app->input_queue, event, 0) != VexoStatusOk) {
        VEXO_LOG_W(KUVO_TAG, "Input queue full, Back dropped");
    }
    return true;
}

// The content of the event is not looked at, because main_layer_input queues nothing but short
// Back presses. It still has to be taken off the queue, one message for each callback.
void on_input(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    InputEvent event;
    vexo_check(vexo_message_queue_get(app->input_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_back_event(app->scene_manager);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    uint32_t event = 0;
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(app->scene_manager, event);
}

// Runs on the application's thread while the requester is blocked in call(). It may therefore read
// what the message points to, but must not keep those pointers after it returns.
void serve(KuvoApp* app, KuvoApiMessage* message) {
    switch (message->type) {
    case KuvoApiMessageTypeSetConfig:
        // Copied whole, since the caller's structure is only guaranteed to exist until the lock is
        // released. The scenes learn of the change later, from the event that
        // kuvo_apply_app_config queues.
        app->config = *message->data.config;
        kuvo_apply_app_config(app);
        break;
    case KuvoApiMessageTypeShowTimer:
        // A repeated request while the Timer scene is current changes nothing, so no second scene
        // is stacked on top of it.
        if (scene_manager_get_current_scene_id(app->scene_manager) != KuvoAppSceneTimer) {
            // Set before the switch, so that the flag is already true when the ShowTimer scene is
            // entered.
            app->show_timer_requested = true;
            scene_manager_next_scene(app->scene_manager, KuvoAppSceneShowTimer);
        }
        break;
    case KuvoApiMessageTypeRequestExit:
        if (app->run_mode == KuvoAppRunModeTimer) {
            kuvo_exit(app);
        } else {
            // Only queued here: the requester is released before the current scene handles the
            // event and returns to Start.
            kuvo_send_custom_event(app, KuvoCustomEventReturnToStart);
        }
        break;
    default:
        vexo_crash("Kuvo: unknown request");
    }
}

// Answers one request. Setting the flag comes last, because the woken caller frees it and its
// configuration may go out of scope; neither may be touched afterwards.
void on_api(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoApiMessage message;
    vexo_check(vexo_message_queue_get(app->api_queue, &message, 0) == VexoStatusOk);
    serve(app, &message);
    vexo_event_flag_set(message.lock, kApiLockDone);
}

// Once the loop has stopped, requests are released unserved: the scenes are gone, and a caller
// left waiting would keep its hold on the record that freeing waits for.
void release_pending_requests(KuvoApp* app) {
    KuvoApiMessage message;
    while (vexo_message_queue_get(app->api_queue, &message, 0) == VexoStatusOk) {
        vexo_event_flag_set(message.lock, kApiLockDone);
    }
}

// Looks for the two words independently and anywhere in the string, so "timer custom" gives timer
// mode with the Custom slot. No arguments, or neither word, give normal mode with the Kuvo slot.
void parse_args(KuvoApp* app, const char* args) {
    app->run_mode = KuvoAppRunModeNormal;
    app->preset_id = KuvoAppPresetIdKuvo;
    if (args == nullptr) return;
    if (std::strstr(args, "timer") != nullptr) app->run_mode = KuvoAppRunModeTimer;
    if (std::strstr(args, "custom") != nullptr) app->preset_id = KuvoAppPresetIdCustom;
}

// Under the GUI lock.
void build_widgets(KuvoApp* app) {
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, main_layer_input, app);

    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    // The front window is 72 by 16, the size of the transition animations in the table below.
    app->front_window = widget_alloc(front_root);
    widget_set_width(app->front_window, 72);
    widget_set_height(app->front_window, 16);
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* column = flex_layout_get_base(app->back_container);

    app->nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 2, 2, 0, 0);
    // The bar keeps its height of 20 while back_window, with grow 1, takes the space that remains
    // in the column.
    flex_layout_set_child_widget_grow(app->back_container, bar, 0);
    nav_bar_set_header_image(app->nav_bar, kuvo_app_global_presets[app->preset_id].header_image_path);

    app->timer_card = mirror_card_alloc(column);
    mirror_card_set_header_text(app->timer_card, "ACTIVE");
    mirror_card_set_footer_secondary_text(app->timer_card, "LEFT");
    Widget* card = mirror_card_get_base(app->timer_card);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    // Hidden until kuvo_show_timer_card swaps it with the navigation bar.
    widget_set_visible(card, false);

    app->back_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);
}

} // namespace

// Indexed by KuvoAppPresetId, so the rows must follow that enum: row 0 is Kuvo, row 1 is Custom.
// The profile id in a row decides which timer profile the application loads and saves.
const KuvoAppGlobalPreset kuvo_app_global_presets[KuvoAppPresetIdMax] = {
    {"/ext/apps_assets/kuvo/images/header_kuvo_41x16.image",
     "/ext/apps_assets/kuvo/animations/start_logo_kuvo_41x16.anim", KuvoTimerProfileIdKuvo},
    {"/ext/apps_assets/kuvo/images/header_custom_41x16.image",
     "/ext/apps_assets/kuvo/animations/start_logo_custom_41x16.anim", KuvoTimerProfileIdCustom},
};

// Indexed by KuvoTransitionType, in the order of that enum. KuvoTransitionTypeWork is 4, for
// example, and selects the fifth row, the red select animation. A row left out would not fail to
// compile: the later ones would shift and the last would be zeroed.
const TransitionOverlayPreset kuvo_transition_presets[KuvoTransitionTypeMax] = {
    colour(200, 200, black()),
    mask(TransitionOverlayBlendModeMultiply, 340, 340, false,
         "/ext/apps_assets/kuvo/animations/transition_oval_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 250, 250, false, "/ext/apps_assets/kuvo/animations/transition_skip_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, true,
         "/ext/apps_assets/shared/animations/transition_select_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, true,
         "/ext/apps_assets/kuvo/animations/transition_select_red_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, true,
         "/ext/apps_assets/kuvo/animations/transition_select_green_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, false,
         "/ext/apps_assets/kuvo/animations/transition_done_kuvo_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, false,
         "/ext/apps_assets/kuvo/animations/transition_done_rest_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 125, 125, false, "/ext/apps_assets/kuvo/animations/transition_flash_72x16.anim"),
};

// Builds everything the request, input and event handlers use before anything can reach them.
// calloc leaves the configuration and show_timer_requested zeroed until a request or a scene fills
// them.
KuvoApp* kuvo_alloc(const char* args) {
    auto* app = static_cast<KuvoApp*>(std::calloc(1, sizeof(KuvoApp)));
    vexo_check(app != nullptr);
    app->event_loop = vexo_event_loop_alloc();
    app->input_queue = vexo_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    app->event_queue = vexo_message_queue_alloc(kEventQueueSize, sizeof(uint32_t));
    // One slot is enough: each requester blocks until it is answered, and further ones wait in
    // call() for the slot to empty.
    app->api_queue = vexo_message_queue_alloc(1, sizeof(KuvoApiMessage));
    app->scene_manager = scene_manager_alloc(kuvo_scene_handlers, KuvoAppSceneMax, app);

    app->kuvo_timer = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER));
    app->front_display = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    app->audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    app->loader = static_cast<Loader*>(vexo_record_open("loader"));

    app->theme = kuvo_theme_alloc_default();
    // Must come before build_widgets, which picks the header image by preset_id, and before the
    // run mode is tested below.
    parse_args(app, args);

    gui_lock(app->gui);
    build_widgets(app);
    gui_unlock(app->gui);

    vexo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexoEventLoopEventIn, on_input, app);
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexoEventLoopEventIn, on_event, app);
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->api_queue, VexoEventLoopEventIn, on_api, app);

    // In timer mode no scene is entered here. The ShowTimer scene follows when kuvo_show_timer is
    // called, and without Start on the stack leaving ends the application.
    if (app->run_mode == KuvoAppRunModeNormal) scene_manager_next_scene(app->scene_manager, KuvoAppSceneStart);
    audio_enable(app->audio);
    // Published last, so that no other thread can get the handle before the queues, widgets and
    // subscriptions exist.
    vexo_record_create(RECORD_KUVO_APP, app);
    return app;
}

// Takes the application apart after its loop has stopped. The record goes first to keep new
// requests out, then the scenes, the widgets they use, the services and at last the queues and the
// loop.
void kuvo_free(KuvoApp* app) {
    vexo_check(app != nullptr);
    // Destroying fails while another thread still holds the record. Each round wakes blocked
    // callers and sleeps for a millisecond, giving them time to return and close it.
    while (!vexo_record_destroy(RECORD_KUVO_APP)) {
        release_pending_requests(app);
        vexo_delay_ms(1);
    }
    // Catches a request queued between the last round and the moment the record was destroyed.
    release_pending_requests(app);
    audio_disable(app->audio);
    // Leaving the application always ends its timer.
    kuvo_timer_stop(app->kuvo_timer);
    kuvo_set_front_display_blanking(app, false);

    // The scenes' exits take the GUI lock themselves.
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    // Without this the GUI thread could still put a Back press into input_queue after it is freed
    // below.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), main_layer_input);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    nav_bar_free(app->nav_bar);
    mirror_card_free(app->timer_card);
    // The bar, the card and this window live in the column of back_container, so they are freed
    // before it.
    widget_free(app->back_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);

    // Closed in the reverse of the order in which kuvo_alloc opened them.
    vexo_record_close("loader");
    vexo_record_close(RECORD_UPDATER);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_AUDIO);
    vexo_record_close(FRONT_DISPLAY_RECORD);
    vexo_record_close(RECORD_KUVO_TIMER);

    // Each queue is detached from the loop before it is freed, so the loop never refers to a dead
    // queue.
    vexo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexo_event_loop_unsubscribe(app->event_loop, app->api_queue);
    vexo_message_queue_free(app->input_queue);
    vexo_message_queue_free(app->event_queue);
    vexo_message_queue_free(app->api_queue);
    vexo_event_loop_free(app->event_loop);
    kuvo_theme_free(app->theme);
    std::free(app);
}

// The thread's entry point: blocks in the loop until kuvo_exit stops it, then frees everything on
// the same thread.
extern "C" int32_t kuvo_app(void* args) {
    KuvoApp* app = kuvo_alloc(static_cast<const char*>(args));
    vexo_event_loop_run(app->event_loop);
    kuvo_free(app);
    return 0;
}

void kuvo_send_custom_event(KuvoApp* app, uint32_t event) {
    vexo_check(vexo_message_queue_put(app->event_queue, &event, VexoWaitForever) == VexoStatusOk);
}

void kuvo_post_custom_event(KuvoApp* app, uint32_t event) {
    if (vexo_message_queue_put(app->event_queue, &event, 0) != VexoStatusOk) {
        // The cast matches %lu, as uint32_t is not unsigned long on every platform.
        VEXO_LOG_W(KUVO_TAG, "Event queue full, event %lu dropped", static_cast<unsigned long>(event));
    }
}

void kuvo_get_timer_preset(KuvoApp* app, KuvoTimerPreset* preset) {
    kuvo_timer_get_preset(app->kuvo_timer, kuvo_app_global_presets[app->preset_id].profile_id, preset);
}

void kuvo_set_timer_preset(KuvoApp* app, const KuvoTimerPreset* preset) {
    kuvo_timer_set_preset(app->kuvo_timer, kuvo_app_global_presets[app->preset_id].profile_id, preset);
}

// Replaces the configuration in memory only. The theme is not read and no event is sent until
// kuvo_apply_app_config is called.
void kuvo_load_app_config(KuvoApp* app) {
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    app->config = preset.app_config;
}

void kuvo_apply_app_config(KuvoApp* app) {
    if (!kuvo_theme_read(app->theme, app->config.theme_name)) {
        VEXO_LOG_W(KUVO_TAG, "Setting default theme");
        kuvo_theme_set_default(app->theme);
    }
    // Sent after the theme is in place, whether read or default, so that a scene handling the
    // event finds the new one.
    kuvo_send_custom_event(app, KuvoCustomEventAppConfigChanged);
}

void kuvo_set_priority(KuvoApp* app, bool is_active) {
    loader_set_priority(app->loader, is_active ? kPriorityActive : kPriorityIdle);
}

// The setting can only hold blanking back. With it off, a request to blank unblanks; a request to
// unblank works under either setting, which kuvo_free relies on.
void kuvo_set_front_display_blanking(KuvoApp* app, bool is_blanked) {
    front_display_set_blanked(app->front_display, is_blanked && app->config.is_show_work_only_enabled);
}

void kuvo_push_location(KuvoApp* app, const char* text) {
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, text);
    gui_unlock(app->gui);
}

void kuvo_pop_location(KuvoApp* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

bool kuvo_return_to_start_scene(KuvoApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneStart);
}

void kuvo_return_to_start_or_exit(KuvoApp* app) {
    if (!kuvo_return_to_start_scene(app)) kuvo_exit(app);
}

bool kuvo_is_leave_event(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack ||
           (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventReturnToStart);
}

// Frees nothing itself: it stops the loop, and kuvo_app goes on to kuvo_free once
// vexo_event_loop_run returns. Handlers may therefore still use the application after this call.
void kuvo_exit(KuvoApp* app) {
    vexo_event_loop_stop(app->event_loop);
}

// The check keeps the type inside the table. Preset and show share one hold of the lock, so the
// GUI thread cannot draw the overlay with the previous preset in between.
void kuvo_prepare_transition(KuvoApp* app, KuvoTransitionType type) {
    vexo_check(type < KuvoTransitionTypeMax);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &kuvo_transition_presets[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void kuvo_start_transition(KuvoApp* app) {
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

// Fills `info` even when it returns false, because kuvo_leave_interval_run needs the state to
// choose where to go. An active timer in another mode also gives false.
bool kuvo_read_interval_run(KuvoApp* app, KuvoTimerRunInfo* info) {
    kuvo_timer_get_run_info(app->kuvo_timer, info);
    return info->state != KuvoTimerStateIdle && info->config.mode == KuvoTimerModeInterval;
}

// Covers the display first, then switches, so the change of scene happens behind the overlay. An
// idle timer leads to Start or the end, any other state to the Timer scene.
void kuvo_leave_interval_run(KuvoApp* app, const KuvoTimerRunInfo* info) {
    kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
    if (info->state != KuvoTimerStateIdle) {
        if (!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneTimer)) {
            // With no Timer scene on the stack, the current scene is replaced rather than covered,
            // so that Back cannot lead into the interval scene just left.
            kuvo_show_timer_card(app);
            scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneTimer);
        }
        return;
    }
    kuvo_return_to_start_or_exit(app);
}

// Posts instead of sending, since an input callback must not block the GUI thread. Ok and Start
// count as handled even if the event is dropped; other keys, Back among them, are left to other
// handlers.
bool kuvo_interval_run_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyOk) {
        kuvo_post_custom_event(app, KuvoCustomEventOkShortPressed);
        return true;
    }
    if (event->key == InputKeyStart) {
        kuvo_post_custom_event(app, KuvoCustomEventStartShortPressed);
        return true;
    }
    return false;
}

// Bar and card change under one lock, so that no frame shows both or neither.
void kuvo_show_timer_card(KuvoApp* app) {
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);
}
