// The canvas started through the loader and driven from client threads: the request rules, time
// limits, the back display's mirror, the loader priority, Back, and the frames drawn.

#include "canvas_fixture.h"

#include "runtime_fixture.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace canvas_test;
using runtime_test::wait_until;
using Ids = std::vector<std::string>;

namespace {

// Both paths must name files that the fixture puts on the card; its kCardFiles lists the same
// files without the leading /ext/.
constexpr const char* kImage = "/ext/apps_assets/shared/images/active_indicator_left_28x7.image";
constexpr const char* kAnim = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";

// Sets the two limits on a built element: timeout is a length in seconds, until a moment on
// g_now's clock. Zero leaves a limit off, and a request rejects an element with both set.
CanvasElement with_timeout(CanvasElement element, uint32_t timeout, int64_t until) {
    element.timeout = timeout;
    element.display_until = until;
    return element;
}

// A front-display text at the top row. Tests that show two of them pass x = 30 for the second, so
// that the texts stand side by side.
CanvasElement t(const char* id, const char* str = "Hi", int16_t x = 0) {
    return text(id, str, CANVAS_FONT_REGULAR_7, x, 0);
}

// One step of a rule case. The elements come from a function because each show hands over freshly
// allocated strings, so they are built only when the step runs.
struct Request {
    bool show; // else delete
    // Null is allowed for a delete and stands for "whatever application is shown".
    const char* app;
    std::function<std::vector<CanvasElement>()> elements;
    bool result;
};

Request shows(const char* app, std::function<std::vector<CanvasElement>()> elements, bool result = true) {
    return Request{true, app, std::move(elements), result};
}

// The empty function is never called: the loop in RequestRules asks for elements only when show is
// set.
Request deletes(const char* app, bool result) {
    return Request{false, app, nullptr, result};
}

// A sequence of requests sent to a fresh canvas, with the state expected after the last one.
struct RuleCase {
    const char* name;
    std::vector<Request> requests;
    bool ends;
    Ids left; // when it does not end
};

} // namespace

TEST_F(CanvasTest, RequestRules) {
    // Copied once for the whole table. It stays right for each case because SetUp() puts g_now
    // back to the same second.
    const time_t now = g_now;
    // The second case ends its element at now itself, not a second earlier, so an end equal to the
    // clock already counts as past. In the case with both limits, t1 stays although the request as
    // a whole answers false: a failed request is not rolled back.
    const RuleCase cases[] = {
        {"an end in the past removes the element of that id and succeeds",
         {shows("a", [] { return std::vector{t("t"), t("u", "U", 30)}; }),
          shows("a", [now] { return std::vector{with_timeout(t("t"), 0, now - 1)}; })},
         false, {"u"}},
        {"an end in the past on the only element ends the application",
         {shows("a", [] { return std::vector{t("t")}; }),
          shows("a", [now] { return std::vector{with_timeout(t("t"), 0, now)}; })},
         true, {}},
        {"two elements with one id: the second updates the first",
         {shows("a", [] { return std::vector{t("t", "AB"), t("t", "CD", 30)}; })}, false, {"t"}},
        {"another application replaces all elements",
         {shows("a", [] { return std::vector{t("t1"), t("t2", "X", 30)}; }),
          shows("b", [] { return std::vector{t("u")}; })},
         false, {"u"}},
        {"delete with another application's id fails and changes nothing",
         {shows("a", [] { return std::vector{t("t")}; }), deletes("b", false)}, false, {"t"}},
        {"delete with the shown id clears and ends",
         {shows("a", [] { return std::vector{t("t")}; }), deletes("a", true)}, true, {}},
        {"delete without an id clears and ends",
         {shows("a", [] { return std::vector{t("t")}; }), deletes(nullptr, true)}, true, {}},
        {"both limits fail that element, keep the earlier, skip the later",
         {shows("a", [now] { return std::vector{t("t1"), with_timeout(t("t2"), 5, now + 10), t("t3")}; }, false)},
         false, {"t1"}},
        {"a type change for a known id fails",
         {shows("a", [] { return std::vector{t("t")}; }),
          shows("a", [] { return std::vector{image("t", kImage, 0, 0, GuiDisplayIdFront)}; }, false)},
         false, {"t"}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Request& r : c.requests) {
            // Only the chosen branch is evaluated, so a delete never touches its empty elements
            // function. The priority is the same for each show because no rule here depends on it.
            EXPECT_EQ(r.show ? show(r.app, 10, r.elements()) : clear(r.app), r.result);
        }
        if (c.ends) {
            EXPECT_TRUE(ends());
        } else {
            // No element left in these cases carries a limit, so no expiry timer can change the
            // map while ids() reads it.
            EXPECT_FALSE(canvas->stopping);
            EXPECT_EQ(ids(), c.left);
        }
        // Gives each case a canvas of its own while the GUI and loader keep running. The last
        // SetUp() leaves one canvas open, which the framework's own TearDown() then closes.
        TearDown();
        SetUp();
    }
}

