// The navigation bar: the title or the breadcrumbs, their text as locations come and go, the
// image, how both look on the back display, and popping an empty stack.

#include "nav_bar_private.h"

#include "module_fixture.h"
#include "lvgl_runtime.h"

#include <core/check.h>

#include <gtest/gtest.h>

namespace {

using gui_module_test::Displays;


// Nothing to add to the shared fixture; the name just groups these tests.
class NavBarTest : public gui_module_test::ModuleTest {};

// Looks at the object's own flag, which is the one the bar toggles on its parts.
bool shown(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Runs one bar through a series of changes and checks after each that title and breadcrumbs trade
// places.
TEST_F(NavBarTest, BreadcrumbsReplaceTheTitleWhileLocationsArePushed) {
    with_displays([&](const Displays& d) {
        NavBar* bar = nav_bar_alloc(d.back_root);
        // A fresh bar shows the title label alone, before any setter is called.
        EXPECT_TRUE(shown(bar->header_label));
        EXPECT_FALSE(shown(bar->breadcrumbs_label));
        EXPECT_FALSE(shown(bar->header_image));
        nav_bar_set_header_text(bar, "Settings");
        EXPECT_STREQ(lv_label_get_text(bar->header_label), "Settings");

        struct Step {
            // A plain function pointer is enough, since the lambdas in the table capture nothing.
            void (*change)(NavBar*);
            const char* breadcrumbs; // nullptr: the title is shown instead
        };
        // The steps build on each other, so their order matters: after three pushes, the pop
        // leaves A and B, and B becomes the white one again. The stack is emptied once by a reset
        // and once by a pop, and the push in between shows that the bar still works after a reset.
        const Step steps[] = {
            {[](NavBar* b) { nav_bar_push_location(b, "A"); }, "> #FFFFFF A #"},
            {[](NavBar* b) { nav_bar_push_location(b, "B"); }, "> A > #FFFFFF B #"},
            {[](NavBar* b) { nav_bar_push_location(b, "Wi-Fi"); }, "> A > B > #FFFFFF Wi-Fi #"},
            {[](NavBar* b) { nav_bar_pop_location(b); }, "> A > #FFFFFF B #"},
            {[](NavBar* b) { nav_bar_reset_location(b); }, nullptr},
            {[](NavBar* b) { nav_bar_push_location(b, "C"); }, "> #FFFFFF C #"},
            {[](NavBar* b) { nav_bar_pop_location(b); }, nullptr},
        };
        for (const Step& step : steps) {
            step.change(bar);
            // The two checks together demand that exactly one label is visible.
            EXPECT_EQ(shown(bar->breadcrumbs_label), step.breadcrumbs != nullptr);
            EXPECT_EQ(shown(bar->header_label), step.breadcrumbs == nullptr);
            if (step.breadcrumbs != nullptr) {
                // Compares the raw label text, which still contains the colour command around the
                // last location.
                EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label), step.breadcrumbs);
            }
        }
        nav_bar_set_header_text(bar, nullptr);
        EXPECT_STREQ(lv_label_get_text(bar->header_label), "");
        nav_bar_free(bar);
    });
}

// Two bars on one display, so a single stored picture covers both looks.
TEST_F(NavBarTest, TitleAndBreadcrumbsOnTheBackDisplay) {
    with_displays([&](const Displays& d) {
        NavBar* title = nav_bar_alloc(d.back_root);
        nav_bar_set_header_text(title, "Settings");
        NavBar* crumbs = nav_bar_alloc(d.back_root);
        // Moves the second bar down 20 pixels so that it does not cover the first.
        lv_obj_set_y(&crumbs->base.base, 20);
        nav_bar_push_location(crumbs, "Settings");
        nav_bar_push_location(crumbs, "Sound");
        EXPECT_EQ(gui_module_test::golden(d.back, "nav_bar_back"), "");
    });
}

TEST_F(NavBarTest, TheHeaderImageComesFromTheCardAndGoesWithNull) {
    // The host file stands for the card path "/ext/icon.image" used below, so LVGL can open a real
    // image.
    write_host("ext/icon.image", lvgl_test::asset("apps_assets/shared/images/active_indicator_left_28x7.image"));
    with_displays([&](const Displays& d) {
        NavBar* bar = nav_bar_alloc(d.back_root);
        nav_bar_set_header_image(bar, "/ext/icon.image");
        EXPECT_TRUE(shown(bar->header_image));
        // The bar is given a plain card path and must hand LVGL the same path with the drive
        // letter in front.
        EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(bar->header_image)), "C:/ext/icon.image");
        nav_bar_set_header_image(bar, nullptr);
        EXPECT_FALSE(shown(bar->header_image));
        // A null path clears the source as well as hiding the image, so no old path stays behind.
        EXPECT_EQ(lv_image_get_src(bar->header_image), nullptr);
    });
}

using NavBarDeathTest = NavBarTest;

// The first pop is valid and brings the count back to 0; the second one is the one that must stop.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(NavBarDeathTest, PoppingAnEmptyStackStopsTheSystem) {
    EXPECT_EXIT(with_displays([&](const Displays& d) {
                    NavBar* bar = nav_bar_alloc(d.back_root);
                    nav_bar_push_location(bar, "A");
                    nav_bar_pop_location(bar);
                    nav_bar_pop_location(bar);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
