// SliderView: steps held within the range, the keys it leaves to others, the arrows at the ends,
// the picture chosen by the value, and how both displays draw it.

#include "slider_view.h"

#include "module_fixture.h"

#include <input.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gui_module_test::Displays;

// Checks the slider from outside, through its public functions and the LVGL objects it creates.
// Keys are sent in with feed(), and the outcome is read back from the value, the label texts, the
// hidden flags of the pictures and the values passed to the callback. The reading helpers rely on
// the order in which the slider creates its children, so a change of that order has to be made
// here too. The last test compares whole drawings of both displays with stored ones.
const char* const kImages[] = {"apps_assets/sound_settings/images/speaker_front_100_8x8.image",
                               "apps_assets/sound_settings/images/speaker_front_50_8x8.image",
                               "apps_assets/sound_settings/images/speaker_front_mute_8x8.image",
                               "apps_assets/sound_settings/images/speaker_back_100_11x11.image",
                               "apps_assets/sound_settings/images/speaker_back_50_11x11.image",
                               "apps_assets/sound_settings/images/speaker_back_mute_11x11.image"};

class SliderViewTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        // Filled before the base SetUp runs, so that the list of pictures is complete by then.
        images.assign(std::begin(kImages), std::end(kImages));
        ModuleTest::SetUp();
    }

    // Sends the key through widget_input, as a widget's input, and returns whether the slider
    // consumed it.
    static bool feed(SliderView* view, InputKey key, InputType type = InputTypeShort) {
        const InputEvent event{key, type, 0, 1};
        return widget_input(slider_view_get_base(view), &event);
    }

    // The context is the test's vector, so the values arrive in the order of the calls and a
    // missing or extra call shows up in the comparison.
    static void heard(int32_t value, void* context) { static_cast<std::vector<int32_t>*>(context)->push_back(value); }

    // The texts as shown: "<", the value, ">", and which arrows are disabled.
    static std::string text_of(SliderView* view) {
        // Child 0 is the bar and child 1 the text container, as the slider's constructor creates
        // them; pictures are added after both and do not move this index.
        lv_obj_t* container = lv_obj_get_child(&slider_view_get_base(view)->base, 1);
        std::string text;
        // The labels come in order of creation, which is also their order on the screen. At the
        // lower end with value 0 and no suffix the result is "<(off)0>".
        for (uint32_t i = 0; i < lv_obj_get_child_count(container); ++i) {
            lv_obj_t* label = lv_obj_get_child(container, static_cast<int32_t>(i));
            text += lv_label_get_text(label);
            if (lv_obj_has_state(label, LV_STATE_DISABLED)) {
                text += "(off)";
            }
        }
        return text;
    }

    // Index in the order added of the picture shown, -1 for none.
    static int shown_image(SliderView* view) {
        // Only children of the picture class are counted, so the bar and the text container do not
        // shift the index. A second visible picture fails the expectation instead of silently
        // replacing the first.
        int shown = -1;
        int index = 0;
        lv_obj_t* base = &slider_view_get_base(view)->base;
        for (uint32_t i = 0; i < lv_obj_get_child_count(base); ++i) {
            lv_obj_t* child = lv_obj_get_child(base, static_cast<int32_t>(i));
            // Wrapped in a string so that the characters are compared and not the addresses of two
            // literals.
            if (std::string(lv_obj_get_class(child)->name) != "slider-view-image") {
                continue;
            }
            if (!lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN)) {
                EXPECT_EQ(shown, -1) << "one picture at a time";
                shown = index;
            }
            ++index;
        }
        return shown;
    }

    // Builds a slider with the range, step, suffix and levels that the sound settings use. The
    // pictures get index 0 for level 100, 1 for level 1 and 2 for level 0, which are the numbers
    // shown_image() returns.
    static SliderView* volume_slider(Widget* root, bool front) {
        SliderView* view = slider_view_alloc(root);
        slider_view_set_range(view, 0, 100);
        slider_view_set_step(view, 5);
        slider_view_set_suffix(view, "%");
        const char* side = front ? "front" : "back";
        const char* size = front ? "8x8" : "11x11";
        // Highest level first, because the first level that the value reaches wins.
        for (const auto& [level, name] : {std::pair{100, "100"}, std::pair{1, "50"}, std::pair{0, "mute"}}) {
            const std::string path =
                std::string("/ext/apps_assets/sound_settings/images/speaker_") + side + "_" + name + "_" + size + ".image";
            slider_view_add_level_image(view, level, path.c_str());
        }
        if (front) {
            slider_view_set_bar_gradient(view, color_hexa_to_rgb(0x104224FF), color_hexa_to_rgb(0x16A34AFF));
        }
        return view;
    }
};

