// The Lottie player: the animation on the front display, its name on the back, the slot moved by
// the encoder.

#include "lottie_player.h"

#include <gui.h>
#include <label.h>
#include <lottie_animation.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/string.h>

#include <cstdio>

#define TAG "LottiePlayer"

namespace {

// The one-byte type matches the queue's item size, so an event is sent as a single byte.
enum : uint8_t {
    kEventExit = 0,
    kEventOffsetUp = 1,
    kEventOffsetDown = 2,
};

constexpr float kOffsetStep = 0.2f;
// Takes the slot's name and two numbers. In Lottie, "a": 0 marks a property as not animated, so
// "k" holds the value itself and not a list of keyframes.
constexpr const char* kSlotFormat = "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}";

struct LottiePlayer {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    VexoString* text_store;
    Gui* gui;
    LottieAnimation* lottie;
    Label* back_label;
    // Starts at 0 and has no limits here: two Ups and one Down leave about 0.2. Nothing is sent to
    // the animation before the first step, so until then no override is in place.
    float offset;
};

// In the GUI thread: events are posted without waiting (a full queue drops them).
bool on_input(const InputEvent* event, void* context) {
    auto* player = static_cast<LottiePlayer*>(context);
    if (event->type != InputTypeShort) {
        return false;
    }
    uint8_t posted = 0;
    switch (event->key) {
    case InputKeyBack:
        posted = kEventExit;
        break;
    case InputKeyUp:
        posted = kEventOffsetUp;
        break;
    case InputKeyDown:
        posted = kEventOffsetDown;
        break;
    default:
        return false;
    }
    if (vexo_message_queue_put(player->event_queue, &posted, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Event queue full, event dropped");
    }
    // The key counts as handled even if its event was dropped just above.
    return true;
}

void apply_offset(LottiePlayer* player) {
    char slot[160];
    // Only the second number moves; the first stays 0. For an offset of 0.2 the text ends in
    // 0.000000 and 0.200000 and is about 80 characters long, so it fits the buffer with room for
    // larger offsets.
    std::snprintf(slot, sizeof(slot), kSlotFormat, "wave_offset", 0.0, static_cast<double>(player->offset));
    // The text is built before the lock is taken and a failure is logged after it is released, so
    // the GUI is held up only for the override itself.
    gui_lock(player->gui);
    const bool applied = lottie_animation_override_slot(player->lottie, slot);
    gui_unlock(player->gui);
    if (!applied) {
        VEXO_LOG_E(TAG, "Failed to override slot");
    }
}

void on_event(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* player = static_cast<LottiePlayer*>(context);
    uint8_t event = 0;
    // Called when the queue has a message, so a get without waiting has to succeed.
    vexo_check(vexo_message_queue_get(player->event_queue, &event, 0) == VexoStatusOk);
    switch (event) {
    case kEventExit:
        vexo_event_loop_stop(player->event_loop);
        break;
    case kEventOffsetUp:
        player->offset += kOffsetStep;
        apply_offset(player);
        break;
    case kEventOffsetDown:
        player->offset -= kOffsetStep;
        apply_offset(player);
        break;
    default:
        // on_input posts only the three values above, so any other value means a broken program
        // and stops it.
        vexo_crash("LottiePlayer: unknown event");
    }
}

} // namespace

extern "C" int32_t lottie_player_app(void* args) {
    const char* path = args != nullptr ? static_cast<const char*>(args) : LOTTIE_PLAYER_DEFAULT_PATH;

    // Lives on this function's stack while the loop and the key callback hold its address, so both
    // must be detached before the function returns.
    LottiePlayer player{};
    player.event_loop = vexo_event_loop_alloc();
    player.event_queue = vexo_message_queue_alloc(16, sizeof(uint8_t));
    vexo_event_loop_subscribe_message_queue(player.event_loop, player.event_queue, VexoEventLoopEventIn, on_event,
                                            &player);
    player.text_store = vexo_string_alloc();
    player.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));

    GuiLayer* main_layer = gui_get_layer(player.gui, GuiLayerIdMain);
    gui_lock(player.gui);
    gui_layer_add_input_callback(main_layer, on_input, &player);
    player.lottie = lottie_animation_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    player.back_label = label_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
    label_set_text_align(player.back_label, TextAlignCenter);
    label_set_line_spacing(player.back_label, 4);
    widget_set_align(label_get_base(player.back_label), AlignCenter);
    // A failed load does not end the application: the back display tells the result, and Back
    // still leaves through the normal path.
    if (lottie_animation_set_source(player.lottie, path)) {
        vexo_string_printf(player.text_store, "Playing animation:\n%s", path);
    } else {
        vexo_string_printf(player.text_store, "Failed to load:\n%s", path);
    }
    label_set_text(player.back_label, vexo_string_get_cstr(player.text_store));
    gui_unlock(player.gui);

    vexo_event_loop_run(player.event_loop);

    gui_lock(player.gui);
    // Removed before the widgets and the queue are freed, so no key can reach a player that is
    // being taken apart.
    gui_layer_remove_input_callback(main_layer, on_input);
    lottie_animation_free(player.lottie);
    label_free(player.back_label);
    gui_unlock(player.gui);
    vexo_record_close(RECORD_GUI);
    // Freed after the label that was given its characters, so the text outlives the label either
    // way.
    vexo_string_free(player.text_store);
    vexo_event_loop_unsubscribe(player.event_loop, player.event_queue);
    vexo_message_queue_free(player.event_queue);
    vexo_event_loop_free(player.event_loop);
    return 0;
}