// The list of ids is the same whichever text won, so only the picture can show that "CD" at x = 30
// replaced "AB" at x = 0.
TEST_F(CanvasTest, TheSecondOfTwoElementsWithOneIdIsDrawn) {
    ASSERT_TRUE(show("a", 10, {t("t", "AB"), t("t", "CD", 30)}));
    EXPECT_EQ(golden(GuiDisplayIdFront, "same_id_updated"), "");
}

TEST_F(CanvasTest, TimeLimitsEndElementsOnTheLoopTimers) {
    // g_now stands still during this test, so the second element has to end by a timer set for the
    // 2 seconds between the clock and its end, not by the clock reaching that end.
    ASSERT_TRUE(show("a", 10, {with_timeout(t("short"), 1, 0), with_timeout(t("until", "U", 30), 0, g_now + 2)}));
    // Both expire; the canvas ends with the last one.
    EXPECT_TRUE(wait_until([this] { return canvas->stopping.load(); }, 10000));
}

TEST_F(CanvasTest, ALimitLongerThanOneTimerIsServedWhole) {
    // Has to be set before the show that starts the timer; TearDown() restores the normal maximum.
    // With runs of at most 1 s, a 2 s limit needs a second run, and the check at 1.3 s falls
    // inside it.
    canvas_timer_max_seconds = 1;
    ASSERT_TRUE(show("a", 10, {with_timeout(t("t"), 2, 0)}));
    vexo_delay_ms(1300);
    EXPECT_FALSE(canvas->stopping) << "a 2 s limit ended after the first 1 s run";
    EXPECT_TRUE(wait_until([this] { return canvas->stopping.load(); }, 10000));
}

TEST_F(CanvasTest, BackDisplayShowsTheMirrorUntilABackElementAppears) {
    EXPECT_TRUE(mirror_shown());
    ASSERT_TRUE(show("a", 10, {t("front")}));
    EXPECT_TRUE(mirror_shown());
    // The same application id adds to what is shown, so "front" stays. The back element's 1 s
    // limit then lets the test see the mirror go and come back.
    ASSERT_TRUE(show("a", 10, {with_timeout(text("back", "B", CANVAS_FONT_REGULAR_7, 0, 0, GuiDisplayIdBack), 1, 0)}));
    EXPECT_FALSE(mirror_shown());
    EXPECT_TRUE(wait_until([this] { return mirror_shown(); }, 10000));
    EXPECT_FALSE(canvas->stopping) << "the front element is still shown";
}

TEST_F(CanvasTest, LoaderPriorityFollowsTheLastShow) {
    EXPECT_EQ(priority(), 0u);
    ASSERT_TRUE(show("a", 70, {t("t")}));
    EXPECT_EQ(priority(), 70u);
    // A lower value than before, which tells "the last show decides" apart from "the highest so
    // far is kept".
    ASSERT_TRUE(show("a", 20, {t("t")}));
    EXPECT_EQ(priority(), 20u);
    ASSERT_TRUE(clear(nullptr));
    // Read without waiting, so the priority must already have dropped when clear() returns.
    EXPECT_EQ(priority(), 0u);
}

TEST_F(CanvasTest, BackEndsTheApplicationAndLaterRequestsAreRefused) {
    ASSERT_TRUE(show("a", 10, {t("t")}));
    // Only publishes the key; the canvas reacts on its own thread, hence the wait in ends() before
    // the refusals are checked.
    press_back();
    ASSERT_TRUE(ends());
    // The record is still held here, so the canvas waits for it: requests meanwhile get false.
    EXPECT_FALSE(show("a", 10, {t("t")}));
    EXPECT_FALSE(clear(nullptr));
}

// A font whose line box is taller than its glyphs: capitals 5 rows high on the baseline, a tail
// 1 row below it, in a 10-row box with the baseline 2 rows up.
bool boxed_glyph(const lv_font_t*, lv_font_glyph_dsc_t* glyph, uint32_t letter, uint32_t) {
    *glyph = {};
    // Both glyphs share a width and an advance; only the rows they cover matter to the nudge.
    glyph->box_w = 3;
    glyph->adv_w = 4;
    if (letter == 'A') {
        // The offset stays 0 from the clearing above, so the capital stands on the baseline and
        // covers the 5 rows over it.
        glyph->box_h = 5;
    } else if (letter == 'g') {
        glyph->box_h = 4;
        // Four rows starting 1 below the baseline: the letter reaches 3 rows above it and 1 below.
        glyph->ofs_y = -1;
    } else {
        // Reports that the font lacks the letter, so the expected nudges can rest on A and g
        // alone.
        return false;
    }
    return true;
}

