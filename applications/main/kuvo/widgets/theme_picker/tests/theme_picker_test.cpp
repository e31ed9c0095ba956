// The theme picker over a card with the built-in theme and two of the owner's: what it shows for
// each entry, how the keys step and wrap, which keys it takes and what it reports, and its edges.

#include "anim_fixture.h"
#include "theme_picker_private.h"

#include <core/record.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

constexpr const char* kThemes = "/ext/apps_assets/kuvo/themes";

struct Reported {
    std::vector<uint32_t> indexes;
    static void callback(uint32_t index, void* context) {
        static_cast<Reported*>(context)->indexes.push_back(index);
    }
};

class ThemePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        // The themes are read through the storage record, as on the device.
        if(!vexo_record_exists(RECORD_STORAGE)) {
            vexo_record_create(RECORD_STORAGE, storage());
        }
        put(std::string(kThemes) + "/white/theme.json", R"({"bg_path": "/ext/t/white.anim"})");
        put_anim("/ext/t/white.anim", plain_frames(72, 16, 10, {0xFFFFFF}));
        put(std::string(kThemes) + "/night/theme.json", R"({"bg_path": "/ext/t/night.anim"})");
        put_anim("/ext/t/night.anim", plain_frames(72, 16, 10, {0x101830}));
        put(std::string(kThemes) + "/photo/theme.json", R"({"bg_path": "/ext/t/photo.png"})");
        put("/ext/t/photo.png", "not decoded here");
        put(std::string(kThemes) + "/gif/theme.json", R"({"bg_path": "/ext/t/a.gif"})");
        put("/ext/t/a.gif", "x");
    }

    // The default theme, then every name that reads, as the picker scene builds its model.
    static ThemePickerModel* model_of(const std::vector<const char*>& names) {
        ThemePickerModel* model = theme_picker_model_alloc();
        KuvoTheme* theme = kuvo_theme_alloc_default();
        theme_picker_model_add_item(model, theme);
        for(const char* name : names) {
            if(kuvo_theme_read(theme, name)) {
                theme_picker_model_add_item(model, theme);
            }
        }
        kuvo_theme_free(theme);
        return model;
    }

    static bool press(ThemePicker* picker, InputKey key, InputType type = InputTypeShort) {
        const InputEvent event{key, type};
        return widget_input(theme_picker_get_base(picker), &event);
    }

    static bool shows_animation(ThemePicker* picker) {
        return widget_is_visible(anim_player_get_base(picker->anim_player)) &&
               !widget_is_visible(image_get_base(picker->image));
    }
};

TEST_F(ThemePickerTest, KeysStepWrapAndReportTheShownEntry) {
    ThemePickerModel* model = model_of({"white", "gif", "photo"});
    // The theme naming a GIF does not read, so it is not offered.
    ASSERT_EQ(theme_picker_model_get_item_count(model), 3u);
    with_displays([&](Display& front, Display&) {
        ThemePicker* picker = theme_picker_alloc(front.screen());
        Reported reported;
        theme_picker_set_callback(picker, Reported::callback, &reported);
        theme_picker_set_model(picker, model);
        EXPECT_EQ(picker->current_idx, 0u);
        EXPECT_TRUE(shows_animation(picker));

        struct Step {
            InputKey key;
            InputType type;
            bool taken;
            uint32_t shown;
            bool animation;
        };
        const Step steps[] = {
            {InputKeyDown, InputTypeShort, true, 2, false}, // from the default to the last
            {InputKeyUp, InputTypeShort, true, 0, true},    // from the last back to the default
            {InputKeyUp, InputTypeShort, true, 1, true},
            {InputKeyOk, InputTypeShort, true, 1, true},
            {InputKeyBack, InputTypeShort, true, 1, true}, // Back accepts and keeps the entry
            {InputKeyStart, InputTypeShort, true, 1, true},
            {InputKeyUp, InputTypeLong, false, 1, true},
            {InputKeyUp, InputTypePress, false, 1, true},
            {InputKeyLeft, InputTypeShort, false, 1, true},
            {InputKeyRight, InputTypeShort, false, 1, true},
            {InputKeyUp, InputTypeShort, true, 2, false},
        };
        for(const Step& step : steps) {
            SCOPED_TRACE(input_get_key_name(step.key));
            EXPECT_EQ(press(picker, step.key, step.type), step.taken);
            EXPECT_EQ(picker->current_idx, step.shown);
            EXPECT_EQ(shows_animation(picker), step.animation);
            EXPECT_NE(widget_is_visible(image_get_base(picker->image)), step.animation);
        }
        EXPECT_EQ(reported.indexes, (std::vector<uint32_t>{1, 1, 1}));

        theme_picker_set_current_item(picker, 0);
        EXPECT_TRUE(kuvo_theme_is_default(theme_picker_model_get_item(model, picker->current_idx)));
        theme_picker_free(picker);
    });
    theme_picker_model_free(model);
}

// The arrows stay white over any theme: over a dark one a multiplied arrow would vanish.
TEST_F(ThemePickerTest, EdgesDarkenTowardTheirArrowsWhiteOnAnyTheme) {
    struct Case {
        const char* theme;
        const char* golden;
        bool dark;
    };
    constexpr Case kCases[] = {{"white", "theme_picker_white", false}, {"night", "theme_picker_night", true}};
    for(const Case& c : kCases) {
        SCOPED_TRACE(c.theme);
        ThemePickerModel* model = model_of({c.theme});
        with_displays([&](Display& front, Display&) {
            ThemePicker* picker = theme_picker_alloc(front.screen());
            theme_picker_set_model(picker, model);
            theme_picker_set_current_item(picker, 1);
            tick(picker->anim_player);
            EXPECT_EQ(front.golden(c.golden), "");
            for(const int32_t x0 : {0, 62}) {
                // The theme's own pixels stay below 0x40; the arrow's core is near white.
                uint32_t brightest = 0;
                for(int32_t y = 0; c.dark && y < 16; ++y) {
                    for(int32_t x = x0; x < x0 + 10; ++x) {
                        const uint32_t p = front.pixel(x, y);
                        brightest = std::max(brightest, std::min({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}));
                    }
                }
                EXPECT_TRUE(!c.dark || brightest >= 0xC0) << "arrow at columns " << x0 << " to " << x0 + 9
                                                           << " peaks at " << brightest;
            }
            theme_picker_free(picker);
        });
        theme_picker_model_free(model);
    }
}

} // namespace
