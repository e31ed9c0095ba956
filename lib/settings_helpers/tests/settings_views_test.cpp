// The settings applications' shared pieces on the toolkit: the descriptor, the status view's icon
// switching and both Wi-Fi-not-connected views (golden frames, and the back one's QR code read
// back with zbarimg).

#include "anim_fixture.h"
#include "lvgl_runtime.h"
#include "qr_read.h"
#include "settings_app_descriptor.h"
#include "status_view_private.h"
#include "wifi_not_connected_view.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

// The pictures that the views under test load. SetUp puts them under /ext, so a view that starts
// to use another picture needs it listed here.
const char* const kImages[] = {
    "apps_assets/settings/images/wifi_front_7x7.image",
    "apps_assets/settings/images/wifi_back_12x12.image",
    "apps_assets/settings/images/settings_back_7x7.image",
};

class SettingsViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        for (const char* image : kImages) {
            put(std::string("/ext/") + image, lvgl_test::asset(image));
        }
    }
};

// A plain TEST, since the descriptor needs neither toolkit nor pictures. The texts are filled and
// the flag turned off first, so that the reset has something to undo.
TEST(SettingsAppDescriptorTest, ResetEmptiesTheTextsAndListsTheApplicationAgain) {
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    EXPECT_TRUE(descriptor->display_in_menu);
    for (VexoString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                             descriptor->front_icon, descriptor->back_icon}) {
        EXPECT_TRUE(vexo_string_empty(text));
        vexo_string_set_str(text, "x");
    }
    descriptor->display_in_menu = false;
    settings_app_descriptor_reset(descriptor);
    EXPECT_TRUE(descriptor->display_in_menu);
    for (VexoString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                             descriptor->front_icon, descriptor->back_icon}) {
        EXPECT_TRUE(vexo_string_empty(text));
    }
    settings_app_descriptor_free(descriptor);
}

// Takes the icon from none to animation, picture, the same animation and picture again. After each
// of the first three changes one icon must be visible and the other hidden, with the player's
// timer running just while the animation shows. The private header gives access to both icons and
// the timer.
TEST_F(SettingsViewsTest, StatusViewShowsOnlyTheLastKindOfIcon) {
    // The ".anim" ending matters: status_view_set_icon chooses between the player and the picture
    // by it.
    put_anim("/ext/anim/spinner.anim", plain_frames(8, 8, 10, {0xFF0000, 0x00FF00}));
    with_displays([](Display&, Display& back) {
        StatusView* view = status_view_alloc(back.screen());
        Widget* still = image_get_base(view->icon_static);
        Widget* animated = anim_player_get_base(view->icon_animated);
        EXPECT_FALSE(widget_is_visible(still));
        EXPECT_FALSE(widget_is_visible(animated));

        status_view_set_icon(view, "/ext/anim/spinner.anim");
        EXPECT_TRUE(widget_is_visible(animated));
        EXPECT_FALSE(widget_is_visible(still));
        EXPECT_FALSE(lv_timer_get_paused(view->icon_animated->timer)) << "the animation plays";

        status_view_set_icon(view, "/ext/apps_assets/settings/images/settings_back_7x7.image");
        EXPECT_TRUE(widget_is_visible(still));
        EXPECT_FALSE(widget_is_visible(animated));
        EXPECT_TRUE(lv_timer_get_paused(view->icon_animated->timer)) << "a hidden animation costs nothing";

        // Showing the path already used before must still unhide the player and resume its timer.
        status_view_set_icon(view, "/ext/anim/spinner.anim");
        EXPECT_TRUE(widget_is_visible(animated)) << "the same animation shows again";
        EXPECT_FALSE(widget_is_visible(still));
        EXPECT_FALSE(lv_timer_get_paused(view->icon_animated->timer));

        // Ends on the still picture, so the golden frame does not depend on which animation frame
        // is due.
        status_view_set_icon(view, "/ext/apps_assets/settings/images/settings_back_7x7.image");
        status_view_set_header(view, "Updated");
        status_view_set_additional_text(view, "Restarting soon");
        EXPECT_STREQ(lv_obj_get_class(&view->icon_cont->base)->name, "status-view-icon");
        EXPECT_STREQ(lv_label_get_text(view->header), "Updated");
        EXPECT_STREQ(lv_label_get_text(view->additional_text), "Restarting soon");
        // An empty string from golden() stands for a match.
        EXPECT_EQ(back.golden("status_view_back"), "");
        status_view_free(view);
    });
}

// Draws each variant on its own display and compares both with their goldens, then decodes the
// back frame, which proves that the code can be read and not just that it looks as before.
TEST_F(SettingsViewsTest, WifiNotConnectedViewsMatchTheirGoldensAndTheCodeReadsAsTheHelpAddress) {
    with_displays([](Display& front, Display& back) {
        WifiNotConnectedView* front_view = wifi_not_connected_view_front_alloc(front.screen());
        WifiNotConnectedView* back_view = wifi_not_connected_view_back_alloc(back.screen());
        EXPECT_EQ(front.golden("wifi_not_connected_front"), "");
        EXPECT_EQ(back.golden("wifi_not_connected_back"), "");

        // Comes after the golden comparisons, so a machine without zbarimg still checks the
        // drawing.
        if (!qr_read::available()) {
            GTEST_SKIP() << "zbarimg missing (zbar-tools)";
        }
        // The frame holds 160 * 80 = 12800 grey bytes, row by row. The expected text is the
        // constant the view encodes, so a new address needs no change here, though it does need a
        // new back golden.
        EXPECT_EQ(qr_read::grey_frame(back.buffer, 160, 80), settings_wifi_help_url);
        wifi_not_connected_view_free(front_view);
        wifi_not_connected_view_free(back_view);
    });
}

} // namespace