TEST(CanvasTextNudge, MovesTheBoxByTheRowsNoGlyphReaches) {
    lv_font_t boxed{};
    boxed.get_glyph_dsc = boxed_glyph;
    boxed.line_height = 10;
    boxed.base_line = 2;
    lv_font_t filled = boxed;
    // Five rows above the baseline and one below, just what A and g cover, so no alignment has a
    // free row to remove.
    filled.line_height = 6;
    filled.base_line = 1;
    struct Case {
        const lv_font_t* font;
        AlignBitmask align;
        int32_t nudge;
    };
    // In the boxed font 10 - 2 = 8 rows lie above the baseline and A fills 5, so a top anchor
    // moves the text up by 3. Below the baseline 2 - 1 = 1 row is free, so a bottom anchor moves
    // it down by 1. The centre takes half of both: (-3 + 1) / 2 = -1.
    for (const Case& c : {Case{&boxed, AlignBitmaskTop, -3}, Case{&boxed, AlignBitmaskBottom, 1},
                          Case{&boxed, AlignBitmaskVerCenter, -1}, Case{&filled, AlignBitmaskTop, 0},
                          Case{&filled, AlignBitmaskBottom, 0}, Case{&filled, AlignBitmaskVerCenter, 0}}) {
        EXPECT_EQ(canvas_text_nudge(c.font, c.align), c.nudge) << c.font->line_height << " " << c.align;
    }
}

// A scene and the golden picture it must match. The elements are built when the case runs, so
// countdowns take g_now as SetUp() has just reset it.
struct FrameCase {
    const char* golden;
    GuiDisplayId display;
    std::function<std::vector<CanvasElement>()> elements;
};

// Puts one text per font along a row at x = 0, 18, 36 and 54, which fills the 72 columns of the
// front display.
std::vector<CanvasElement> fonts_at_edge(int16_t y, Align align) {
    std::vector<CanvasElement> elements;
    int16_t x = 0;
    for (const char* font : {CANVAS_FONT_REGULAR_5, CANVAS_FONT_REGULAR_7, CANVAS_FONT_CONDENSED_7, CANVAS_FONT_BOLD_10}) {
        // The column number serves as the id, which keeps ids distinct. The temporary string may
        // die after this call because text() copies it.
        elements.push_back(text(std::to_string(x).c_str(), "Tg", font, x, y, GuiDisplayIdFront, align));
        x += 18;
    }
    return elements;
}

TEST_F(CanvasTest, Frames) {
    // The two countdowns cover both hour formats: 65 s is 1 min 5 s and has no hour to show, while
    // 3725 s is 1 h 2 min 5 s and does.
    const FrameCase cases[] = {
        {"image_front", GuiDisplayIdFront, [] { return std::vector{image("i", kImage, 2, 4, GuiDisplayIdFront)}; }},
        {"image_back", GuiDisplayIdBack, [] { return std::vector{image("i", kImage, 10, 20, GuiDisplayIdBack)}; }},
        {"text_front", GuiDisplayIdFront, [] { return std::vector{t("t", "Text", 3)}; }},
        {"text_back", GuiDisplayIdBack,
         [] { return std::vector{text("t", "Text", CANVAS_FONT_REGULAR_7, 10, 20, GuiDisplayIdBack)}; }},
        {"countdown_front", GuiDisplayIdFront, [] { return std::vector{countdown("c", g_now + 65, 0, 0, GuiDisplayIdFront)}; }},
        {"countdown_back", GuiDisplayIdBack, [] { return std::vector{countdown("c", g_now + 3725, 10, 20, GuiDisplayIdBack)}; }},
        // Anchors on the display's far edges and centre.
        {"anchors_front", GuiDisplayIdFront,
         [] {
             // The front display is 72 by 16, so these anchors lie on its right edge, its centre
             // and its bottom edge.
             return std::vector{text("r", "R", CANVAS_FONT_REGULAR_5, 72, 0, GuiDisplayIdFront, AlignTopRight),
                                text("c", "C", CANVAS_FONT_REGULAR_5, 36, 8, GuiDisplayIdFront, AlignCenter),
                                text("b", "B", CANVAS_FONT_REGULAR_5, 0, 16, GuiDisplayIdFront, AlignBottomLeft)};
         }},
        {"anchors_back", GuiDisplayIdBack,
         [] {
             return std::vector{image("r", kImage, 148, 80, GuiDisplayIdBack, AlignBottomRight),
                                image("c", kImage, 74, 40, GuiDisplayIdBack, AlignCenter)};
         }},
        // Each font on a top, a centre and a bottom anchor at one row: the nudge lines them up.
        {"fonts_back", GuiDisplayIdBack,
         [] {
             std::vector<CanvasElement> elements;
             const char* fonts[] = {CANVAS_FONT_REGULAR_5, CANVAS_FONT_REGULAR_7, CANVAS_FONT_CONDENSED_7, CANVAS_FONT_BOLD_10};
             const Align aligns[] = {AlignTopLeft, AlignLeftMid, AlignBottomLeft};
             int16_t x = 0;
             for (const char* font : fonts) {
                 for (Align align : aligns) {
                     // All twelve texts share row 40, so x alone makes the ids distinct; a
                     // repeated id would update an earlier text instead of adding one.
                     const std::string id = std::to_string(x);
                     elements.push_back(text(id.c_str(), "Ag", font, x, 40, GuiDisplayIdBack, align));
                     x += 12;
                 }
             }
             return elements;
         }},
        // Each font against the front display's top and bottom edges: its glyphs whole, the T's bar
        // and the g's tail included.
        {"edges_top_front", GuiDisplayIdFront, [] { return fonts_at_edge(0, AlignTopLeft); }},
        {"edges_bottom_front", GuiDisplayIdFront, [] { return fonts_at_edge(16, AlignBottomLeft); }},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.golden);
        ASSERT_TRUE(show("a", 10, c.elements()));
        EXPECT_EQ(golden(c.display, c.golden), "");
        // Without a new canvas, the next case's show would add to the elements of this one, since
        // both use application "a".
        TearDown();
        SetUp();
    }
}

