// Canvas: pixels and Bresenham lines in the buffer, the pixel writer in every format it packs,
// clearing a canvas placed anywhere, drawing sessions and their nesting, frames, misuse.

#include "canvas.h"

#include "canvas_private.h"
#include "module_fixture.h"

#include <core/check.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using gui_module_test::Displays;
using Points = std::set<std::pair<int32_t, int32_t>>;

constexpr Color kRed{.b = 0x00, .g = 0x00, .r = 0xFF, .a = 0xFF};
constexpr Color kGreen{.b = 0x00, .g = 0xFF, .r = 0x00, .a = 0xFF};
constexpr Color kBlue{.b = 0xFF, .g = 0x00, .r = 0x00, .a = 0xFF};

// Reaches the buffer through the widget tree, because the Canvas record is private to canvas.cpp.
// The inner toolkit canvas must therefore remain child 0 of the widget.
lv_draw_buf_t* buffer_of(Canvas* canvas) {
    return lv_canvas_get_draw_buf(lv_obj_get_child(&canvas_get_base(canvas)->base, 0));
}

// The pixels that are not black.
Points lit(Canvas* canvas) {
    lv_draw_buf_t* buffer = buffer_of(canvas);
    Points points;
    for (int32_t y = 0; y < static_cast<int32_t>(buffer->header.h); ++y) {
        for (int32_t x = 0; x < static_cast<int32_t>(buffer->header.w); ++x) {
            // Alpha is left out of the test: RGB888 stores none, so it says nothing about whether
            // a pixel was drawn.
            const lv_color32_t c = lv_draw_buf_get_pixel(buffer, x, y);
            if (c.red != 0 || c.green != 0 || c.blue != 0) points.insert({x, y});
        }
    }
    return points;
}

class CanvasTest : public gui_module_test::ModuleTest {};

// Every case gets a fresh canvas, so the lit set holds the result of that single write. On a 10 x
// 5 canvas (9, 4) is the last pixel inside, and x = 10 and y = 5 are the first values outside; the
// INT32 extremes must be turned away before an address is worked out from them.
TEST_F(CanvasTest, PixelsOnlyInsideTheCanvas) {
    struct Case {
        int32_t x, y;
        bool written;
    };
    const Case cases[] = {{0, 0, true}, {9, 4, true}, {-1, 0, false}, {0, -1, false}, {10, 0, false},
                          {0, 5, false}, {INT32_MIN, INT32_MAX, false}};
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            Canvas* canvas = canvas_alloc(d.front_root, 10, 5);
            canvas_draw_pixel(canvas, c.x, c.y, kRed);
            EXPECT_EQ(lit(canvas), (c.written ? Points{{c.x, c.y}} : Points{})) << c.x << "," << c.y;
            canvas_free(canvas);
        }
    });
}

// The sets carry no order, so a line drawn backwards can be held to the same pixels as its forward
// twin. In the steep case dx = 1, dy = -3 and error starts at -2: doubled is -4 (step y), -2 (step
// both), then -6 (step y), which puts the change of column between rows 1 and 2.
TEST_F(CanvasTest, LinesSetTheBresenhamPixelsBothEndsIncluded) {
    struct Case {
        const char* what;
        int32_t x1, y1, x2, y2;
        Points pixels;
    };
    const Case cases[] = {
        {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow, drawn backwards", 3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"steep", 1, 0, 2, 3, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
        {"one point", 2, 2, 2, 2, {{2, 2}}},
        {"vertical", 4, 1, 4, 3, {{4, 1}, {4, 2}, {4, 3}}},
        {"diagonal up", 0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {"running off the canvas", 4, 2, 7, 2, {{4, 2}, {5, 2}}},
    };
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            // Six pixels wide, so the case that runs from x = 4 to 7 keeps columns 4 and 5 and
            // loses 6 and 7.
            Canvas* canvas = canvas_alloc(d.front_root, 6, 4);
            canvas_set_line_color(canvas, kGreen);
            canvas_draw_line(canvas, c.x1, c.y1, c.x2, c.y2);
            EXPECT_EQ(lit(canvas), c.pixels) << c.what;
            canvas_free(canvas);
        }
    });
}

