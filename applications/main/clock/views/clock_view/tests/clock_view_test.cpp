// ClockView: what each part shows for a date-time and the settings (hour forms, meridian,
// seconds, colon blinking, date), and the face as drawn on the front display.

#include "clock_view_private.h"

#include "module_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using gui_module_test::Displays;

// Keeps the date fixed so that the cases differ in their time of day.
DateTime at(uint8_t hour, uint8_t minute, uint8_t second) {
    // 2026-01-05 was a Monday.
    return DateTime{{2026, 1, 5, UTZ_MONDAY}, {hour, minute, second}};
}

std::string span_text(ClockView* view, ClockViewSpan span) {
    return lv_span_get_text(view->span[span]);
}

// Reads the opacity from the span's own style, where update puts it. A date-time must have been
// set before, because update returns early without one and the property would not be found.
lv_opa_t colon_opacity(ClockView* view, ClockViewSpan span) {
    lv_style_value_t value{};
    EXPECT_EQ(lv_style_get_prop(lv_span_get_style(view->span[span]), LV_STYLE_TEXT_OPA, &value), LV_STYLE_RES_FOUND);
    return static_cast<lv_opa_t>(value.num);
}

// Looks at the object's own flag. A child of a hidden parent does not count as hidden here, which
// is why the tests ask the calendar and not the day label.
bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Lists the asset files for these tests before the base class's SetUp runs.
class ClockViewTest : public gui_module_test::ModuleTest {
protected:
    void SetUp() override {
        images = {"apps_assets/clock/images/calendar_13x14.image", "apps_assets/shared/fonts/kuvo_bold_7.font",
                  "apps_assets/shared/fonts/kuvo_superscript_7.font"};
        ModuleTest::SetUp();
    }
};

// One view goes through all the cases, so they also show that the texts and flags of the previous
// case are replaced. The hours 0, 11, 12 and 13 surround both points where the 12-hour form
// changes.
TEST_F(ClockViewTest, TimeTextsFollowTheFormatAndTheSettings) {
    struct Case {
        const char* name;
        TimeSettingTimeFormat format;
        bool seconds;
        DateTime time;
        const char* hour;
        const char* second_colon;
        const char* second;
        bool meridian_shown;
        // Null where the mark is hidden: update does not rewrite its text in 24-hour format, so
        // the label still holds the "PM" of the earlier case.
        const char* meridian;
    };
    const Case cases[] = {
        {"midnight hour is 12 AM", TimeSettingTimeFormat12h, false, at(0, 5, 0), "12", "", "", true, "AM"},
        {"11 in the morning", TimeSettingTimeFormat12h, false, at(11, 59, 0), "11", "", "", true, "AM"},
        {"noon is 12 PM", TimeSettingTimeFormat12h, false, at(12, 0, 0), "12", "", "", true, "PM"},
        {"13 h is 1 PM, unpadded", TimeSettingTimeFormat12h, false, at(13, 0, 0), "1", "", "", true, "PM"},
        {"24 h pads the hour", TimeSettingTimeFormat24h, false, at(9, 5, 0), "09", "", "", false, nullptr},
        {"24 h keeps 23", TimeSettingTimeFormat24h, false, at(23, 0, 0), "23", "", "", false, nullptr},
        {"seconds shown", TimeSettingTimeFormat24h, true, at(9, 5, 7), "09", ":", "07", false, nullptr},
    };
    with_displays([&](const Displays& d) {
        ClockView* view = clock_view_alloc(d.front_root);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            clock_view_set_time_format(view, c.format);
            clock_view_set_show_seconds(view, c.seconds);
            clock_view_set_date_time(view, &c.time);
            EXPECT_EQ(span_text(view, SpanHour), c.hour);
            EXPECT_EQ(span_text(view, SpanColon1), ":");
            // Checks that minutes keep two digits, so 5 has to appear as "05".
            EXPECT_EQ(span_text(view, SpanMinute).size(), 2u);
            EXPECT_EQ(span_text(view, SpanColon2), c.second_colon);
            EXPECT_EQ(span_text(view, SpanSecond), c.second);
            EXPECT_EQ(!hidden(view->meridian), c.meridian_shown);
            if (c.meridian != nullptr) {
                EXPECT_STREQ(lv_label_get_text(view->meridian), c.meridian);
            }
        }
        clock_view_free(view);
    });
}

