// MirrorCard: the card around a live copy of the front display, its texts, hiding header and
// footer without moving the mirror, and the fonts it holds while it lives.

#include "mirror_card_private.h"

#include <gui.h>
#include "module_fixture.h"

#include <core/check.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <mutex>

// The GUI service as far as the card's mirror asks it: the front display's Main root and frame
// buffer, over the test's displays.
struct Gui {
    // Both are set again by with_gui for each run, because the displays they belong to last only
    // for that run.
    Widget* front_root;
    const uint8_t* front_buffer;
};
// The layer only leads back to its Gui, which is all that the root lookup below needs.
struct GuiLayer {
    Gui* gui;
};

namespace {

// Static objects, since the GUI record created in SetUp keeps pointing at g_gui after a single
// test has ended.
Gui g_gui{};
GuiLayer g_main{&g_gui};

} // namespace

extern "C" GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    EXPECT_EQ(gui, &g_gui);
    EXPECT_EQ(layer, GuiLayerIdMain);
    return &g_main;
}

extern "C" Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    EXPECT_EQ(display, GuiDisplayIdFront);
    return layer->gui->front_root;
}

// The mirror reads its pixels from this buffer, so what it shows is whatever was last rendered for
// the front display.
extern "C" const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    EXPECT_EQ(display, GuiDisplayIdFront);
    return gui->front_buffer;
}

namespace {

using gui_module_test::Displays;
using gui_module_test::font_path;
using gui_module_test::font_references;

// Adds the GUI record and the card's two indicator images to the shared module fixture.
class MirrorCardTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        // Filled before the base SetUp runs, so that the list is complete by the time the shared
        // set-up does its work.
        images = {"apps_assets/shared/images/active_indicator_left_28x7.image",
                  "apps_assets/shared/images/active_indicator_right_28x7.image"};
        ModuleTest::SetUp();
        static std::once_flag once;
        // SetUp runs for each test but the record is meant to be created once per process, hence
        // the static flag.
        std::call_once(once, [] { vexo_record_create(RECORD_GUI, &g_gui); });
    }

    // Points the fake service at the displays just made and then runs the body. A card must be
    // allocated inside the body, as its mirror asks for the root and the buffer of the current
    // run.
    void with_gui(const std::function<void(const Displays&)>& body) {
        with_displays([&](const Displays& d) {
            g_gui.front_root = d.front_root;
            g_gui.front_buffer = lv_display_get_buf_active(d.front)->data;
            body(d);
        });
    }
};

// Something to mirror: a red bar, a green square, a white corner.
void draw_front(const Displays& d) {
    const struct {
        int32_t x, y, w, h;
        uint32_t rgb;
    } boxes[] = {{0, 0, 10, 16, 0xFF0000}, {20, 4, 8, 8, 0x00FF00}, {60, 0, 12, 4, 0xFFFFFF}};
    // Three colours at uneven places, so a mirror that is shifted, flipped or has its channels
    // swapped would not match the stored picture.
    for (const auto& b : boxes) {
        lv_obj_t* obj = lv_obj_create(&d.front_root->base);
        lv_obj_set_pos(obj, b.x, b.y);
        lv_obj_set_size(obj, b.w, b.h);
        lv_obj_set_style_bg_color(obj, lv_color_hex(b.rgb), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    }
    // Creating objects only marks areas for drawing; this renders them into the buffer that the
    // mirror copies from.
    gui_module_test::refresh(d.front);
}

TEST_F(MirrorCardTest, FramesTheFrontWithHeaderAndFooter) {
    with_gui([](const Displays& d) {
        // The front is drawn before the card exists, so the mirror has content to show when the
        // back display is compared.
        draw_front(d);
        MirrorCard* card = mirror_card_alloc(d.back_root);
        mirror_card_set_header_text(card, "Timer");
        mirror_card_set_footer_primary_text(card, "25:00");
        mirror_card_set_footer_secondary_text(card, "work");
        EXPECT_EQ(gui_module_test::golden(d.back, "mirror_card_back"), "");
    });
}

// Guards the choice of opacity over the hidden flag: with the flag, the column would close up and
// y would change.
TEST_F(MirrorCardTest, HidingHeaderAndFooterKeepsTheMirrorInPlace) {
    with_gui([](const Displays& d) {
        MirrorCard* card = mirror_card_alloc(d.back_root);
        lv_obj_t* mirror = &display_mirror_get_base(card->display_mirror)->base;
        // Positions are valid only after a layout pass. The second pass below is just as needed,
        // as otherwise the old y would be read back and the test could not fail.
        lv_obj_update_layout(&d.back_root->base);
        const int32_t y = lv_obj_get_y(mirror);
        mirror_card_set_show_header(card, false);
        mirror_card_set_show_footer(card, false);
        lv_obj_update_layout(&d.back_root->base);
        EXPECT_EQ(lv_obj_get_y(mirror), y);
        EXPECT_EQ(lv_obj_get_style_opa(lv_obj_get_parent(card->header_label), LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_EQ(lv_obj_get_style_opa(lv_obj_get_parent(card->footer_primary_label), LV_PART_MAIN), LV_OPA_TRANSP);
        // Showing again restores full opacity on the same row, so hiding can be undone.
        mirror_card_set_show_header(card, true);
        EXPECT_EQ(lv_obj_get_style_opa(lv_obj_get_parent(card->header_label), LV_PART_MAIN), LV_OPA_COVER);
    });
}

// (The 5-pixel font's path gives the built-in copy, which the registry does not count.)
TEST_F(MirrorCardTest, HoldsItsCardFontWhileItLives) {
    with_gui([](const Displays& d) {
        // Measured as a difference from the count beforehand, so other holders of the same font do
        // not disturb the test. The card adds one reference and freeing it takes that one away.
        const size_t seven = font_references(font_path("kuvo_regular_7").c_str());
        MirrorCard* card = mirror_card_alloc(d.back_root);
        EXPECT_EQ(font_references(font_path("kuvo_regular_7").c_str()), seven + 1);
        mirror_card_free(card);
        EXPECT_EQ(font_references(font_path("kuvo_regular_7").c_str()), seven);
    });
}

// Each case runs in a child process: first a null parent, which already stops the allocation, then
// a valid card given a null text.
TEST_F(MirrorCardTest, MisuseStopsTheSystem) {
    EXPECT_EXIT(with_gui([](const Displays&) { mirror_card_alloc(nullptr); }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    EXPECT_EXIT(with_gui([](const Displays& d) { mirror_card_set_header_text(mirror_card_alloc(d.back_root), nullptr); }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
