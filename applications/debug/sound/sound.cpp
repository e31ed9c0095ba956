/*
 * Offers a choice of sound file for each of three keys and plays the chosen one when its key is
 * pressed. sound_app reads the folders, builds the screen, runs the event loop and takes
 * everything down again. The key callback turns presses into event bits in the GUI thread, and
 * on_custom_event acts on them in the application's thread. A selector's value is an index into
 * the names read for that key, so these must not change while the list exists.
 */
#include "sound.h"
#include "sound_names.h"

#include <audio.h>
#include <gui.h>
#include <label.h>
#include <storage.h>
#include <var_item_list.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#include <array>
#include <string>
#include <vector>

#define TAG "Sound"

namespace {

// Indexes the arrays of event bits, folders, labels, names and selectors alike, so a new button
// needs an entry at the same place in each table.
typedef enum {
    SoundButtonStart = 0,
    SoundButtonBack = 1,
    SoundButtonOk = 2,
    SoundButtonCount = 3,
} SoundButton;

constexpr uint32_t kEventExit = 1;
// No bit is shared with kEventExit, so one call can carry both: 17 is Back's 16 and the exit's 1,
// which plays the sound and then leaves.
constexpr std::array<uint32_t, SoundButtonCount> kEventPlay = {8, 16, 32};
constexpr std::array<const char*, SoundButtonCount> path_folder_prefixes = {"sound/START", "sound/BACK", "sound/OK"};
constexpr std::array<const char*, SoundButtonCount> kSelectorLabels = {"START", "BACK", "OK"};

using ButtonSoundArray = std::vector<std::string>;

struct Sound {
    VexoEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    GuiLayer* main_layer;
    std::array<ButtonSoundArray, SoundButtonCount> names;
    VarItemList* list;
    std::array<VarItem*, SoundButtonCount> selectors;
    Label* footer;
};

// GUI thread, lock held: every key event is taken here; only raises event bits.
bool on_input(const InputEvent* event, void* context) {
    auto* sound = static_cast<Sound*>(context);
    if (event->type == InputTypePress) {
        switch (event->key) {
        case InputKeyStart:
            vexo_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonStart]);
            break;
        case InputKeyBack:
            vexo_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonBack]);
            break;
        case InputKeyOk:
            vexo_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonOk]);
            break;
        default:
            break;
        }
    } else if (event->type == InputTypeLong && event->key == InputKeyBack) {
        vexo_event_loop_set_custom_event(sound->event_loop, kEventExit);
    }
    return true;
}

// Application's thread. The lock covers only the read of the selector; the path is built and the
// file played without it, so the GUI is not held up.
void play(Sound* sound, SoundButton button) {
    gui_lock(sound->gui);
    const int32_t index = var_item_get_value(sound->selectors[button]);
    gui_unlock(sound->gui);
    // Index 0 exists even for a missing or empty folder, because read_names then returns its one
    // no-data entry. That entry has no file, hence the check below.
    const std::string& name = sound->names[button].at(static_cast<size_t>(index));
    if (sound::is_no_data(name)) return;
    // Puts back the ending that read_names cut off: "click" chosen for Ok gives
    // "/ext/sound/OK/click.snd".
    const std::string path = std::string("/ext/") + path_folder_prefixes[button] + "/" + name + ".snd";
    audio_play_file(sound->audio, path.c_str());
}

void on_custom_event(uint32_t events, void* context) {
    auto* sound = static_cast<Sound*>(context);
    // A long Back arrives after its press, which plays first.
    for (int button = 0; button < SoundButtonCount; button++) {
        if ((events & kEventPlay[button]) != 0) play(sound, static_cast<SoundButton>(button));
    }
    if ((events & kEventExit) != 0) vexo_event_loop_stop(sound->event_loop);
}

} // namespace

extern "C" int32_t sound_app(void* context) {
    (void)context;
    auto* sound = new Sound{};
    sound->event_loop = vexo_event_loop_alloc();
    sound->audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    // Held for the whole run: playing needs a holder of the amplifier.
    audio_enable(sound->audio);
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    // The folders are read once, before the selectors are built; a file added later appears at the
    // next start.
    for (int button = 0; button < SoundButtonCount; button++) {
        const std::string folder = std::string("/ext/") + path_folder_prefixes[button];
        sound->names[button] = sound::read_names(storage, folder.c_str());
    }
    vexo_record_close(RECORD_STORAGE);
    sound->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    sound->main_layer = gui_get_layer(sound->gui, GuiLayerIdMain);
    vexo_event_loop_set_custom_event_callback(sound->event_loop, on_custom_event, sound);

    // The input callback may be added before the selectors exist: the lock is held until they do,
    // and the loop that would use them starts later still.
    gui_lock(sound->gui);
    gui_layer_add_input_callback(sound->main_layer, on_input, sound);
    Widget* back_root = gui_layer_get_root_widget(sound->main_layer, GuiDisplayIdBack);
    sound->list = var_item_list_alloc(back_root);
    for (int button = 0; button < SoundButtonCount; button++) {
        // This array of pointers lasts for one round of the loop, while the strings it points to
        // stay in sound->names until the list is freed.
        std::vector<const char*> choices;
        for (const std::string& name : sound->names[button]) choices.push_back(name.c_str());
        sound->selectors[button] = var_item_list_add_selector(sound->list, kSelectorLabels[button], nullptr,
                                                              choices.data(), static_cast<uint32_t>(choices.size()),
                                                              nullptr, nullptr);
    }
    sound->footer = label_alloc(back_root);
    label_set_text(sound->footer, "Hold 'Back' to exit");
    widget_set_align(label_get_base(sound->footer), AlignBottomRight);
    gui_unlock(sound->gui);

    vexo_event_loop_run(sound->event_loop);

    // Takes down in the order of use: first the key callback, so that no event is raised on a
    // freed loop, then the widgets, and the names only after the list.
    gui_lock(sound->gui);
    gui_layer_remove_input_callback(sound->main_layer, on_input);
    var_item_list_free(sound->list);
    label_free(sound->footer);
    gui_unlock(sound->gui);
    for (ButtonSoundArray& names : sound->names) names.clear();
    // Must come before the audio record is closed, since the pointer was obtained from that
    // record.
    audio_disable(sound->audio);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_AUDIO);
    vexo_event_loop_free(sound->event_loop);
    delete sound;
    return 0;
}
