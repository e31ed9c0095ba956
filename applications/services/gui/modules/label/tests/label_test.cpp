// Label: what it shows in each long mode and with inline colours on both displays, the size rule
// of its inner label, its own copy of the text, the scroll duration, its font references, misuse.

#include "label.h"

#include "module_fixture.h"

#include <core/check.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using gui_module_test::Displays;

// The constructor adds the inner label as the outer object's first child. The tests read text,
// colour and size styles there because that is where the setters and the size rule put them.
lv_obj_t* inner(Label* label) {
    return lv_obj_get_child(&label_get_base(label)->base, 0);
}

class LabelTest : public gui_module_test::ModuleTest {};

// Draws the long modes one below the other on the back display, with a recoloured text beside
// them, then a recoloured and a scrolling text on the front display, and compares each display
// with its stored picture.
TEST_F(LabelTest, LongModesAndInlineColoursOnBothDisplays) {
    with_displays([](const Displays& d) {
        const LabelLongContentMode modes[] = {LabelLongContentModeWrap, LabelLongContentModeDots,
                                              LabelLongContentModeScroll, LabelLongContentModeScrollCircular,
                                              LabelLongContentModeClip};
        int32_t y = 0;
        for (LabelLongContentMode mode : modes) {
            Label* label = label_alloc(d.back_root);
            widget_set_width(label_get_base(label), 60);
            // Wrapping grows the label; the others keep to one line.
            if (mode != LabelLongContentModeWrap) widget_set_height(label_get_base(label), 11);
            widget_set_pos(label_get_base(label), 2, y);
            label_set_long_content_mode(label, mode, 0);
            label_set_text(label, "A text far too long for sixty pixels");
            // The height read below is only valid after a layout, and in the wrapping mode it
            // depends on the text just set.
            lv_obj_update_layout(&label_get_base(label)->base);
            // The scrolling modes' text stays where their scroll starts, however slow the run.
            lv_anim_delete(inner(label), nullptr);
            // Leaves one free row between labels, whatever height the wrapped one came to.
            y += widget_get_height(label_get_base(label)) + 1;
        }
        Label* coloured = label_alloc(d.back_root);
        // The column of long modes spans x from 2 to 62, so a label at 80 does not overlap it.
        widget_set_pos(label_get_base(coloured), 80, 0);
        label_set_inline_text_color_formatting(coloured, true);
        // The six digits after the first # give the colour, the space ends them, and the next #
        // returns to the label's own colour.
        label_set_text(coloured, "white #777777 grey# white");
        EXPECT_EQ(gui_module_test::golden(d.back, "label_back"), "");

        Label* front = label_alloc(d.front_root);
        label_set_inline_text_color_formatting(front, true);
        label_set_text(front, "#FF0000 red# #00FF00 green#");
        Label* scrolling = label_alloc(d.front_root);
        // Far narrower than the text below, so that the circular mode has something to scroll.
        widget_set_width(label_get_base(scrolling), 30);
        widget_set_pos(label_get_base(scrolling), 0, 8);
        label_set_long_content_mode(scrolling, LabelLongContentModeScrollCircular, 2000);
        // C++ requires designated initialisers in the order the members are declared, hence blue
        // first. The colour is 0x0080FF, fully opaque.
        label_set_text_color(scrolling, Color{.b = 0xFF, .g = 0x80, .r = 0x00, .a = 0xFF});
        label_set_text(scrolling, "scrolling round and round");
        EXPECT_EQ(gui_module_test::golden(d.front, "label_front"), "");
    });
}

// A new Label sets no text colour on its inner label, so the first check sees the colour that
// reaches it from around it; the later checks see the colour set on the inner label itself.
TEST_F(LabelTest, TextIsWhiteOnBothDisplaysUnlessColoured) {
    with_displays([](const Displays& d) {
        for (Widget* root : {d.back_root, d.front_root}) {
            Label* label = label_alloc(root);
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(inner(label), LV_PART_MAIN)), 0xFFFFFFFFu);
            label_set_text_color(label, Color{.b = 0x33, .g = 0x22, .r = 0x11, .a = 0x80});
            // The toolkit's conversion puts 0xFF in the top byte, so the alpha of 0x80 does not
            // show up here. It arrives as the text opacity checked next.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(inner(label), LV_PART_MAIN)), 0xFF112233u);
            EXPECT_EQ(lv_obj_get_style_text_opa(inner(label), LV_PART_MAIN), 0x80);
        }
    });
}

