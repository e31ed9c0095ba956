/*
 * Turns keys, a timer and the desktop's exit signal into flags on the application's thread, which
 * waits on them in two stages: first for the exit request, then, if the marker file is missing,
 * for the owner. The callbacks hold a pointer to PowerOnApp on the entry's stack, so all of them
 * are taken down before the entry returns.
 */
#include "power_on.h"
#include "power_on_private.h"

#include <anim_player.h>
#include <back_display.h>
#include <front_display.h>
#include <gui.h>
#include <label.h>
#include <power.h>
#include <storage.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <core/timer.h>

#include <atomic>

#define TAG "PowerON"

namespace {

constexpr uint32_t kFlagConfirm = 1u << 0;
constexpr uint32_t kFlagPowerOff = 1u << 1;
constexpr uint32_t kFlagExit = 1u << 2;

// The desktop normally asks before this; only a slower start shows "Starting...".
constexpr uint32_t kQuietStartMs = 500;
constexpr const char* kMarkerPath = "/data/done.txt";
constexpr const char* kAnimPaths[GuiDisplayIdMax] = {
    "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim",
    "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim",
};

// 900000 ms / 60000 = 15 minutes. The entry copies it once, so a running application keeps the
// value it started with.
std::atomic<uint32_t> g_confirm_timeout_ms{900000};

struct PowerOnApp {
    Gui* gui;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Power* power;
    Storage* storage;
    VexoThreadId thread;
    VexoTimer* back_to_transport_timer;
    uint32_t confirm_timeout_ms;
    GuiLayer* layer;
    // Null while no label exists, which lets free_labels() run at any stage.
    Label* labels[GuiDisplayIdMax];
    AnimPlayer* anims[GuiDisplayIdMax];
};

bool is_confirm_key(InputKey key) {
    switch (key) {
    case InputKeyOk:
    case InputKeyStart:
    case InputKeyKuvo:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        return true;
    default:
        return false;
    }
}

// GUI thread, lock held. Long presses are all taken, so that nothing below acts on one while the
// owner has not confirmed yet.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    // Only a short press confirms. A short Back is not in the list and is passed on.
    if (event->type == InputTypeShort && is_confirm_key(event->key)) {
        vexo_thread_flags_set(app->thread, kFlagConfirm);
        return true;
    }
    if (event->type == InputTypeLong) {
        if (event->key == InputKeyBack) {
            vexo_thread_flags_set(app->thread, kFlagPowerOff);
        }
        return true;
    }
    return false;
}

void on_timer(void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    // The same flag as a long Back, so running out of time and a deliberate power-off share one
    // path in wait_for_owner().
    vexo_thread_flags_set(app->thread, kFlagPowerOff);
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* app = static_cast<PowerOnApp*>(context);
    if (signal != VexoSignalExit) {
        return false;
    }
    vexo_thread_flags_set(app->thread, kFlagExit);
    return true;
}

void show_starting(PowerOnApp* app) {
    gui_lock(app->gui);
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        Label* label = label_alloc(gui_layer_get_root_widget(app->layer, static_cast<GuiDisplayId>(display)));
        label_set_text(label, "Starting...");
        widget_set_align(label_get_base(label), AlignCenter);
        app->labels[display] = label;
    }
    gui_unlock(app->gui);
}

void free_labels(PowerOnApp* app) {
    // Iterates by reference so the null lands in the array. The function runs when the animation
    // replaces the text and again at the end, and the second call must find nothing to free. The
    // caller holds the GUI lock.
    for (Label*& label : app->labels) {
        if (label != nullptr) {
            label_free(label);
            label = nullptr;
        }
    }
}

void show_first_start(PowerOnApp* app) {
    gui_lock(app->gui);
    // Keys are taken only from here on; while "Starting..." shows, they pass by this application.
    // The lock is held until the animations are in place, so no key is handled in between.
    gui_layer_add_input_callback(app->layer, on_input, app);
    free_labels(app);
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        AnimPlayer* player = anim_player_alloc(gui_layer_get_root_widget(app->layer, static_cast<GuiDisplayId>(display)));
        widget_set_align(anim_player_get_base(player), AlignCenter);
        anim_player_set_source(player, kAnimPaths[display]);
        anim_player_set_section(
            player, static_cast<AnimFilePlayFlag>(AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop), "loop");
        app->anims[display] = player;
    }
    gui_unlock(app->gui);
}

