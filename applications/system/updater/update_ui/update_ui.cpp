// The update screens' start-up side (the updater's state callback) and the screen thread.

#include "update_ui_private.h"

#include <input.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

constexpr size_t kThreadStackSize = 2048;
constexpr Color kWindowColor{0x00, 0x00, 0x00, 0xFF};

// Runs on the thread's state changes and acts on the last one. The permit goes back after the
// thread object is freed, so a spawn waiting for it finds the old thread gone.
void on_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped) {
        return;
    }
    auto* startup = static_cast<UpdateUiStartup*>(context);
    vexo_thread_free(thread);
    vexo_check(vexo_semaphore_release(startup->join_thread_semaphore) == VexoStatusOk);
}

// The semaphore holds one permit while no screen thread exists; spawn takes it and on_thread_state
// returns it, so a count of 0 means running.
bool screen_thread_running(UpdateUiStartup* startup) {
    return vexo_semaphore_get_count(startup->join_thread_semaphore) == 0;
}

void spawn(UpdateUiStartup* startup, uint32_t scene) {
    // A screen thread still there ends first.
    vexo_semaphore_release(startup->exit_thread_semaphore);
    // With no thread running the permit is there and this returns at once. Otherwise it waits up
    // to 3000 ms for the old thread to close its screens; on a timeout the session flag stays
    // false and nothing is started.
    if(vexo_semaphore_acquire(startup->join_thread_semaphore, UPDATE_UI_PUT_WAIT_MS) != VexoStatusOk) {
        VEXO_LOG_E(UPDATE_UI_TAG, "Failed to join running UI thread.");
        return;
    }
    // Nothing of the last session's screens carries over.
    vexo_semaphore_acquire(startup->exit_thread_semaphore, 0);
    vexo_message_queue_reset(startup->event_queue);
    startup->is_updater_session_active = true;
    // Set before the thread starts, because update_ui_thread reads it to choose its first scene.
    startup->startup_scene_idx = scene;
    VEXO_LOG_I(UPDATE_UI_TAG, "Spawning UI thread...");
    VexoThread* thread = vexo_thread_alloc_ex("UpdateUi", kThreadStackSize, update_ui_thread, startup);
    vexo_thread_set_state_callback(thread, on_thread_state);
    vexo_thread_set_state_context(thread, startup);
    vexo_thread_start(thread);
}

// On the thread that changed the state (the updater's, or its download's), with the state locked:
// it only posts, with a bound, or starts the thread.
void on_update_state(const void* item, void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    const auto* state = static_cast<const UpdaterUpdateState*>(item);
    // Just the flag changes here; the stop itself is still queued below, and the scenes close on
    // it.
    if(state->event == UpdaterUpdateEventSessionStop) {
        startup->is_updater_session_active = false;
    } else if(state->event == UpdaterUpdateEventActionBegin && !startup->is_updater_session_active) {
        // Other actions start no screens and leave the flag false, so a later download,
        // verification or unpack in the same session still can.
        if(state->action == UpdaterUpdateActionDownload) {
            spawn(startup, UpdateUiSceneDownload);
        } else if(state->action == UpdaterUpdateActionShaVerification || state->action == UpdaterUpdateActionUnpack) {
            spawn(startup, UpdateUiScenePrepare);
        }
    }
    // Comes after spawn, which empties the queue: the state that started the screens is then the
    // first one they read. With no screen thread the state is dropped, as nobody would take it
    // out.
    if(screen_thread_running(startup)
       && vexo_message_queue_put(startup->event_queue, state, UPDATE_UI_PUT_WAIT_MS) != VexoStatusOk) {
        VEXO_LOG_E(UPDATE_UI_TAG, "Failed to put an item into event queue.");
    }
}

// In the GUI thread's dispatch: every key is the screens' while they show; nothing waits here.
bool on_input(const InputEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Zero wait: once eight events are unread, the next key is logged and lost rather than holding
    // up the GUI thread.
    if(vexo_message_queue_put(ui->input_queue, event, 0) != VexoStatusOk) {
        VEXO_LOG_E(UPDATE_UI_TAG, "Failed to put an item into input queue.");
    }
    return true;
}

void on_input_queue(VexoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    InputEvent event{};
    // Cannot come up empty: the loop calls this for a waiting item, and the screen thread is the
    // queue's one reader.
    vexo_check(vexo_message_queue_get(ui->input_queue, &event, 0) == VexoStatusOk);
    // Other keys are taken off the queue and ignored, so they reach neither the scenes nor the
    // application underneath.
    if(event.key == InputKeyBack && event.type == InputTypeShort) {
        scene_manager_handle_back_event(ui->scene_manager);
    }
}

void on_event_queue(VexoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Each state overwrites the last one in ui->state, so it is stored before the scene is told;
    // the event itself carries no data.
    vexo_check(vexo_message_queue_get(ui->startup->event_queue, &ui->state, 0) == VexoStatusOk);
    scene_manager_handle_custom_event(ui->scene_manager, UPDATE_UI_EVENT_STATE);
}