// Each case builds a Label in one sizing situation and states the style sizes that label_inner_fit
// should have given its inner label. Styles are compared rather than pixels, so 100 % and content
// stay distinct even where they would come to the same width.
TEST_F(LabelTest, InnerLabelFollowsTheSizeRule) {
    struct Case {
        const char* what;
        std::function<Label*(Widget* root)> build;
        int32_t inner_width;  // style width of the inner label
        int32_t inner_height;
    };
    const Case cases[] = {
        {"content-sized on both sides",
         [](Widget* root) { return label_alloc(root); }, LV_SIZE_CONTENT, LV_SIZE_CONTENT},
        {"a fixed width",
         [](Widget* root) {
             Label* label = label_alloc(root);
             widget_set_width(label_get_base(label), 50);
             return label;
         },
         lv_pct(100), LV_SIZE_CONTENT},
        {"a fixed height",
         [](Widget* root) {
             Label* label = label_alloc(root);
             widget_set_height(label_get_base(label), 20);
             return label;
         },
         LV_SIZE_CONTENT, lv_pct(100)},
        {"fixed, then content-sized again",
         [](Widget* root) {
             Label* label = label_alloc(root);
             widget_set_width(label_get_base(label), 50);
             widget_set_height(label_get_base(label), 20);
             // Lays out once while both sides are fixed, so the case covers the way back from 100
             // % to content and not just a Label that never left its initial state.
             lv_obj_update_layout(&label_get_base(label)->base);
             widget_set_size_content(label_get_base(label));
             return label;
         },
         LV_SIZE_CONTENT, LV_SIZE_CONTENT},
        {"grown by a row layout",
         [](Widget* root) {
             // A plain toolkit object serves as the flex parent, so that no widget's own layout
             // takes part.
             lv_obj_t* row = lv_obj_create(&root->base);
             lv_obj_set_size(row, 150, 20);
             lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
             // The cast works because label_alloc only turns the pointer back into a toolkit
             // object to use as the parent.
             Label* label = label_alloc(reinterpret_cast<Widget*>(row));
             // The Label's own width style stays content-sized; growing along the row is what
             // makes the layout set its width. The height lies across the flow and is therefore
             // still sized by content.
             lv_obj_set_flex_grow(&label_get_base(label)->base, 1);
             return label;
         },
         lv_pct(100), LV_SIZE_CONTENT},
    };
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            Label* label = c.build(d.back_root);
            label_set_text(label, "some text");
            lv_obj_update_layout(&label_get_base(label)->base);
            EXPECT_EQ(lv_obj_get_style_width(inner(label), LV_PART_MAIN), c.inner_width) << c.what;
            EXPECT_EQ(lv_obj_get_style_height(inner(label), LV_PART_MAIN), c.inner_height) << c.what;
            // Deletes the case's Label, and the row around it if there is one, so that the next
            // case starts with an empty root.
            lv_obj_clean(&d.back_root->base);
        }
    });
}

// Both Labels get the same text, so the greater height of the fixed one can only come from
// wrapping at 40 pixels, and the other must be wider than that to hold it on fewer lines.
TEST_F(LabelTest, FixedWidthWrapsInsideItWhileContentSizedGrows) {
    with_displays([](const Displays& d) {
        Label* fixed = label_alloc(d.back_root);
        widget_set_width(label_get_base(fixed), 40);
        Label* grown = label_alloc(d.back_root);
        label_set_text(fixed, "one two three four");
        label_set_text(grown, "one two three four");
        lv_obj_update_layout(&d.back_root->base);
        EXPECT_EQ(widget_get_width(label_get_base(fixed)), 40);
        EXPECT_GT(widget_get_height(label_get_base(fixed)), widget_get_height(label_get_base(grown)));
        EXPECT_GT(widget_get_width(label_get_base(grown)), 40);
        // Kept before the text gets longer, to show that a new text alone makes a content-sized
        // Label grow at the next layout.
        const int32_t short_width = widget_get_width(label_get_base(grown));
        label_set_text(grown, "one two three four five six");
        lv_obj_update_layout(&d.back_root->base);
        EXPECT_GT(widget_get_width(label_get_base(grown)), short_width);
    });
}

TEST_F(LabelTest, KeepsItsOwnCopyOfTheText) {
    with_displays([](const Displays& d) {
        Label* label = label_alloc(d.back_root);
        char buffer[16];
        std::strcpy(buffer, "first");
        label_set_text(label, buffer);
        // Overwrites the caller's buffer after the call. A Label that had kept the caller's
        // pointer would now show "changed".
        std::strcpy(buffer, "changed");
        EXPECT_STREQ(lv_label_get_text(inner(label)), "first");
        // Formatting goes through the same owned string; %02d pads the 5 to 05.
        label_set_text_fmt(label, "%s %d:%02d", "at", 7, 5);
        EXPECT_STREQ(lv_label_get_text(inner(label)), "at 7:05");
    });
}