TEST_F(SliderViewTest, StepsStayInTheRangeAndTheEndsLeaveTheKeyToOthers) {
    with_displays([&](const Displays& d) {
        SliderView* view = slider_view_alloc(d.front_root);
        slider_view_set_range(view, 0, 12);
        slider_view_set_step(view, 5);
        // Starting at 3 with step 5 in 0 to 12 makes both ends fall inside a step: up gives 8 and
        // then 12 instead of 13, down gives 7, 2 and then 0 instead of -3.
        slider_view_set_value(view, 3);
        std::vector<int32_t> values;
        slider_view_set_callback(view, heard, &values);
        struct Step {
            InputKey key;
            InputType type;
            bool consumed;
            int32_t value;
        };
        // Each row gives a key, whether the slider should consume it and the value afterwards. The
        // rows build on one another, so their order matters. Long and repeat presses, Ok, and a
        // step beyond an end must return false and leave the value alone.
        const Step steps[] = {
            {InputKeyUp, InputTypeShort, true, 8},    {InputKeyUp, InputTypeShort, true, 12},
            {InputKeyUp, InputTypeShort, false, 12},  {InputKeyDown, InputTypeLong, false, 12},
            {InputKeyOk, InputTypeShort, false, 12},  {InputKeyDown, InputTypeShort, true, 7},
            {InputKeyDown, InputTypeShort, true, 2},  {InputKeyDown, InputTypeShort, true, 0},
            {InputKeyDown, InputTypeShort, false, 0}, {InputKeyUp, InputTypeRepeat, false, 0},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(feed(view, s.key, s.type), s.consumed) << input_get_key_name(s.key);
            EXPECT_EQ(slider_view_get_value(view), s.value) << input_get_key_name(s.key);
        }
        // Five of the ten presses change the value; the five refused ones must not reach the
        // callback.
        EXPECT_EQ(values, (std::vector<int32_t>{8, 12, 7, 2, 0})) << "only changes are heard";
        EXPECT_EQ(text_of(view), "<(off)0>");
        slider_view_set_value(view, 40);
        EXPECT_EQ(slider_view_get_value(view), 12) << "clamped";
        EXPECT_EQ(text_of(view), "<12>(off)");
        // The value is 12 here, below the new minimum, so the range change alone has to raise it
        // to 20.
        slider_view_set_range(view, 20, 30);
        EXPECT_EQ(slider_view_get_value(view), 20) << "a new range clamps the value";
        // Still the five values from the keys: neither the clamped 40 nor the new range was
        // reported.
        EXPECT_EQ(values.size(), 5u) << "setting is not heard";
    });
}

TEST_F(SliderViewTest, ThePictureIsTheFirstAddedWhoseLevelTheValueReaches) {
    with_displays([&](const Displays& d) {
        SliderView* view = volume_slider(d.front_root, true);
        struct Case {
            int32_t value;
            int image;
        };
        // The values sit on both sides of each level: 0 reaches just the last picture, 5 and 95
        // reach level 1 but not 100, and 100 reaches the first one added.
        for (const Case& c : {Case{0, 2}, Case{5, 1}, Case{50, 1}, Case{95, 1}, Case{100, 0}}) {
            slider_view_set_value(view, c.value);
            EXPECT_EQ(shown_image(view), c.image) << c.value;
        }
        // A range below zero gives values that no level covers: -5 is under the only level, 0, so
        // its picture has to be hidden.
        SliderView* without = slider_view_alloc(d.front_root);
        slider_view_set_range(without, -10, 10);
        slider_view_add_level_image(without, 0, "/ext/apps_assets/sound_settings/images/speaker_front_mute_8x8.image");
        slider_view_set_value(without, -5);
        EXPECT_EQ(shown_image(without), -1) << "no level fits";
    });
}

TEST_F(SliderViewTest, BothDisplaysDrawTheVolumeSlider) {
    with_displays([&](const Displays& d) {
        struct Case {
            int32_t value;
            const char* name;
        };
        // The three values cover the three pictures and the arrow states: at 35 both arrows are
        // enabled, at 0 the left one is disabled and at 100 the right one.
        for (const Case& c : {Case{35, "35"}, Case{0, "0"}, Case{100, "100"}}) {
            SliderView* front = volume_slider(d.front_root, true);
            SliderView* back = volume_slider(d.back_root, false);
            slider_view_set_value(front, c.value);
            slider_view_set_value(back, c.value);
            // An empty result means that the drawing matches the stored one.
            EXPECT_EQ(gui_module_test::golden(d.front, (std::string("slider_view_front_") + c.name).c_str()), "");
            EXPECT_EQ(gui_module_test::golden(d.back, (std::string("slider_view_back_") + c.name).c_str()), "");
            // Both sliders are freed within the loop, so the next value is drawn on displays
            // without the previous ones.
            slider_view_free(front);
            slider_view_free(back);
        }
    });
}

} // namespace
