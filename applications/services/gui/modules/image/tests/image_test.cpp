// Image and TitleCard: pictures from the card, the load-error picture for what cannot be read,
// reading a changed file again, and both as the displays show them.

#include "image.h"
#include "title_card.h"

#include "lvgl_runtime.h"
#include "module_fixture.h"

#include <core/check.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using gui_module_test::Displays;
using gui_module_test::frame;

constexpr const char* kWifi = "apps_assets/settings/images/wifi_front_7x7.image";
constexpr const char* kSettings = "apps_assets/settings/images/settings_back_7x7.image";
constexpr const char* kWifiBack = "apps_assets/settings/images/wifi_back_12x12.image";

// Relies on the constructor creating the toolkit image as the first child of the Image.
lv_obj_t* inner(Image* image) {
    return lv_obj_get_child(&image_get_base(image)->base, 0);
}

class ImageTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        // Filled before the base SetUp runs, while the broken file is written after it.
        images = {kWifi, kSettings, kWifiBack};
        ModuleTest::SetUp();
        // A file that exists but holds plain text, which separates a failure to decode from a
        // failure to open.
        write_host("ext/broken.image", "not an image at all");
    }
};

// Each case gets a fresh Image, so an earlier picture is present only where before names one.
TEST_F(ImageTest, SourcesAsTheCasesSay) {
    struct Case {
        const char* what;
        const char* before; // shown first, or nullptr
        const char* path;
        bool shown;
        // 12 and 7 are the widths of the pictures, 9 that of the load-error picture; the width
        // thus shows which one really is on view.
        int32_t width; // of the Image after layout
    };
    const Case cases[] = {
        {"a picture on the card", nullptr, "/ext/apps_assets/settings/images/wifi_back_12x12.image", true, 12},
        {"a path with the drive letter", nullptr, "C:/ext/apps_assets/settings/images/wifi_front_7x7.image", true, 7},
        {"a missing file", nullptr, "/ext/missing.image", false, 9},
        {"a file that is no picture", nullptr, "/ext/broken.image", false, 9},
        {"a missing file after a good one", "/ext/apps_assets/settings/images/wifi_back_12x12.image",
         "/ext/missing.image", false, 9},
    };
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            Image* image = image_alloc(d.back_root);
            if (c.before != nullptr) {
                // Stops here if the first picture fails, because the case would then no longer
                // replace a good one.
                ASSERT_TRUE(image_set_source(image, c.before)) << c.what;
            }
            EXPECT_EQ(image_set_source(image, c.path), c.shown) << c.what;
            if (!c.shown) {
                // Compares addresses: the source has to be the built-in descriptor itself.
                EXPECT_EQ(lv_image_get_src(inner(image)), &lv_image_load_error) << c.what;
            }
            // The width follows the content and is not known until the layout has run.
            lv_obj_update_layout(&image_get_base(image)->base);
            EXPECT_EQ(widget_get_width(image_get_base(image)), c.width) << c.what;
            image_free(image);
        }
    });
}

// Replaces a file under an unchanged path and compares what the display shows: the plain setter
// still gives the old picture, the other one the new.
TEST_F(ImageTest, NoCacheReadsAChangedFileAgain) {
    write_host("ext/picture.image", lvgl_test::asset(kWifi));
    with_displays([&](const Displays& d) {
        Image* image = image_alloc(d.front_root);
        ASSERT_TRUE(image_set_source(image, "/ext/picture.image"));
        gui_module_test::refresh(d.front);
        // A copy taken before the file changes, the reference for both comparisons below.
        const std::vector<uint8_t> first = frame(d.front);

        // Both pictures are 7 x 7 by their names, so the difference must show in the pixels and
        // not in the size.
        write_host("ext/picture.image", lvgl_test::asset(kSettings));
        ASSERT_TRUE(image_set_source(image, "/ext/picture.image"));
        // Forces a redraw. Without it an equal frame could simply mean that nothing was drawn
        // again.
        lv_obj_invalidate(&image_get_base(image)->base);
        gui_module_test::refresh(d.front);
        EXPECT_EQ(frame(d.front), first) << "the cached picture";

        // Same path as before, so the cached copy would be used again if it were not dropped
        // first.
        ASSERT_TRUE(image_set_source_no_cache(image, "/ext/picture.image"));
        gui_module_test::refresh(d.front);
        EXPECT_NE(frame(d.front), first) << "the file as it is now";
    });
}

TEST_F(ImageTest, TitleCardAndImagesAsShown) {
    with_displays([](const Displays& d) {
        TitleCard* card = title_card_alloc(d.back_root);
        title_card_set_icon(card, "/ext/apps_assets/settings/images/settings_back_7x7.image");
        title_card_set_title(card, "Settings");
        EXPECT_EQ(gui_module_test::golden(d.back, "title_card_back"), "");

        Image* shown = image_alloc(d.front_root);
        image_set_source(shown, "/ext/apps_assets/settings/images/wifi_front_7x7.image");
        Image* missing = image_alloc(d.front_root);
        // Moved clear of the first picture, which is 7 pixels wide, so that both appear in one
        // frame.
        widget_set_pos(image_get_base(missing), 20, 3);
        // The result is ignored on purpose of the picture: a missing file leaves the load-error
        // image on show.
        image_set_source(missing, "/ext/missing.image");
        EXPECT_EQ(gui_module_test::golden(d.front, "image_front"), "");
    });
}

TEST_F(ImageTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    with_displays([](const Displays&) {});
    // Each entry gets the back display's root. Those without a parent or an image ignore it; the
    // others build a valid object first, so that the null argument is what stops the system.
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"image without a parent", [](Widget*) { image_alloc(nullptr); }},
        {"no image", [](Widget*) { image_set_source(nullptr, "/ext/x.image"); }},
        {"no path", [](Widget* root) { image_set_source_no_cache(image_alloc(root), nullptr); }},
        {"title card without a parent", [](Widget*) { title_card_alloc(nullptr); }},
        {"no title", [](Widget* root) { title_card_set_title(title_card_alloc(root), nullptr); }},
        {"no icon path", [](Widget* root) { title_card_set_icon(title_card_alloc(root), nullptr); }},
    };
    for (const auto& [what, statement] : cases) {
        // The check ends the process, so each case runs in a child process with displays of its
        // own.
        EXPECT_EXIT(with_displays([&](const Displays& d) { statement(d.back_root); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