TEST_F(LabelTest, ScrollDurationIsTheTextAndAGapAtTheRate) {
    with_displays([](const Displays& d) {
        // At 60000 pixels a minute one millisecond is one pixel, so the duration is a width.
        auto width_of = [&](const char* text) {
            Label* probe = label_alloc(d.back_root);
            label_set_text(probe, text);
            lv_obj_update_layout(&label_get_base(probe)->base);
            const int32_t width = widget_get_width(label_get_base(probe));
            // Only the number is needed, so the probe goes at once and leaves nothing on the root.
            label_free(probe);
            return static_cast<uint32_t>(width);
        };
        Label* label = label_alloc(d.back_root);
        label_set_text(label, "Scrolling text");
        // The gap is three spaces wide, measured here as a text of its own.
        const uint32_t pixels = width_of("Scrolling text") + width_of("   ");
        EXPECT_EQ(label_calculate_scroll_duration(label, 60000), pixels);
        // Half the rate takes twice as long, and 600 pixels a minute is a hundredth of 60000. For
        // 80 pixels the three durations would be 80, 160 and 8000 ms.
        EXPECT_EQ(label_calculate_scroll_duration(label, 30000), pixels * 2);
        EXPECT_EQ(label_calculate_scroll_duration(label, 600), pixels * 100);
        label_set_text(label, "");
        EXPECT_EQ(label_calculate_scroll_duration(label, 60000), width_of("   "));
    });
}

// Compares reference counts with those taken before the Label exists, so the test does not depend
// on how many references are held elsewhere.
TEST_F(LabelTest, FontReferencesFollowTheLabel) {
    const std::string bold = gui_module_test::font_path("kuvo_bold_10");
    const std::string regular = gui_module_test::font_path("kuvo_regular_7");
    with_displays([&](const Displays& d) {
        // The themes hold references of their own.
        const size_t bold_before = gui_module_test::font_references(bold.c_str());
        const size_t regular_before = gui_module_test::font_references(regular.c_str());
        Label* label = label_alloc(d.back_root);
        label_set_font(label, bold.c_str());
        // Setting the same font again loads it a second time and then gives the previous reference
        // back, so the count stays one above the start.
        label_set_font(label, bold.c_str());
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), bold_before + 1);
        // Changing to another font moves the Label's single reference: bold returns to its
        // starting count and regular rises by one.
        label_set_font(label, regular.c_str());
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), bold_before);
        EXPECT_EQ(gui_module_test::font_references(regular.c_str()), regular_before + 1);
        label_free(label);
        EXPECT_EQ(gui_module_test::font_references(regular.c_str()), regular_before);

        // Deleting the parent gives the font back as well.
        Widget* parent = widget_alloc(d.back_root);
        // The Label's handle is not kept, since the parent owns it: freeing the parent runs
        // label_destructor, which returns the font.
        label_set_font(label_alloc(parent), regular.c_str());
        widget_free(parent);
        EXPECT_EQ(gui_module_test::font_references(regular.c_str()), regular_before);
    });
}

TEST_F(LabelTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    with_displays([](const Displays&) {}); // the themes' fonts cached before the child runs
    // The enumeration cases use the first value past the valid range, 4 for the alignment and 5
    // for the long mode, which catches a bound that is off by one.
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"no parent", [](Widget*) { label_alloc(nullptr); }},
        {"no label", [](Widget*) { label_set_text(nullptr, "x"); }},
        {"no text", [](Widget* root) { label_set_text(label_alloc(root), nullptr); }},
        {"alignment 4", [](Widget* root) { label_set_text_align(label_alloc(root), TextAlignMax); }},
        {"long mode 5", [](Widget* root) { label_set_long_content_mode(label_alloc(root), LabelLongContentModeCount, 0); }},
        {"rate 0", [](Widget* root) { label_calculate_scroll_duration(label_alloc(root), 0); }},
        {"no font path", [](Widget* root) { label_set_font(label_alloc(root), nullptr); }},
    };
    for (const auto& [what, statement] : cases) {
        // The statement runs in a child process, because a failed check ends the process. The exit
        // status and the message on standard error together show that it ended through vexo_check
        // and not through a crash of another kind.
        EXPECT_EXIT(with_displays([&](const Displays& d) { statement(d.back_root); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
