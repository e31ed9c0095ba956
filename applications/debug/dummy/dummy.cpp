/*
 * Wires the GUI, the audio service and an event loop together in one small program. The input
 * callback, in the GUI thread, only sets event bits; on_custom_event then acts on them from the
 * loop, stopping it or playing the sound. Both reach their data through the Dummy on the entry
 * function's stack, so the input callback must be gone before that function returns.
 */
#include "dummy.h"

#include <audio.h>
#include <gui.h>
#include <label.h>

#include <core/event_loop.h>
#include <core/record.h>

namespace {

// Separate bits, so that Back and Start can be pending together without one hiding the other.
constexpr uint32_t kEventBack = 1u << 0;
constexpr uint32_t kEventStart = 1u << 1;
constexpr const char* kSoundPath = "/ext/audio/test.snd";

struct Dummy {
    VexoEventLoop* loop;
    Audio* audio;
    Gui* gui;
    Label* labels[GuiDisplayIdMax];
    bool exit_on_back;
};

// GUI thread, lock held: only raises events on the application's loop.
bool on_input(const InputEvent* event, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyBack) {
        vexo_event_loop_set_custom_event(dummy->loop, kEventBack);
        // Back is consumed even when it won't end the application; that choice is made in
        // on_custom_event.
        return true;
    }
    if(event->key == InputKeyStart) {
        vexo_event_loop_set_custom_event(dummy->loop, kEventStart);
        return true;
    }
    return false;
}

void on_custom_event(uint32_t events, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    // Two independent tests rather than an else, since one call may carry both bits.
    if((events & kEventBack) != 0 && dummy->exit_on_back) vexo_event_loop_stop(dummy->loop);
    if((events & kEventStart) != 0) audio_play_file(dummy->audio, kSoundPath);
}

} // namespace

extern "C" int32_t dummy_app(void* context) {
    const auto* args = static_cast<const char*>(context);
    // An empty argument counts as none, so it shows the greeting and lets Back leave.
    const bool has_args = args != nullptr && args[0] != '\0';
    Dummy dummy{};
    dummy.exit_on_back = !has_args;
    dummy.loop = vexo_event_loop_alloc();
    dummy.audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    dummy.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    // Held for the whole run: playing needs a holder of the amplifier.
    audio_enable(dummy.audio);
    vexo_event_loop_set_custom_event_callback(dummy.loop, on_custom_event, &dummy);

    gui_lock(dummy.gui);
    GuiLayer* layer = gui_get_layer(dummy.gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, &dummy);
    // Fills each entry of labels, which the loop at the end relies on when it frees them all.
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        Label* label = label_alloc(gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(display)));
        label_set_text(label, has_args ? args : "Hello There");
        widget_set_align(label_get_base(label), AlignCenter);
        dummy.labels[display] = label;
    }
    gui_unlock(dummy.gui);

    vexo_event_loop_run(dummy.loop);

    gui_lock(dummy.gui);
    // Removed while the loop still exists, because the callback sets events on it.
    gui_layer_remove_input_callback(layer, on_input);
    for(Label* label : dummy.labels) label_free(label);
    gui_unlock(dummy.gui);
    // Balances the audio_enable above and needs the audio record still open.
    audio_disable(dummy.audio);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_AUDIO);
    vexo_event_loop_free(dummy.loop);
    return 0;
}