// Animations and scrolling text move with the toolkit's real clock, so they are compared frame
// with frame rather than with a golden.
TEST_F(CanvasTest, AnimationsPlayOnEitherDisplay) {
    for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        SCOPED_TRACE(display);
        ASSERT_TRUE(show("a", 10, {anim("a", kAnim, 0, 0, display)}));
        const std::vector<uint8_t> first = frame(display);
        EXPECT_TRUE(wait_until([&] {
            const std::vector<uint8_t> now = frame(display);
            // A difference alone could also mean that the picture vanished, so some byte must be
            // lit as well.
            return now != first && std::any_of(now.begin(), now.end(), [](uint8_t b) { return b != 0; });
        })) << "the animation stands still";
        TearDown();
        SetUp();
    }
}

TEST_F(CanvasTest, ScrollingTextMovesAndClippedTextStays) {
    CanvasElement scrolling = text("s", "A text longer than its box", CANVAS_FONT_REGULAR_7, 0, 0);
    // Both texts are wider than their 40-pixel box; only the scroll rate differs, and it stays
    // zero for the clipped one.
    scrolling.text.width = 40;
    scrolling.text.scroll_rate_cpm = 3000;
    CanvasElement clipped = text("c", "A text longer than its box", CANVAS_FONT_REGULAR_7, 0, 40, GuiDisplayIdBack);
    clipped.text.width = 40;
    ASSERT_TRUE(show("a", 10, {scrolling, clipped}));
    EXPECT_EQ(golden(GuiDisplayIdBack, "clipped_back"), "");
    const std::vector<uint8_t> first = frame(GuiDisplayIdFront);
    EXPECT_TRUE(wait_until([&] { return frame(GuiDisplayIdFront) != first; })) << "the scrolling text did not move";
    vexo_delay_ms(300);
    // Checked against the same golden again, after the front text has been seen moving and a
    // further 300 ms have passed.
    EXPECT_EQ(golden(GuiDisplayIdBack, "clipped_back"), "") << "the clipped text moved";
}

TEST_F(CanvasTest, CountdownAdvancesBySeconds) {
    // The same element as the countdown_front case in Frames, so the two tests share a golden.
    ASSERT_TRUE(show("a", 10, {countdown("c", g_now + 65, 0, 0, GuiDisplayIdFront)}));
    EXPECT_EQ(golden(GuiDisplayIdFront, "countdown_front"), "");
    // Moves the clock from 65 to 64 seconds left. The widget picks this up in its own time, so the
    // next picture is polled for.
    g_now += 1;
    EXPECT_TRUE(wait_until([this] { return golden(GuiDisplayIdFront, "countdown_next_front").empty(); }));
}

using CanvasDeathTest = CanvasTest;

// The suite name ends in DeathTest so that GoogleTest runs it before the other suites.
TEST_F(CanvasDeathTest, AnotherFontStopsTheSystem) {
    // The child process runs the test from its start. A plain fork would carry over only the
    // calling thread, without the canvas, GUI and loader threads that show() depends on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture copies this font to the card, so the stop comes from the font not being accepted
    // and not from a missing file.
    EXPECT_DEATH(show("a", 10, {text("t", "x", "/ext/apps_assets/shared/fonts/kuvo_regular_9.font", 0, 0)}), "");
}
