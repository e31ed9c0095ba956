// Countdown on a clock the test sets: the texts of both directions and hour modes, the callback
// once a second at zero, a new moment within the same second, the timer, both displays' frames.

#include "countdown.h"

#include "countdown_private.h"
#include "module_fixture.h"

#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using gui_module_test::Displays;

// The moment every step's clock and every case's moment is counted from. It is a whole minute and
// hour, so the expected texts can be worked out from the offsets alone.
constexpr time_t kStart = 1767225600; // 2026-01-01 00:00:00 UTC
// Shared by the fake clock below and the tests: a test writes it, and the countdown sees the new
// time at its next read. Nothing advances it by itself, so a text changes only when a test moves
// it.
time_t g_now = kStart;

} // namespace

// The real-time clock as the countdown reads it.
extern "C" DateTimeMs vexo_hal_rtc_get_datetime(void) {
    // The cast keeps the product in 64 bits: kStart in milliseconds is 1767225600000, far past 32
    // bits. The 250 puts every reading a quarter of a second into its second, so the countdown
    // must work with a time that is not a whole second.
    return datetime_timestamp_ms_to_datetime(static_cast<int64_t>(g_now) * 1000 + 250);
}

namespace {

// 10800 + 300 + 7 = 11107 seconds, which reads "03:05:07".
constexpr time_t kHms = 3 * 3600 + 5 * 60 + 7;
// 307 seconds: "05:07" without hours, "00:05:07" with them.
constexpr time_t kMs = 5 * 60 + 7;

// The state expected after one update at a given clock.
struct Step {
    time_t clock; // seconds after kStart
    const char* text;
    // A running total since the case began, not the calls of this step: {1, ..., 2} after {0, ...,
    // 1} means one more call.
    int callbacks; // calls so far
};

// One countdown from countdown_begin on, with the clock readings it then goes through in order.
struct Case {
    const char* what;
    // Negative for a moment already past when the countdown begins.
    time_t moment; // relative to kStart
    CountdownDirection direction;
    CountdownShowHour hours;
    std::vector<Step> steps; // the first is the update countdown_begin makes
};

// The first case repeats clock 0: the second has not changed, so the total stays 1. Its jump from
// 1 to 5 adds one call, not four, because calls follow updates and not elapsed seconds. 300 hours
// are 1080000 seconds, and the hours must neither wrap at a day nor be cut to two digits. Time
// since a moment 50 s ahead would be negative; it shows zero, and this direction makes no calls.
const Case kCases[] = {
    {"a past moment shows zero and calls back once a second", -100, CountdownDirectionTimeLeft,
     CountdownShowHourAlways, {{0, "00:00:00", 1}, {0, "00:00:00", 1}, {1, "00:00:00", 2}, {5, "00:00:00", 3}}},
    {"a past moment without hours", -100, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "00:00", 1}, {1, "00:00", 2}}},
    {"3 h 5 min 7 s left with hours when not zero", kHms, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "03:05:07", 0}, {1, "03:05:06", 0}}},
    {"0 h 5 min 7 s left with hours when not zero", kMs, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "05:07", 0}, {7, "05:00", 0}}},
    {"0 h 5 min 7 s left with hours always", kMs, CountdownDirectionTimeLeft, CountdownShowHourAlways,
     {{0, "00:05:07", 0}}},
    {"the last second reaches zero and calls back", 2, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "00:02", 0}, {1, "00:01", 0}, {2, "00:00", 1}, {3, "00:00", 2}}},
    {"the hour boundary drops the hours", 3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "01:00:00", 0}, {1, "59:59", 0}}},
    {"300 hours are printed in full", 300 * 3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
     {{0, "300:00:00", 0}}},
    {"time since a moment", -kHms, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero,
     {{0, "03:05:07", 0}, {60, "03:06:07", 0}}},
    {"time since a moment still to come is zero and never calls back", 50, CountdownDirectionTimeSince,
     CountdownShowHourAlways, {{0, "00:00:00", 0}, {1, "00:00:00", 0}}},
};

// Reads the label inside the record, since the public functions offer no way to get the text back.
// The pointer is the label's own text, so compare it before the next update.
const char* text_of(Countdown* countdown) {
    return lv_label_get_text(countdown->label);
}

class CountdownTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // g_now outlives a single test, so each one has to start again from kStart.
        g_now = kStart;
    }
};

TEST_F(CountdownTest, TextsAndCallbacksFollowTheClock) {
    with_displays([](const Displays& d) {
        for (const Case& c : kCases) {
            // One counter per case. It is declared before the countdown that holds its address and
            // goes out of scope only after countdown_free.
            int calls = 0;
            Countdown* countdown = countdown_alloc(d.back_root);
            // Set before countdown_begin, because begin already makes an update: a past moment has
            // to count its first call there.
            countdown_set_callback(countdown, [](void* context) { ++*static_cast<int*>(context); }, &calls);
            g_now = kStart + c.steps.front().clock;
            countdown_begin(countdown, kStart + c.moment, c.direction, c.hours);
            for (size_t i = 0; i < c.steps.size(); ++i) {
                const Step& step = c.steps[i];
                g_now = kStart + step.clock;
                // Step 0 checks what countdown_begin drew. Later steps call the timer's tick by
                // hand, so the test does not wait for the 100 ms timer or depend on when it fires.
                if (i > 0) countdown_update(countdown);
                EXPECT_STREQ(text_of(countdown), step.text) << c.what << ", step " << i;
                EXPECT_EQ(calls, step.callbacks) << c.what << ", step " << i;
            }
            countdown_free(countdown);
        }
    });
}

