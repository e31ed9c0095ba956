// The display themes: which styles each class gets on each display, read back through the
// style cascade the renderer uses, with the fonts loaded from the card through the registry.

#include "lvgl_runtime.h"

#include "font_registry_private.h"
#include "lvgl_addons.h"
#include "storage_fixture.h"

#include <kuvo_builtin_fonts.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

// Bare names, without directory or ending: SetUp() copies each file to the card by them, and
// font_of() builds the registry path from the same names.
constexpr const char* kFonts[] = {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14",
                                  "kuvo_bold_10"};

// A class per name the themes know, made the way the GUI's modules make theirs.
const lv_obj_class_t* class_named(const std::string& name) {
    // An object keeps a pointer to its class, and the class keeps one to its name. Entries of a
    // std::map do not move when others are added, so both pointers stay valid for the whole
    // process.
    static std::map<std::string, lv_obj_class_t> classes;
    auto [it, added] = classes.try_emplace(name);
    if (added) {
        // With the plain object as base, the toolkit takes the instance size and the other unset
        // fields from it. The themes compare the object's own class and not its bases, so such an
        // object does not pick up the plain object's row.
        it->second.base_class = &lv_obj_class;
        it->second.name = it->first.c_str();
    }
    return &it->second;
}

enum class Display { Front, Back };

// One expectation: an object of the class is made on the display, put into `state`, and `check`
// reads a property of `part` from it. `what` is the text shown on failure.
struct Case {
    const char* what;
    Display display;
    const char* class_name; // nullptr: the plain object; "bar": the toolkit's bar
    lv_state_t state;
    lv_part_t part;
    std::function<bool(lv_obj_t*, lv_part_t)> check;
};

auto text_color(uint32_t rgb) {
    return [rgb](lv_obj_t* o, lv_part_t part) {
        // lv_color_to_u32() sets the top byte to 0xFF, so 0xAAAAAA has to be compared as
        // 0xFFAAAAAA.
        return lv_color_to_u32(lv_obj_get_style_text_color(o, part)) == (0xFF000000u | rgb);
    };
}
// Tests colour and opacity together, since the right colour on a transparent background would not
// be seen.
auto bg(uint32_t rgb, lv_opa_t opa) {
    return [rgb, opa](lv_obj_t* o, lv_part_t part) {
        return lv_color_to_u32(lv_obj_get_style_bg_color(o, part)) == (0xFF000000u | rgb)
               && lv_obj_get_style_bg_opa(o, part) == opa;
    };
}
auto num(int32_t (*get)(const lv_obj_t*, lv_part_t), int32_t expected) {
    return [get, expected](lv_obj_t* o, lv_part_t part) { return get(o, part) == expected; };
}
// The same as num() for the getters that return lv_opa_t, whose function pointer type differs from
// that of the int32_t ones.
auto opa(lv_opa_t (*get)(const lv_obj_t*, lv_part_t), lv_opa_t expected) {
    return [get, expected](lv_obj_t* o, lv_part_t part) { return get(o, part) == expected; };
}
auto font_of(const char* name) {
    return [name](lv_obj_t* o, lv_part_t part) {
        const lv_font_t* font = lv_obj_get_style_text_font(o, part);
        // "builtin" stands for the font linked into the program, which has no file on the card and
        // is compared by its address.
        if (std::string(name) == "builtin") {
            return font == &lv_font_kuvo_regular_5;
        }
        // Fonts are compared by pointer: the style must hold the very font the registry's entry
        // owns, not a second copy of the same file. A path the registry does not know makes the
        // check fail.
        const FontRegistryLoadedFont* entry = font_registry_find(
            lvgl_test::registry(), (std::string("/ext/apps_assets/shared/fonts/") + name + ".font").c_str());
        return entry != nullptr && font == entry->loaded_data;
    };
}