TEST_F(CanvasTest, PixelWriterPacksEveryFormat) {
    struct Case {
        lv_color_format_t format;
        int32_t x;
        Color color;
        std::vector<uint8_t> row; // the first bytes of row 0 after the write
    };
    // The alpha of 0x20 must not reach the buffer: ARGB8888, AL88 and the alpha-only formats all
    // expect full opacity instead.
    constexpr Color kOrange{.b = 0x10, .g = 0x80, .r = 0xF0, .a = 0x20};
    // The index is read from blue alone, cut to the format's width: 5 is stored as 1 in I1 and I2,
    // and as 5 in I4 and I8. Full red and green would show up if they leaked in.
    constexpr Color kIndex5{.b = 0x05, .g = 0xFF, .r = 0xFF, .a = 0xFF};
    const uint8_t grey = lv_color_luminance(lv_color_make(0xF0, 0x80, 0x10));
    // Each x is chosen within the packed byte: I1 at x = 2 sets bit 5 (0x20), and I4 at x = 2
    // lands in the high half of the second byte. Orange in RGB565 is red 30, green 32, blue 2,
    // which makes 0xF402 and is expected as 0x02, 0xF4.
    const Case cases[] = {
        {LV_COLOR_FORMAT_L8, 1, kOrange, {0x00, grey, 0x00}},
        {LV_COLOR_FORMAT_A8, 1, kOrange, {0x00, 0xFF, 0x00}},
        {LV_COLOR_FORMAT_RGB888, 1, kOrange, {0, 0, 0, 0x10, 0x80, 0xF0, 0, 0, 0}},
        {LV_COLOR_FORMAT_ARGB8888, 1, kOrange, {0, 0, 0, 0, 0x10, 0x80, 0xF0, 0xFF}},
        {LV_COLOR_FORMAT_XRGB8888, 0, kOrange, {0x10, 0x80, 0xF0, 0xFF, 0, 0, 0, 0}},
        {LV_COLOR_FORMAT_RGB565, 1, kOrange, {0x00, 0x00, 0x02, 0xF4}},
        {LV_COLOR_FORMAT_AL88, 1, kOrange, {0x00, 0x00, grey, 0xFF}},
        {LV_COLOR_FORMAT_I1, 2, kIndex5, {0x20}},
        {LV_COLOR_FORMAT_I2, 1, kIndex5, {0x10}},
        {LV_COLOR_FORMAT_I4, 1, kIndex5, {0x05}},
        {LV_COLOR_FORMAT_I4, 2, kIndex5, {0x00, 0x50}},
        {LV_COLOR_FORMAT_I8, 1, kIndex5, {0x00, 0x05}},
        {LV_COLOR_FORMAT_A1, 0, kOrange, {0x80}},
        {LV_COLOR_FORMAT_A1, 7, kOrange, {0x01}},
        {LV_COLOR_FORMAT_A2, 3, kOrange, {0x03}},
        {LV_COLOR_FORMAT_A4, 0, kOrange, {0xF0}},
    };
    for (const Case& c : cases) {
        lv_draw_buf_t* buffer = lv_draw_buf_create(8, 2, c.format, LV_STRIDE_AUTO);
        ASSERT_NE(buffer, nullptr);
        canvas_buffer_set_pixel(buffer, c.x, 0, c.color);
        // Read back through the same toolkit call as the writer uses, so for indexed formats the
        // comparison starts at the pixels and not at the palette ahead of them.
        const auto* row = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(buffer, 0, 0));
        EXPECT_EQ(std::vector<uint8_t>(row, row + c.row.size()), c.row) << "format " << c.format << " x " << c.x;
        const auto* next_row = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(buffer, 0, 1));
        EXPECT_EQ(std::vector<uint8_t>(next_row, next_row + c.row.size()), std::vector<uint8_t>(c.row.size(), 0))
            << "format " << c.format << ": the next row is untouched";
        lv_draw_buf_destroy(buffer);
    }
}

