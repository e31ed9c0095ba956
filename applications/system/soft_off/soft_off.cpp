/*
 * Sets up the screen, sleeps on a thread flag and tears everything down again, all in one function
 * on one thread. The signal callback is the link between the two halves: it turns the exit signal
 * into the flag that ends the wait.
 */
#include "soft_off.h"

#include <anim_player.h>
#include <back_display.h>
#include <gui.h>
#include <loader.h>

#include <core/record.h>
#include <core/thread.h>

namespace {

constexpr uint32_t kFlagExit = 1u << 0;
constexpr const char* kRecordLoader = "loader";
constexpr const char* kAnimPath = "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim";

// `context` carries the id of the thread to wake. Other signals return false as unhandled and
// leave the wait undisturbed.
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != VexoSignalExit) {
        return false;
    }
    vexo_thread_flags_set(static_cast<VexoThreadId>(context), kFlagExit);
    return true;
}

} // namespace

extern "C" int32_t soft_off_app(void* args) {
    (void)args;
    auto* loader = static_cast<Loader*>(vexo_record_open(kRecordLoader));
    auto* gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    auto* back_display = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));

    loader_set_priority(loader, 0);
    back_display_sleep_mode(back_display, true);
    VexoThread* thread = vexo_thread_get_current();
    vexo_thread_set_signal_callback(thread, on_signal, vexo_thread_get_current_id());

    // Held only while the widgets are built and again while they are freed; keeping it across the
    // endless wait would block the GUI's other users.
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    AnimPlayer* player = anim_player_alloc(root);
    widget_set_align(anim_player_get_base(player), AlignCenter);
    anim_player_set_source(player, kAnimPath);
    anim_player_set_section(player, AnimFilePlayFlagNone, "default");
    gui_unlock(gui);

    vexo_thread_flags_wait(kFlagExit, VexoFlagWaitAny, VexoWaitForever);

    vexo_thread_set_signal_callback(thread, nullptr, nullptr);
    gui_lock(gui);
    anim_player_free(player);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);
    vexo_record_close(BACK_DISPLAY_RECORD);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(kRecordLoader);
    return 0;
}