TEST_F(CountdownTest, BeginShowsANewMomentWithinTheSameSecond) {
    with_displays([](const Displays& d) {
        Countdown* countdown = countdown_alloc(d.front_root);
        countdown_begin(countdown, kStart + 10, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        EXPECT_STREQ(text_of(countdown), "00:10");
        // The clock has not moved since the first begin, so the rule that redraws only on a
        // changed second would leave "00:10" standing. Begin has to draw whatever the last update
        // time was.
        countdown_begin(countdown, kStart + 20, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        EXPECT_STREQ(text_of(countdown), "00:20");
    });
}

TEST_F(CountdownTest, TimerRunsOnlyBetweenBeginAndStop) {
    with_displays([](const Displays& d) {
        Countdown* countdown = countdown_alloc(d.front_root);
        EXPECT_TRUE(lv_timer_get_paused(countdown->timer)) << "idle after allocation";
        countdown_begin(countdown, kStart + 10, CountdownDirectionTimeLeft, CountdownShowHourAlways);
        EXPECT_FALSE(lv_timer_get_paused(countdown->timer));
        countdown_stop(countdown);
        EXPECT_TRUE(lv_timer_get_paused(countdown->timer));
        // Stopping pauses the timer only; it must not clear or redraw the label.
        EXPECT_STREQ(text_of(countdown), "00:00:10") << "the text stays";
    });
}

TEST_F(CountdownTest, BothFormsOnBothDisplays) {
    with_displays([](const Displays& d) {
        Countdown* front = countdown_alloc(d.front_root);
        // Designated initialisers have to follow the order of declaration, so Color holds b, g, r,
        // a. A positional Color{...} elsewhere starts with blue.
        countdown_set_text_color(front, Color{.b = 0x40, .g = 0xC0, .r = 0xFF, .a = 0xFF});
        countdown_begin(front, kStart + kMs, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        Countdown* front_hours = countdown_alloc(d.front_root);
        // Moved away from the first countdown, which stays at its default place, because one
        // picture covers both.
        widget_set_pos(countdown_get_base(front_hours), 30, 8);
        countdown_begin(front_hours, kStart - kHms, CountdownDirectionTimeSince, CountdownShowHourAlways);
        EXPECT_EQ(gui_module_test::golden(d.front, "countdown_front"), "");

        Countdown* back = countdown_alloc(d.back_root);
        countdown_set_text_font(back, gui_module_test::font_path("kuvo_bold_10").c_str());
        countdown_begin(back, kStart + kHms, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        Countdown* back_short = countdown_alloc(d.back_root);
        widget_set_pos(countdown_get_base(back_short), 0, 20);
        // Keeps the default font while the countdown above it has its own, so the picture also
        // shows that a font set on one does not reach the other.
        countdown_begin(back_short, kStart + kMs, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        EXPECT_EQ(gui_module_test::golden(d.back, "countdown_back"), "");
    });
}

TEST_F(CountdownTest, FontReferencesFollowTheCountdown) {
    const std::string bold = gui_module_test::font_path("kuvo_bold_10");
    with_displays([&](const Displays& d) {
        // Counted rather than taken as 0, so the test holds even if something else already uses
        // the font.
        const size_t before = gui_module_test::font_references(bold.c_str());
        Countdown* countdown = countdown_alloc(d.back_root);
        countdown_set_text_font(countdown, bold.c_str());
        // Setting the same font again must leave one reference, not two: either the old one is
        // released or no second one is taken.
        countdown_set_text_font(countdown, bold.c_str());
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), before + 1);
        countdown_free(countdown);
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), before);
    });
}

TEST_F(CountdownTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    with_displays([](const Displays&) {});
    // Each statement receives the root and allocates what it needs itself, so apart from the one
    // wrong argument its calls are valid.
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"no parent", [](Widget*) { countdown_alloc(nullptr); }},
        {"no countdown", [](Widget*) { countdown_stop(nullptr); }},
        {"direction 2",
         [](Widget* root) {
             // CountdownDirectionMAX is 2, the first value out of range, which catches a check
             // that is off by one.
             countdown_begin(countdown_alloc(root), kStart, CountdownDirectionMAX, CountdownShowHourAlways);
         }},
        {"hour mode 2",
         [](Widget* root) {
             countdown_begin(countdown_alloc(root), kStart, CountdownDirectionTimeLeft, CountdownShowHourMAX);
         }},
        {"no font path", [](Widget* root) { countdown_set_text_font(countdown_alloc(root), nullptr); }},
    };
    for (const auto& [what, statement] : cases) {
        // EXPECT_EXIT runs its statement in a child process, so the stop ends only the child and
        // the loop goes on. The displays are built inside the statement and so belong to that
        // child. Both the exit status and the message on stderr have to match.
        EXPECT_EXIT(with_displays([&](const Displays& d) { statement(d.back_root); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