// Text colour and font are inherited from the parent in this toolkit, padding is not. The rows for
// classes that get nothing therefore read a padding and expect 0, the value of a property that no
// style sets. Rows with a state check the style added for that state on top of the class's normal
// one.
const Case kCases[] = {
    // The back display.
    {"back: plain object text is light grey", Display::Back, nullptr, 0, LV_PART_MAIN, text_color(0xAAAAAA)},
    {"back: plain object text font is the normal one", Display::Back, nullptr, 0, LV_PART_MAIN, font_of("kuvo_regular_9")},
    {"back: label text is white", Display::Back, "widget-label", 0, LV_PART_MAIN, text_color(0xFFFFFF)},
    {"back: widget scroll bar is 3 wide", Display::Back, "widget", 0, LV_PART_SCROLLBAR, num(lv_obj_get_style_width, 3)},
    {"back: bar indicator is white", Display::Back, "bar", 0, LV_PART_INDICATOR, text_color(0xFFFFFF)},
    {"back: menu pads its right side", Display::Back, "widget-menu", 0, LV_PART_MAIN, num(lv_obj_get_style_pad_right, 8)},
    {"back: focused menu item is inverted", Display::Back, "menu-item", LV_STATE_FOCUSED, LV_PART_MAIN, bg(0xFFFFFF, LV_OPA_COVER)},
    {"back: focused menu item text is black", Display::Back, "menu-item", LV_STATE_FOCUSED, LV_PART_MAIN, text_color(0x000000)},
    {"back: menu item rounds its corners", Display::Back, "menu-item", 0, LV_PART_MAIN, num(lv_obj_get_style_radius, 4)},
    {"back: menu icon is recoloured grey", Display::Back, "menu-icon", 0, LV_PART_MAIN,
     [](lv_obj_t* o, lv_part_t p) {
         // Colour and strength are both needed: with a recolour opacity of 0 the icon would keep
         // its own colours whatever the recolour says.
         return lv_color_to_u32(lv_obj_get_style_image_recolor(o, p)) == 0xFFAAAAAAu
                && lv_obj_get_style_image_recolor_opa(o, p) == LV_OPA_COVER;
     }},
    {"back: edited variable-item editor is inverted", Display::Back, "var-item-editor", LV_STATE_EDITED, LV_PART_MAIN, bg(0xFFFFFF, LV_OPA_COVER)},
    {"back: disabled variable-item arrow stays grey", Display::Back, "var-item-arrow", LV_STATE_DISABLED, LV_PART_MAIN, text_color(0xAAAAAA)},
    {"back: dialog text uses the dialog font", Display::Back, "dialog-text", 0, LV_PART_MAIN, font_of("kuvo_regular_7")},
    {"back: title-card label uses the large title font", Display::Back, "title-card-label", 0, LV_PART_MAIN, font_of("kuvo_regular_14")},
    {"back: disabled slider arrow is dark grey", Display::Back, "slider-view-arrow-label", LV_STATE_DISABLED, LV_PART_MAIN, text_color(0x444444)},
    {"back: slider bar is 12 high", Display::Back, "slider-view-bar", 0, LV_PART_MAIN, num(lv_obj_get_style_height, 12)},
    {"back: progress bar fill is white", Display::Back, "widget-progress-bar-fill", 0, LV_PART_MAIN, bg(0xFFFFFF, LV_OPA_COVER)},
    {"back: status header sits below the middle", Display::Back, "status-view-header", 0, LV_PART_MAIN, num(lv_obj_get_style_y, 7)},
    {"back: the front-only animated title card gets nothing", Display::Back, "widget-anim-title-card", 0, LV_PART_MAIN, num(lv_obj_get_style_pad_column, 0)},
    {"back: an unknown class gets nothing", Display::Back, "widget-unknown", 0, LV_PART_MAIN, num(lv_obj_get_style_pad_right, 0)},
    // The front display.
    {"front: plain object text is dim grey", Display::Front, nullptr, 0, LV_PART_MAIN, text_color(0x666666)},
    {"front: normal font is the built-in one", Display::Front, nullptr, 0, LV_PART_MAIN, font_of("builtin")},
    {"front: label text is white", Display::Front, "widget-label", 0, LV_PART_MAIN, text_color(0xFFFFFF)},
    {"front: scroll bars have no width", Display::Front, nullptr, 0, LV_PART_SCROLLBAR, num(lv_obj_get_style_width, 0)},
    {"front: menu snaps to the centre", Display::Front, "widget-menu", 0, LV_PART_MAIN,
     [](lv_obj_t* o, lv_part_t) { return lv_obj_get_scroll_snap_y(o) == LV_SCROLL_SNAP_CENTER; }},
    {"front: menu icon is hidden until focused", Display::Front, "menu-icon", 0, LV_PART_MAIN, opa(lv_obj_get_style_image_opa, LV_OPA_TRANSP)},
    {"front: focused menu icon shows", Display::Front, "menu-icon", LV_STATE_FOCUSED, LV_PART_MAIN, opa(lv_obj_get_style_image_opa, LV_OPA_COVER)},
    {"front: focused submenu item is white", Display::Front, "submenu-item", LV_STATE_FOCUSED, LV_PART_MAIN, text_color(0xFFFFFF)},
    {"front: disabled is half transparent", Display::Front, "slider-view-arrow-label", LV_STATE_DISABLED, LV_PART_MAIN, opa(lv_obj_get_style_text_opa, 127)},
    {"front: animated title card uses the large font", Display::Front, "widget-anim-title-card", 0, LV_PART_MAIN, font_of("kuvo_regular_7")},
    {"front: progress fill runs a horizontal green gradient", Display::Front, "widget-progress-bar-fill", 0, LV_PART_MAIN,
     [](lv_obj_t* o, lv_part_t p) {
         // Three properties make the gradient: its direction, the start colour (the plain
         // background colour) and the end colour.
         return lv_obj_get_style_bg_grad_dir(o, p) == LV_GRAD_DIR_HOR
                && lv_color_to_u32(lv_obj_get_style_bg_color(o, p)) == 0xFF104224u
                && lv_color_to_u32(lv_obj_get_style_bg_grad_color(o, p)) == 0xFF16A34Au;
     }},
    {"front: the back-only slider view gets nothing", Display::Front, "widget-slider-view", 0, LV_PART_MAIN, num(lv_obj_get_style_pad_row, 0)},
};

class ThemeTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The fonts must be on the card before the test body allocates the themes, because the
        // themes load them at that moment.
        for (const char* font : kFonts) {
            const std::string path = std::string("apps_assets/shared/fonts/") + font + ".font";
            write_host("ext/" + path, lvgl_test::asset(path));
        }
        lvgl_test::attach(storage);
    }
};

TEST_F(ThemeTest, EachClassGetsItsStylesOnEachDisplay) {
    lvgl_test::run([] {
        // Held from the first display to the last deletion: the themes have to be made under the
        // GUI lock, and the renderer thread is running beside this one.
        lv_lock();
        lv_display_t* front = lv_display_create(72, 16);
        // The toolkit applies a theme while it initialises an object, so each display gets its
        // theme before the objects under test are made.
        lv_display_set_theme(front, lv_theme_front_alloc(front));
        lv_display_t* back = lv_display_create(160, 80);
        lv_display_set_theme(back, lv_theme_back_alloc(back));
        for (lv_display_t* display : {front, back}) {
            // A screen is an object without a parent: black, whatever its display.
            lv_display_set_default(display);
            // Without a parent the object goes to the default display, which is why the default is
            // switched first.
            lv_obj_t* screen = lv_obj_create(nullptr);
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(screen, LV_PART_MAIN)), 0xFF000000u);
            EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
            lv_obj_delete(screen);
        }
        for (const Case& c : kCases) {
            // The parent decides the display, and with it the theme. The loop above left the back
            // display as the default, so the front cases depend on being created under the front
            // screen.
            lv_obj_t* screen = lv_display_get_screen_active(c.display == Display::Front ? front : back);
            lv_obj_t* obj;
            if (c.class_name == nullptr) {
                obj = lv_obj_create(screen);
            } else if (std::string(c.class_name) == "bar") {
                obj = lv_bar_create(screen);
            } else {
                obj = lv_obj_class_create_obj(class_named(c.class_name), screen);
                // Creating only allocates the object and links it to its parent; this second step
                // runs the constructors and applies the theme.
                lv_obj_class_init_obj(obj);
            }
            // The state is added once the styles are in place, so the cascade then picks those
            // whose selector names it. State 0 changes nothing.
            lv_obj_add_state(obj, c.state);
            // An expectation and not an assertion: a failed case lets the rest run, and the lambda
            // still reaches lv_unlock().
            EXPECT_TRUE(c.check(obj, c.part)) << c.what;
            // Deleted before the next case, so each object is checked without siblings on its
            // screen.
            lv_obj_delete(obj);
        }
        lv_display_delete(front);
        lv_display_delete(back);
        lv_unlock();
    });
}

} // namespace
