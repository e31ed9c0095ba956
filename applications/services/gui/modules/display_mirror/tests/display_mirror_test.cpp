// DisplayMirror: the front frame shown twice as large on the back display, following the front
// as it changes, redrawn at most once every 33 ms, and letting go of the front display when freed.

#include "display_mirror.h"

#include <gui.h>
#include "module_fixture.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

// The GUI service as far as the mirror asks it: the front display's Main root and frame buffer,
// over the test's displays.
struct Gui {
    // Read by the mirror's constructor only to find the front display it listens to.
    Widget* front_root;
    // The live buffer, not a copy: what the front display draws here is what the mirror shows at
    // its next redraw.
    const uint8_t* front_buffer;
};
// Holds only the way back to the Gui, so the root is looked up at the time of the call and is that
// of the current test.
struct GuiLayer {
    Gui* gui;
};

namespace {

// One object for the whole run. The record keeps its address, while with_gui replaces the contents
// for each test.
Gui g_gui{};
GuiLayer g_main{&g_gui};

} // namespace

// Answers in place of the GUI service and also checks the request: the mirror has to ask for the
// Main layer of the Gui it got from the record.
extern "C" GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    EXPECT_EQ(gui, &g_gui);
    EXPECT_EQ(layer, GuiLayerIdMain);
    return &g_main;
}

extern "C" Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    EXPECT_EQ(display, GuiDisplayIdFront);
    return layer->gui->front_root;
}

extern "C" const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    EXPECT_EQ(display, GuiDisplayIdFront);
    return gui->front_buffer;
}

namespace {

using gui_module_test::Displays;

class DisplayMirrorTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        static std::once_flag once;
        // The record outlives a single test, so it is created by the first one only. Later tests
        // find the same g_gui behind it.
        std::call_once(once, [] { vexo_record_create(RECORD_GUI, &g_gui); });
    }

    // Runs a body on fresh displays with g_gui pointing at them. Both fields are set before the
    // body, because the mirror reads them once, when it is allocated.
    void with_gui(const std::function<void(const Displays&)>& body) {
        with_displays([&](const Displays& d) {
            g_gui.front_root = d.front_root;
            g_gui.front_buffer = lv_display_get_buf_active(d.front)->data;
            body(d);
        });
    }
};

// A plain opaque rectangle at a fixed place, so the colours expected in the frame are known.
lv_obj_t* filled(Widget* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    lv_obj_t* obj = lv_obj_create(&parent->base);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    return obj;
}

TEST_F(DisplayMirrorTest, ShowsTheFrontTwiceAsLargeAndFollowsIt) {
    with_gui([](const Displays& d) {
        // The first shape starts at the top left corner and the white one ends at the right edge,
        // 60 + 12 = 72, so a picture shifted by a pixel shows at the edges too.
        filled(d.front_root, 0, 0, 10, 16, 0xFF0000);
        lv_obj_t* moving = filled(d.front_root, 20, 4, 8, 8, 0x00FF00);
        filled(d.front_root, 60, 0, 12, 4, 0xFFFFFF);
        // Drawn before the mirror exists, so its first picture already has these shapes in the
        // buffer.
        gui_module_test::refresh(d.front);
        DisplayMirror* mirror = display_mirror_alloc(d.back_root);
        // The mirror's size is a percentage of its parent and becomes pixels only with a layout;
        // without this the width below would not be settled.
        lv_obj_update_layout(&d.back_root->base);
        EXPECT_EQ(widget_get_width(display_mirror_get_base(mirror)), 160);
        EXPECT_EQ(gui_module_test::golden(d.back, "display_mirror_back"), "");

        // Redrawn in part, from an odd column and row of the mirror, the same pixels come out.
        const std::vector<uint8_t> whole = gui_module_test::frame(d.back);
        // Both ends are included: columns 31 to 70 and rows 29 to 40. The mirror is 144 wide,
        // centred in 160, and so begins at column 8. Column 31 is its column 23, the second half
        // of front column 11, where a picture sampled one pixel off would show.
        const lv_area_t part = {31, 29, 70, 40};
        lv_inv_area(d.back, &part);
        gui_module_test::refresh(d.back);
        EXPECT_EQ(gui_module_test::frame(d.back), whole);

        // The front changes and refreshes; the mirror redraws from the same buffer.
        const std::vector<uint8_t> before = gui_module_test::frame(d.back);
        lv_obj_set_x(moving, 40);
        // Longer than the 33 ms limit, so the next front refresh cannot be skipped as coming too
        // soon.
        vexo_delay_ms(40);
        // The front goes first: its refresh fills the buffer and marks the mirror for redrawing.
        // The other way round, the back would have nothing new to draw.
        gui_module_test::refresh(d.front);
        gui_module_test::refresh(d.back);
        EXPECT_NE(gui_module_test::frame(d.back), before);
    });
}

TEST_F(DisplayMirrorTest, RedrawsAtMostOnceEvery33Ms) {
    with_gui([](const Displays& d) {
        std::vector<uint32_t> ticks;
        lv_display_add_event_cb(
            d.back,
            [](lv_event_t* e) {
                static_cast<std::vector<uint32_t>*>(lv_event_get_user_data(e))->push_back(lv_tick_get());
            },
            LV_EVENT_INVALIDATE_AREA, &ticks);
        display_mirror_alloc(d.back_root);
        gui_module_test::refresh(d.back);
        // Creating the mirror invalidates areas as well. Those are drawn and forgotten here, so
        // the list holds only redraws caused by front refreshes.
        ticks.clear();

        const uint32_t start = lv_tick_get();
        while (lv_tick_elaps(start) < 150) {
            // Sends the refresh event directly, about once a millisecond and far more often than
            // the mirror may follow, without drawing the front.
            lv_display_send_event(d.front, LV_EVENT_REFR_READY, nullptr);
            vexo_delay_ms(1);
        }
        const uint32_t elapsed = lv_tick_elaps(start);
        ASSERT_FALSE(ticks.empty()) << "the first front refresh redraws at once";
        // Uses the time measured, as the loop can overrun. For 150 ms the limit is 150 / 33 + 1 =
        // 5, with redraws at 0, 33, 66, 99 and 132 ms; the 1 is for the one made at once.
        EXPECT_LE(ticks.size(), elapsed / 33 + 1);
        for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 33u) << i;
    });
}

TEST_F(DisplayMirrorTest, FreeLetsGoOfTheFrontDisplay) {
    with_gui([](const Displays& d) {
        // Other callbacks may already be on the display, so only the difference is checked.
        const uint32_t callbacks = lv_display_get_event_count(d.front);
        DisplayMirror* mirror = display_mirror_alloc(d.back_root);
        EXPECT_EQ(lv_display_get_event_count(d.front), callbacks + 1);
        display_mirror_free(mirror);
        EXPECT_EQ(lv_display_get_event_count(d.front), callbacks);
        // A callback left behind would now run with the freed mirror as its user data.
        lv_display_send_event(d.front, LV_EVENT_REFR_READY, nullptr);
    });
}

TEST_F(DisplayMirrorTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    with_gui([](const Displays&) {});
    // display_mirror_alloc has no check of its own, so this covers one made further down, while
    // the object is being created.
    EXPECT_EXIT(with_gui([](const Displays&) { display_mirror_alloc(nullptr); }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    EXPECT_EXIT(with_gui([](const Displays&) { display_mirror_get_base(nullptr); }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