void on_exit(VexoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Consumes the request so that it is not still pending for a later screen thread.
    vexo_semaphore_acquire(ui->startup->exit_thread_semaphore, 0);
    update_ui_close(ui);
}

void on_failure_timer(void* context) {
    update_ui_close(static_cast<UpdateUi*>(context));
}

// Needs the GUI lock held by the caller. The window copies the root's size, and its opaque
// background hides what lies below.
Widget* window(Gui* gui, GuiDisplayId display) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    Widget* window = widget_alloc(root);
    widget_set_width(window, widget_get_width(root));
    widget_set_height(window, widget_get_height(root));
    widget_set_background_color(window, kWindowColor);
    return window;
}

} // namespace

void update_ui_close(UpdateUi* ui) {
    vexo_event_loop_stop(ui->event_loop);
}

// Builds everything the callbacks touch, runs the loop until update_ui_close, then takes it apart.
// The UpdateUi belongs to this thread; the startup record and its queue and semaphores outlive it.
int32_t update_ui_thread(void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    auto* ui = new UpdateUi{};
    ui->startup = startup;
    ui->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    ui->updater = startup->updater;
    ui->event_loop = vexo_event_loop_alloc();
    ui->input_queue = vexo_message_queue_alloc(UPDATE_UI_QUEUE_LENGTH, sizeof(InputEvent));
    ui->failure_preset = {vexo_string_alloc(), vexo_string_alloc(), vexo_string_alloc()};
    ui->failure_timer = vexo_event_loop_timer_alloc(ui->event_loop, on_failure_timer, VexoEventLoopTimerTypeOnce, ui);
    ui->scene_manager = scene_manager_alloc(update_ui_scenes, UpdateUiSceneCount, ui);
    gui_lock(ui->gui);
    ui->front_scene_window = window(ui->gui, GuiDisplayIdFront);
    ui->back_scene_window = window(ui->gui, GuiDisplayIdBack);
    // From here the GUI thread may call on_input, so the input queue has to exist already.
    gui_layer_add_input_callback(gui_get_layer(ui->gui, GuiLayerIdSystem), on_input, ui);
    gui_unlock(ui->gui);
    vexo_event_loop_subscribe_message_queue(ui->event_loop, ui->input_queue, VexoEventLoopEventIn, on_input_queue, ui);
    vexo_event_loop_subscribe_message_queue(
        ui->event_loop, startup->event_queue, VexoEventLoopEventIn, on_event_queue, ui);
    vexo_event_loop_subscribe_semaphore(
        ui->event_loop, startup->exit_thread_semaphore, VexoEventLoopEventIn, on_exit, ui);
    // The scene's enter handler takes the GUI lock itself and builds into the two windows, so this
    // follows both their creation and the unlock.
    scene_manager_next_scene(ui->scene_manager, startup->startup_scene_idx);

    vexo_event_loop_run(ui->event_loop);

    // Subscriptions end before the loop and the input queue are freed. The event queue and exit
    // semaphore are only detached, since the next screen thread uses them again.
    vexo_event_loop_unsubscribe(ui->event_loop, startup->exit_thread_semaphore);
    vexo_event_loop_unsubscribe(ui->event_loop, startup->event_queue);
    vexo_event_loop_unsubscribe(ui->event_loop, ui->input_queue);
    // Goes before the windows and the failure timer, which the scenes' exit handlers work with.
    scene_manager_free(ui->scene_manager);
    gui_lock(ui->gui);
    // Removed under the lock and ahead of the queue's release, so no key can be put into a freed
    // queue.
    gui_layer_remove_input_callback(gui_get_layer(ui->gui, GuiLayerIdSystem), on_input);
    widget_free(ui->front_scene_window);
    widget_free(ui->back_scene_window);
    gui_unlock(ui->gui);
    vexo_event_loop_timer_free(ui->failure_timer);
    vexo_event_loop_free(ui->event_loop);
    vexo_message_queue_free(ui->input_queue);
    vexo_string_free(ui->failure_preset.front_text);
    vexo_string_free(ui->failure_preset.back_primary_text);
    vexo_string_free(ui->failure_preset.back_detail_text);
    vexo_record_close(RECORD_GUI);
    delete ui;
    return 0;
}

// The record is static because the subscription keeps its address after this returns. The exit
// semaphore starts empty (no request) and the join semaphore full (no thread). Subscribing comes
// last, as the callback may use any of the fields straight away.
extern "C" void update_ui_startup(void) {
    static UpdateUiStartup startup{};
    startup.exit_thread_semaphore = vexo_semaphore_alloc(1, 0);
    startup.join_thread_semaphore = vexo_semaphore_alloc(1, 1);
    startup.event_queue = vexo_message_queue_alloc(UPDATE_UI_QUEUE_LENGTH, sizeof(UpdaterUpdateState));
    startup.updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    vexo_state_subscribe(updater_get_update_state(startup.updater), on_update_state, &startup);
}