// The file is created and closed empty, as only its existence is ever tested. If it cannot be
// created, the application just logs it and the first-start screen comes up again next time.
void write_marker(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    if (!storage_file_open(file, kMarkerPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        VEXO_LOG_W(TAG, "Failed to create file");
    }
    storage_file_close(file);
    storage_file_free(file);
}

// Waits for the owner. A power-off that USB power refuses keeps the device on: the animation
// stays and the 15 minutes start again, rather than leaving as if the device had gone off.
void wait_for_owner(PowerOnApp* app) {
    for (;;) {
        const uint32_t flags = vexo_thread_flags_wait(kFlagConfirm | kFlagPowerOff, VexoFlagWaitAny, VexoWaitForever);
        // Tested before the confirmation, so power-off wins when one wait returns both flags.
        if ((flags & kFlagPowerOff) != 0) {
            // Leaves without writing the marker, so the next start asks the owner again.
            if (power_off(app->power)) {
                return;
            }
            VEXO_LOG_W(TAG, "Power off refused while USB is connected, waiting again");
            // The timer fires once per start. Without this, a refusal after it ran out would leave
            // the device waiting with no time limit.
            vexo_timer_start(app->back_to_transport_timer, app->confirm_timeout_ms);
            continue;
        }
        if ((flags & kFlagConfirm) != 0) {
            // Stopped first, so the timer cannot run out while the marker is being written.
            vexo_timer_stop(app->back_to_transport_timer);
            write_marker(app);
            return;
        }
    }
}

} // namespace

void power_on_set_confirm_timeout_ms(uint32_t timeout_ms) {
    g_confirm_timeout_ms = timeout_ms;
}

extern "C" int32_t power_on_app(void* args) {
    (void)args;
    PowerOnApp app{};
    app.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app.front_display = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    app.back_display = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));
    app.power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    app.storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    app.thread = vexo_thread_get_current_id();
    app.layer = gui_get_layer(app.gui, GuiLayerIdMain);
    app.confirm_timeout_ms = g_confirm_timeout_ms;
    app.back_to_transport_timer = vexo_timer_alloc(on_timer, VexoTimerTypeOnce, &app);
    // Runs from the very start, so the time spent on "Starting..." counts towards the owner's 15
    // minutes. On a confirmed device no wait looks at its flag.
    vexo_timer_start(app.back_to_transport_timer, app.confirm_timeout_ms);
    VexoThread* thread = vexo_thread_get_current();
    vexo_thread_set_signal_callback(thread, on_signal, &app);

    // An exit request within 500 ms skips the text altogether. Otherwise the text goes up and the
    // second wait has no limit.
    if (vexo_thread_flags_wait(kFlagExit, VexoFlagWaitAny, kQuietStartMs) == VexoFlagErrorTimeout) {
        show_starting(&app);
        vexo_thread_flags_wait(kFlagExit, VexoFlagWaitAny, VexoWaitForever);
    }

    // Looked up only after the desktop has asked for the exit, so the first-start animation never
    // competes with the starting phase.
    const bool confirmed = storage_file_exists(app.storage, kMarkerPath);
    if (!confirmed) {
        show_first_start(&app);
        wait_for_owner(&app);
    }

    vexo_thread_set_signal_callback(thread, nullptr, nullptr);
    gui_lock(app.gui);
    for (AnimPlayer* player : app.anims) {
        // Both are null when the owner had confirmed on an earlier start.
        if (player != nullptr) {
            anim_player_free(player);
        }
    }
    free_labels(&app);
    // Done under the lock, so on_input() is not in the middle of using `app`, which is about to go
    // out of scope.
    gui_layer_remove_input_callback(app.layer, on_input);
    gui_unlock(app.gui);
    vexo_record_close(RECORD_STORAGE);
    vexo_record_close(POWER_RECORD);
    vexo_record_close(BACK_DISPLAY_RECORD);
    vexo_record_close(FRONT_DISPLAY_RECORD);
    vexo_record_close(RECORD_GUI);
    // on_timer() uses nothing but the thread id, so the timer may outlive the records, but it has
    // to go before `app` does.
    vexo_timer_free(app.back_to_transport_timer);
    return 0;
}