// The fill lights all 20 x 10 = 200 pixels in the default white, so the empty set afterwards can
// only come from the clear. At (100, 50) the canvas lies further from the corner than its own
// size, so an area taken in screen coordinates would miss the buffer altogether.
TEST_F(CanvasTest, ClearEmptiesAllOfACanvasPlacedAwayFromTheCorner) {
    with_displays([](const Displays& d) {
        Canvas* canvas = canvas_alloc(d.back_root, 20, 10);
        widget_set_pos(canvas_get_base(canvas), 100, 50);
        // The toolkit applies positions lazily; this makes the new place take effect before the
        // drawing starts.
        lv_obj_update_layout(&d.back_root->base);
        canvas_fill(canvas);
        ASSERT_EQ(lit(canvas).size(), 200u);
        canvas_clear(canvas);
        EXPECT_EQ(lit(canvas), Points{});
        EXPECT_EQ(gui_module_test::golden(d.back, "canvas_cleared_back"), "");
    });
}

// The inner end only lowers the count from 2 to 1, so the queued rectangle must not be visible
// yet. After the outer end, the 4 x 3 border with its default width of 1 lights 10 pixels and
// leaves (2, 2) and (3, 2) dark.
TEST_F(CanvasTest, NestedSessionsDrawAtTheOutermostEnd) {
    with_displays([](const Displays& d) {
        Canvas* canvas = canvas_alloc(d.front_root, 8, 8);
        canvas_set_line_color(canvas, kBlue);
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 1, 1, 4, 3, false);
        canvas_draw_end(canvas);
        EXPECT_EQ(lit(canvas), Points{}) << "still inside the outer session";
        canvas_draw_end(canvas);
        EXPECT_EQ(lit(canvas), (Points{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {4, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}));
    });
}

TEST_F(CanvasTest, PrimitivesAsTheFrontDisplayShowsThem) {
    with_displays([](const Displays& d) {
        Canvas* canvas = canvas_alloc(d.front_root, 72, 16);
        canvas_set_fill_color(canvas, Color{.b = 0x40, .g = 0x10, .r = 0x10, .a = 0xFF});
        canvas_fill(canvas);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, kGreen);
        canvas_set_line_color(canvas, kRed);
        canvas_set_line_width(canvas, 2);
        canvas_draw_rect(canvas, 2, 2, 20, 12, true);
        // About half opaque, and the rectangle shares columns 14 to 21 with the green one, so the
        // frame shows the blending as well as each rectangle keeping the colour set before its own
        // call.
        canvas_set_fill_color(canvas, Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0x80});
        canvas_draw_rect(canvas, 14, 6, 16, 8, true);
        canvas_draw_end(canvas);
        canvas_set_line_color(canvas, Color{.b = 0x00, .g = 0xFF, .r = 0xFF, .a = 0xFF});
        canvas_draw_line(canvas, 34, 1, 70, 14);
        canvas_draw_pixel(canvas, 70, 1, kBlue);
        canvas_draw_begin(canvas);
        canvas_draw_end(canvas); // nothing queued: only shows the pixels
        EXPECT_EQ(gui_module_test::golden(d.front, "canvas_front"), "");
    });
}

TEST_F(CanvasTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    with_displays([](const Displays&) {});
    // A statement that returns normally fails its case, so each one has to stop inside the misuse
    // itself. With no parent the sizes are valid, so the stop has to come from below
    // canvas_alloc's own check.
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"no parent", [](Widget*) { canvas_alloc(nullptr, 4, 4); }},
        {"no width", [](Widget* root) { canvas_alloc(root, 0, 4); }},
        {"no height", [](Widget* root) { canvas_alloc(root, 4, 0); }},
        {"no canvas", [](Widget*) { canvas_fill(nullptr); }},
        {"a rectangle outside a session", [](Widget* root) { canvas_draw_rect(canvas_alloc(root, 4, 4), 0, 0, 2, 2, true); }},
        {"a rectangle after the session ended",
         [](Widget* root) {
             Canvas* canvas = canvas_alloc(root, 4, 4);
             // Takes the session count to 1 and back to 0, to show that a finished session leaves
             // no permission behind.
             canvas_draw_begin(canvas);
             canvas_draw_end(canvas);
             canvas_draw_rect(canvas, 0, 0, 2, 2, false);
         }},
        {"an end without a begin", [](Widget* root) { canvas_draw_end(canvas_alloc(root, 4, 4)); }},
    };
    for (const auto& [what, statement] : cases) {
        // The statement runs in a child process, so a stop ends the child and the loop goes on.
        // The message must match too: another kind of crash, such as a bad memory access, does not
        // pass.
        EXPECT_EXIT(with_displays([&](const Displays& d) { statement(d.back_root); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