// Seconds 59 and 0 check the change of minute, where a dimmed second is followed by a full one.
// The expected 102 and 255 are the view's dimmed value and full opacity.
TEST_F(ClockViewTest, ColonsDimOnOddSecondsOnlyWhileBlinking) {
    struct Case {
        bool blink;
        uint8_t second;
        lv_opa_t opacity;
    };
    const Case cases[] = {{true, 1, 102}, {true, 2, 255}, {true, 59, 102}, {true, 0, 255}, {false, 1, 255},
                          {false, 2, 255}};
    with_displays([&](const Displays& d) {
        ClockView* view = clock_view_alloc(d.front_root);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "blink " << c.blink << " second " << int(c.second));
            clock_view_set_blink_colons(view, c.blink);
            const DateTime time = at(10, 10, c.second);
            clock_view_set_date_time(view, &time);
            EXPECT_EQ(colon_opacity(view, SpanColon1), c.opacity);
            // The second colon has text here because a new view starts with seconds on, and it
            // must change together with the first.
            EXPECT_EQ(colon_opacity(view, SpanColon2), c.opacity);
        }
        // Turning blinking off on an odd second brightens the colons at once.
        clock_view_set_blink_colons(view, true);
        const DateTime odd = at(10, 10, 3);
        clock_view_set_date_time(view, &odd);
        // No new date-time follows, so the setter itself has to recompute the opacity from the
        // stored second 3.
        clock_view_set_blink_colons(view, false);
        EXPECT_EQ(colon_opacity(view, SpanColon1), LV_OPA_COVER);
        clock_view_free(view);
    });
}

// Takes the first and the last entry of both name tables, January with Monday and December with
// Sunday, which would reveal an index that is off by one. The day is expected without padding, "5"
// and not "05".
TEST_F(ClockViewTest, DateAndDayWithTheCalendarHiddenTogether) {
    with_displays([&](const Displays& d) {
        ClockView* view = clock_view_alloc(d.front_root);
        const DateTime time = at(8, 30, 0);
        clock_view_set_date_time(view, &time);
        EXPECT_STREQ(lv_label_get_text(view->date), "Jan, Mon");
        EXPECT_STREQ(lv_label_get_text(view->day), "5");
        EXPECT_FALSE(hidden(view->date));
        EXPECT_FALSE(hidden(view->calendar));
        const DateTime sunday = DateTime{{2026, 12, 27, UTZ_SUNDAY}, {8, 30, 0}};
        clock_view_set_date_time(view, &sunday);
        EXPECT_STREQ(lv_label_get_text(view->date), "Dec, Sun");
        EXPECT_STREQ(lv_label_get_text(view->day), "27");
        // The stored date stays as it is; hiding changes the flags of the sheet and the date line.
        clock_view_set_show_date(view, false);
        EXPECT_TRUE(hidden(view->date));
        EXPECT_TRUE(hidden(view->calendar));
        clock_view_free(view);
    });
}

// Compares the drawn front display with stored pictures. The first case shows 12:05 AM with the
// date and no seconds; the second shows 09:05:07 without the date, its colons dimmed because 7 is
// odd.
TEST_F(ClockViewTest, FacesAsDrawn) {
    struct Case {
        const char* golden;
        TimeSettingTimeFormat format;
        bool date;
        bool seconds;
        DateTime time;
    };
    const Case cases[] = {
        {"clock_view_12h_date", TimeSettingTimeFormat12h, true, false, at(0, 5, 0)},
        {"clock_view_24h_seconds_odd", TimeSettingTimeFormat24h, false, true, at(9, 5, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        // Sets up the displays anew for each case, so nothing of the previous face can be in the
        // picture.
        with_displays([&](const Displays& d) {
            ClockView* view = clock_view_alloc(d.front_root);
            widget_set_align(clock_view_get_base(view), AlignCenter);
            clock_view_set_time_format(view, c.format);
            clock_view_set_show_date(view, c.date);
            clock_view_set_show_seconds(view, c.seconds);
            clock_view_set_date_time(view, &c.time);
            // An empty string stands for a match; any other text is printed with the failure.
            EXPECT_EQ(gui_module_test::golden(d.front, c.golden), "");
            clock_view_free(view);
        });
    }
}

// Counts the references to two of the view's fonts: one each while the view exists and none after
// it is freed. A load without its matching unload in the destructor would leave a count above 0.
TEST_F(ClockViewTest, FontsAreHeldWhileTheViewLives) {
    const std::string bold = gui_module_test::font_path("kuvo_bold_7");
    const std::string day = gui_module_test::font_path("kuvo_superscript_7");
    with_displays([&](const Displays& d) {
        ClockView* view = clock_view_alloc(d.front_root);
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), 1u);
        EXPECT_EQ(gui_module_test::font_references(day.c_str()), 1u);
        clock_view_free(view);
        EXPECT_EQ(gui_module_test::font_references(bold.c_str()), 0u);
        EXPECT_EQ(gui_module_test::font_references(day.c_str()), 0u);
    });
}

} // namespace
