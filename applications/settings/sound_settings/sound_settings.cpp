// The one scene: the front slider's steps become scene events, so that the audio service is asked
// from the application's thread and never from the GUI thread.

#include "sound_settings.h"

#include <audio.h>
#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <slider_view.h>

#include <core/check.h>
#include <core/record.h>

#include <cmath>
#include <string>

namespace {

// Either fills in the menu entry with the current volume or runs a scene with one slider on each
// display. A step on the front slider is turned into a number that carries the new level and is
// posted to the application; main_event() turns it back, sets the volume and plays the sound. The
// Leave event takes the same path. The SoundSettings object is the context of scene and callbacks
// alike, and its sliders exist from main_enter() to main_exit(), which create and free them under
// the GUI lock.
enum SoundEvent : uint32_t {
    SoundEventLeave = 2,
    // Plus the step's level (0 to 100): steps that come faster than the application's thread takes
    // them are each set and played at their own level.
    SoundEventVolumeChanged = 0x100,
};

constexpr const char* kChangeSound = "/ext/apps_assets/shared/sounds/volume_change.snd";
constexpr const char* kImages = "/ext/apps_assets/sound_settings/images/";

struct LevelImage {
    int32_t level;
    const char* front;
    const char* back;
};

// Highest level first, since a slider shows the first picture whose level the value reaches. The
// middle one therefore covers 1 to 99, and 0 is left for the mute picture.
constexpr LevelImage kLevelImages[] = {
    {100, "speaker_front_100_8x8.image", "speaker_back_100_11x11.image"},
    {1, "speaker_front_50_8x8.image", "speaker_back_50_11x11.image"},
    {0, "speaker_front_mute_8x8.image", "speaker_back_mute_11x11.image"},
};

// The audio pointer is borrowed from the open record, and the layer and sliders are set in
// main_enter().
struct SoundSettings {
    SettingsApp* app;
    Audio* audio;
    GuiLayer* layer;
    SliderView* front_slider;
    SliderView* back_slider;
};

void set_model_volume(Audio* audio, uint8_t percent) {
    vexo_check(percent <= 100);
    audio_set_volume(audio, static_cast<float>(percent) / 100.0f);
}

// GUI thread.
void on_slider(int32_t value, void* context) {
    auto* sound = static_cast<SoundSettings*>(context);
    // The slider's range keeps the value within 0 to 100, so the event lies between 0x100 and
    // 0x100 + 100 and cannot be mistaken for SoundEventLeave. A level of 35 is sent as 256 + 35 =
    // 291.
    settings_app_post_custom_event(sound->app, SoundEventVolumeChanged + static_cast<uint32_t>(value));
}

// GUI thread: Ok and Start leave as Back does; what the sliders leave goes on down.
bool on_layer_input(const InputEvent* event, void* context) {
    auto* sound = static_cast<SoundSettings*>(context);
    if (event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    // Posted and not carried out here, because leaving the scene removes this callback and frees
    // the sliders.
    settings_app_post_custom_event(sound->app, SoundEventLeave);
    return true;
}

// Call it with the GUI locked. The volume comes in as a multiple of 5, so steps of 5 reach 0 and
// 100 exactly.
SliderView* add_slider(Widget* window, uint8_t volume, bool front) {
    SliderView* slider = slider_view_alloc(window);
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, volume);
    slider_view_set_suffix(slider, "%");
    for (const LevelImage& image : kLevelImages) {
        const std::string path = std::string(kImages) + (front ? image.front : image.back);
        slider_view_add_level_image(slider, image.level, path.c_str());
    }
    return slider;
}

void main_enter(void* context) {
    auto* sound = static_cast<SoundSettings*>(context);
    audio_enable(sound->audio);
    // Read before the GUI is locked, so that drawing and input do not wait for the audio service.
    const uint8_t volume = sound_settings_model_volume(audio_get_volume(sound->audio));
    Gui* gui = settings_app_get_gui(sound->app);
    gui_lock(gui);
    sound->layer = gui_get_layer(gui, GuiLayerIdMain);
    gui_layer_add_input_callback(sound->layer, on_layer_input, sound);
    // Both sliders take every key of the Main layer, so the back one follows the front one.
    sound->front_slider = add_slider(settings_app_get_front_window(sound->app), volume, true);
    slider_view_set_bar_gradient(sound->front_slider, color_hexa_to_rgb(0x104224FF), color_hexa_to_rgb(0x16A34AFF));
    // Only the front slider gets the callback. Both move with the same key, so a second callback
    // would set the volume and play the sound twice for each step.
    slider_view_set_callback(sound->front_slider, on_slider, sound);
    sound->back_slider = add_slider(settings_app_get_back_window(sound->app), volume, false);
    gui_unlock(gui);
}

// The input callback goes before the sliders, all under one lock, so the GUI thread cannot meet a
// half-removed scene. Audio is disabled after the unlock, matching the enable in main_enter().
void main_exit(void* context) {
    auto* sound = static_cast<SoundSettings*>(context);
    Gui* gui = settings_app_get_gui(sound->app);
    gui_lock(gui);
    gui_layer_remove_input_callback(sound->layer, on_layer_input);
    slider_view_free(sound->front_slider);
    slider_view_free(sound->back_slider);
    gui_unlock(gui);
    sound->front_slider = nullptr;
    sound->back_slider = nullptr;
    audio_disable(sound->audio);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* sound = static_cast<SoundSettings*>(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    // Tested as a range ahead of the switch, with both ends included: 0x100 is level 0 and 0x100 +
    // 100 is level 100.
    if (event->event >= SoundEventVolumeChanged && event->event <= SoundEventVolumeChanged + 100) {
        // The volume is set before the sound starts, so the sound is heard at the new level.
        set_model_volume(sound->audio, static_cast<uint8_t>(event->event - SoundEventVolumeChanged));
        audio_play_file(sound->audio, kChangeSound);
        return true;
    }
    switch (event->event) {
    case SoundEventLeave:
        // As Back: the skeleton leaves for the settings menu when no scene takes it.
        settings_app_handle_back(sound->app);
        return true;
    default:
        return false;
    }
}

const Scene kMain = {main_enter, main_exit, main_event, 0};
const SceneArray kScenes[] = {&kMain};

// Opens the audio record just long enough to read the volume, and does not enable audio. It uses
// the same rounding as the sliders, so the menu and the screen show the same number.
void describe(SettingsAppDescriptor* descriptor) {
    auto* audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    const uint8_t volume = sound_settings_model_volume(audio_get_volume(audio));
    vexo_record_close(RECORD_AUDIO);
    vexo_string_set_str(descriptor->front_title, "Sound");
    vexo_string_set_str(descriptor->back_title, "Sound");
    vexo_string_printf(descriptor->menu_extra, "%hhu%%", volume);
    vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/sound_settings/images/speaker_front_8x8.image");
    vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image");
}

} // namespace

extern "C" {

uint8_t sound_settings_model_volume(float volume) {
    // Rounding to a whole percent first removes float noise; otherwise a stored 0.35 that comes
    // out slightly above 35 would be raised to 40.
    const auto percent = static_cast<int32_t>(std::lround(volume * 100.0f));
    // Adding 4 before the whole-number division rounds up: 33 gives 37 / 5 * 5 = 35, 35 gives 39 /
    // 5 * 5 = 35, and 0 stays 0.
    return static_cast<uint8_t>((percent + 4) / 5 * 5);
}

int32_t sound_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    // Has to outlive settings_app_execute(), because the scene and the GUI callbacks hold it as
    // their context; it is deleted after that call has returned.
    auto* sound = new SoundSettings{};
    sound->audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    const SettingsAppConfig config = {"sound_settings", "Sound", kScenes, 1, 0, sound};
    settings_app_execute(&config, &sound->app);
    vexo_record_close(RECORD_AUDIO);
    delete sound;
    return 0;
}

} // extern "C"
