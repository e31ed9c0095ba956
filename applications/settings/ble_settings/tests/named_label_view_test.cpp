// "Device name: <name>" on the back display: a short name sits beside its title, a long one gets
// the rest of the row and scrolls there instead of pushing the title away.

#include "anim_fixture.h"
#include "named_label_view.h"


#include <gtest/gtest.h>

using namespace gui_anim_test;

namespace {

class NamedLabelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        put_asset("apps_assets/shared/fonts/kuvo_regular_7.font");
    }
};

TEST_F(NamedLabelViewTest, ALongNameScrollsInTheRoomBesideItsTitle) {
    struct Case {
        const char* golden;
        const char* name;
        bool fits;
    };
    const Case cases[] = {
        {"named_label_short_back", "Desk-7F2A", true},
        {"named_label_long_back", "The meeting room bar on the third floor by the window", false},
    };
    // The long name's scroll must not have moved before the frame is taken, however slow the run.
    hold_clock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_displays([&](Display&, Display& back) {
            NamedLabelView* view = named_label_view_alloc(back.screen());
            named_label_view_set_title(view, "Device name: ");
            named_label_view_set_color(view, color_hexa_to_rgb(0x888888ff));
            named_label_view_set_text(view, c.name);
            lv_obj_update_layout(&back.screen()->base);
            lv_obj_t* row = &named_label_view_get_base(view)->base;
            lv_obj_t* title = lv_obj_get_child(row, 0);
            lv_obj_t* text = lv_obj_get_child(row, 1);
            EXPECT_LE(lv_obj_get_width(title) + lv_obj_get_width(text), lv_obj_get_content_width(row));
            EXPECT_GT(lv_obj_get_width(title), 40) << "the title keeps its width";
            if (!c.fits) {
                EXPECT_EQ(lv_obj_get_width(title) + lv_obj_get_width(text), lv_obj_get_content_width(row));
            }
            EXPECT_EQ(back.golden(c.golden), "");
            named_label_view_free(view);
        });
    }
    release_clock();
}

} // namespace
