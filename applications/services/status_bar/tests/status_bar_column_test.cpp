// The status bar's column on a back display with its theme and the card's images: the frames the
// news gives, where the gauge stays, the state mappings, and misuse.

#include "status_bar_private.h"

#include "golden.h"
#include "lvgl_addons.h"
#include "lvgl_runtime.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Builds the status bar's column on a 160 by 80 greyscale display and checks what it shows. SetUp
// puts the fonts and images into the test storage; with_column then makes a display, its theme and
// the column for one test body and takes them down again. The bodies feed news through
// status_bar_show and the indicators' setters, then compare rendered frames, widget visibility or
// coordinates. The mapping test needs no display, and the death test passes values the setters
// must refuse.
constexpr const char* kAssets[] = {
    "apps_assets/shared/fonts/kuvo_regular_5.font",  "apps_assets/shared/fonts/kuvo_regular_7.font",
    "apps_assets/shared/fonts/kuvo_regular_9.font",  "apps_assets/shared/fonts/kuvo_regular_14.font",
    "apps_assets/shared/fonts/kuvo_bold_10.font",
};
// Base names that SetUp completes with folder and extension: "usb_8x12" becomes
// apps_assets/status_bar/images/usb_8x12.image.
constexpr const char* kImages[] = {
    "ble_8x8",       "ble_connecting_8x8", "ble_disconnected_8x8", "wifi_8x8",         "wifi_connecting_8x8",
    "wifi_disconnected_8x8", "sound_on_8x8", "sound_off_8x8", "usb_8x12", "battery_8x18",
    "battery_charging_4x7", "battery_error_2x9",
};

// A battery that has been read. The non-zero voltage is what sets battery(0) apart from
// PowerInfo{}, so the golden cases can tell an empty battery from one not read yet.
PowerInfo battery(uint8_t charge, bool charging = false, bool full = false) {
    PowerInfo info{};
    info.voltage_battery = 3800.0f;
    info.charge = charge;
    info.is_charging = charging;
    info.is_full_charged = full;
    return info;
}

class StatusBarColumnTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        for (const char* path : kAssets) {
            // The path under "ext/" mirrors the card's "/ext/" tree that the indicators load their
            // images from.
            write_host(std::string("ext/") + path, lvgl_test::asset(path));
        }
        for (const char* image : kImages) {
            const std::string path = std::string("apps_assets/status_bar/images/") + image + ".image";
            write_host("ext/" + path, lvgl_test::asset(path));
        }
        lvgl_test::attach(storage);
    }

    // Runs `body` with the column built on a fresh back display, under the toolkit's lock; `before`
    // puts something on the root first.
    static void with_column(const PowerInfo& info, bool usb, float volume,
                            const std::function<void(lv_display_t*, StatusBar*)>& body,
                            const std::function<void(lv_obj_t*)>& before = nullptr) {
        // The body runs inside the toolkit's lock from creating the display to deleting it, so it
        // may call LVGL and the indicators without locking again.
        lvgl_test::run([&] {
            lv_lock();
            lv_display_t* display = lv_display_create(160, 80);
            lv_display_set_color_format(display, LV_COLOR_FORMAT_L8);
            // L8 takes one byte per pixel, so 160 * 80 = 12800 bytes hold the whole screen, as
            // direct mode requires. Being static, the buffer is shared by successive calls, so a
            // body must render before it reads pixels.
            static uint8_t frame[160 * 80];
            lv_display_set_buffers(display, frame, nullptr, sizeof(frame), LV_DISPLAY_RENDER_MODE_DIRECT);
            // LVGL styles an object from its display's theme when the object is created, so the
            // theme has to be set before `before` or the column adds anything.
            lv_display_set_theme(display, lv_theme_back_alloc(display));
            if (before) {
                // Objects made here become older siblings of the column. LVGL draws younger
                // siblings on top by default, which is the order the window test challenges.
                before(lv_display_get_screen_active(display));
            }
            // A zeroed record without loop, queue or service handles is enough here, because the
            // column gets its power, USB and volume values as arguments.
            StatusBar status_bar{};
            status_bar_column_alloc(&status_bar, reinterpret_cast<Widget*>(lv_display_get_screen_active(display)),
                                    &info, usb, volume);
            body(display, &status_bar);
            // The column goes before the display: deleting the display deletes its screens, and
            // the column's parent is one of them.
            widget_free(status_bar.column);
            lv_display_delete(display);
            lv_unlock();
        });
    }

    static lv_area_t gauge_area(StatusBar* status_bar) {
        lv_obj_t* gauge = &battery_status_indicator_get_base(status_bar->battery)->base;
        // LVGL puts layout off until the next refresh, so without this call the coordinates could
        // predate the latest change.
        lv_obj_update_layout(gauge);
        lv_area_t area;
        lv_obj_get_coords(gauge, &area);
        return area;
    }
};

TEST_F(StatusBarColumnTest, NewsShowsAsTheFramesSay) {
    // One frame to compare: the values the column is built with, then optional news. A null `news`
    // checks the first state as built.
    struct Case {
        const char* golden;
        PowerInfo start;
        bool usb;
        float volume;
        std::function<void(StatusBar*)> news;
    };
    const Case cases[] = {
        // Full per the charger wins over a filtered charge that has not caught up.
        {"status_bar_full_battery", battery(87, false, true), false, 0.5f, nullptr},
        {"status_bar_sound_off_usb", battery(42), true, 0.0f, nullptr},
        // At 10 % the gauge's fill would be a pixel: LVGL leaves such a bar indicator out.
        {"status_bar_low_battery", battery(10), false, 1.0f, nullptr},
        {"status_bar_wifi_charging", battery(15), false, 1.0f,
         [](StatusBar* s) {
             const PowerInfo charging = battery(16, true);
             // The bits add up to 1 + 2 = 3, without StatusBarBitVolume, so the volume of 0 passed
             // here is not news and the loudspeaker keeps the 1.0 it was built with.
             status_bar_show(s, StatusBarBitCharging | StatusBarBitCharge, &charging, false, 0.0f);
             // Goes through the service's own mapping, while the Bluetooth LE state below is set
             // directly.
             wifi_status_indicator_set_state(s->wifi_indicator, status_bar_wifi_indicator_state(WifiStateConnected));
             ble_status_indicator_set_state(s->ble, BleStatusIndicatorStateConnectable);
         }},
        // Before the power service has read the battery its charge is not known, not 0 %; an
        // empty battery, once read, shows its 0.
        {"status_bar_battery_unread", PowerInfo{}, false, 1.0f, nullptr},
        {"status_bar_battery_empty", PowerInfo{}, false, 1.0f,
         [](StatusBar* s) {
             const PowerInfo empty = battery(0);
             status_bar_show(s, StatusBarBitCharge, &empty, false, 0.0f);
         }},
        {"status_bar_battery_error", battery(60), false, 1.0f,
         [](StatusBar* s) { battery_status_indicator_set_error(s->battery, true); }},
    };
    for (const Case& c : cases) {
        // Each case gets its own display and column, so news from one case cannot leak into the
        // next frame.
        with_column(c.start, c.usb, c.volume, [&](lv_display_t* display, StatusBar* status_bar) {
            if (c.news) {
                c.news(status_bar);
            }
            // Renders at once instead of waiting for LVGL's refresh timer, so the frame holds the
            // news just shown.
            lv_refr_now(display);
            EXPECT_EQ(lv_test_golden(display, c.golden), "") << c.golden;
        });
    }
}

TEST_F(StatusBarColumnTest, UsbComesAndGoesWithoutMovingTheGauge) {
    with_column(battery(50), false, 1.0f, [](lv_display_t* display, StatusBar* status_bar) {
        const lv_area_t before = gauge_area(status_bar);
        // Coordinates are inclusive: the last row is 79, and one pixel of padding leaves the
        // gauge's bottom edge at 78.
        EXPECT_EQ(before.y2, 80 - 1 - 1) << "the gauge sits on the column's bottom padding";
        EXPECT_FALSE(widget_is_visible(usb_status_indicator_get_base(status_bar->usb)));
        // With only the USB bit set there is no battery news, so the info pointer may be null.
        status_bar_show(status_bar, StatusBarBitUsb, nullptr, true, 0.0f);
        EXPECT_TRUE(widget_is_visible(usb_status_indicator_get_base(status_bar->usb)));
        const lv_area_t after = gauge_area(status_bar);
        // Comparing both edges catches a change of height as well as a shift.
        EXPECT_EQ(before.y1, after.y1);
        EXPECT_EQ(before.y2, after.y2);
        (void)display;
    });
}

TEST_F(StatusBarColumnTest, AWindowMadeBeforeTheColumnStillCoversIt) {
    // USB is connected so that the column has this indicator to show too, besides gauge and
    // loudspeaker, if it wrongly lies above the window.
    with_column(
        battery(50), true, 1.0f,
        [](lv_display_t* display, StatusBar*) {
            lv_refr_now(display);
            const uint8_t* frame = lv_display_get_buf_active(display)->data;
            int lit = 0;
            for (int y = 0; y < 80; y++) {
                // Scans the rightmost 12 pixels, x from 148 to 159, over the full height. Black is
                // 0 in L8, so a single non-zero byte means something was drawn over the window.
                for (int x = 160 - 12; x < 160; x++) {
                    lit += frame[y * 160 + x] != 0;
                }
            }
            EXPECT_EQ(lit, 0) << "the column shows through the window";
        },
        [](lv_obj_t* root) {
            lv_obj_t* window = lv_obj_create(root);
            lv_obj_set_size(window, 160, 80);
            lv_obj_set_style_bg_color(window, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(window, LV_OPA_COVER, 0);
            // A border from the theme could light pixels at the window's edge and be counted as
            // the column.
            lv_obj_set_style_border_width(window, 0, 0);
        });
}

TEST_F(StatusBarColumnTest, ServiceStatesMapToIndicatorStates) {
    // Disconnecting and reconnecting have no image of their own and share the connecting one.
    const struct {
        WifiState state;
        WifiStatusIndicatorState shown;
    } wifi[] = {
        {WifiStateUnknown, WifiStatusIndicatorStateUnknown},
        {WifiStateDisconnected, WifiStatusIndicatorStateDisconnected},
        {WifiStateConnected, WifiStatusIndicatorStateConnected},
        {WifiStateConnecting, WifiStatusIndicatorStateConnecting},
        {WifiStateDisconnecting, WifiStatusIndicatorStateConnecting},
        {WifiStateReconnecting, WifiStatusIndicatorStateConnecting},
    };
    for (const auto& c : wifi) {
        EXPECT_EQ(status_bar_wifi_indicator_state(c.state), c.shown) << int(c.state);
    }
    // The states before advertising hide the indicator, whereas an error shows it as disconnected.
    const struct {
        BleServiceStatus status;
        BleStatusIndicatorState shown;
    } ble[] = {
        {BleServiceStatusReset, BleStatusIndicatorStateUnknown},
        {BleServiceStatusInitialization, BleStatusIndicatorStateUnknown},
        {BleServiceStatusReady, BleStatusIndicatorStateUnknown},
        {BleServiceStatusAdvertising, BleStatusIndicatorStateConnectable},
        {BleServiceStatusConnectable, BleStatusIndicatorStateConnectable},
        {BleServiceStatusConnected, BleStatusIndicatorStateConnected},
        {BleServiceStatusError, BleStatusIndicatorStateDisconnected},
    };
    for (const auto& c : ble) {
        EXPECT_EQ(status_bar_ble_indicator_state(c.status), c.shown) << int(c.status);
    }
    // The charger's full flag overrides the measured charge: 73 with the flag gives 100, without
    // it 73.
    const struct {
        PowerInfo info;
        uint8_t shown;
    } charge[] = {{battery(0), 0}, {battery(73), 73}, {battery(73, false, true), 100}, {battery(100), 100}};
    for (const auto& c : charge) {
        EXPECT_EQ(status_bar_shown_charge(&c.info), c.shown) << int(c.info.charge);
    }
}

// Checks that the setters compare against the state they last stored, not against the widget's
// visibility.
TEST_F(StatusBarColumnTest, HiddenStatesHideAndRepeatsChangeNothing) {
    with_column(battery(50), false, 1.0f, [](lv_display_t*, StatusBar* status_bar) {
        Widget* ble = ble_status_indicator_get_base(status_bar->ble);
        Widget* wifi = wifi_status_indicator_get_base(status_bar->wifi_indicator);
        // Nothing has set a state yet, so both indicators are still in Unknown.
        EXPECT_FALSE(widget_is_visible(ble));
        EXPECT_FALSE(widget_is_visible(wifi));
        wifi_status_indicator_set_state(status_bar->wifi_indicator, WifiStatusIndicatorStateConnecting);
        ble_status_indicator_set_state(status_bar->ble, BleStatusIndicatorStateConnected);
        EXPECT_TRUE(widget_is_visible(wifi));
        EXPECT_TRUE(widget_is_visible(ble));
        // Someone else hiding the widget is not undone by the state it already shows.
        widget_set_visible(wifi, false);
        wifi_status_indicator_set_state(status_bar->wifi_indicator, WifiStatusIndicatorStateConnecting);
        EXPECT_FALSE(widget_is_visible(wifi));
        // Unknown differs from the stored Connecting, so this call is not dropped as a repeat, and
        // the widget stays hidden.
        wifi_status_indicator_set_state(status_bar->wifi_indicator, WifiStatusIndicatorStateUnknown);
        ble_status_indicator_set_state(status_bar->ble, BleStatusIndicatorStateUnknown);
        EXPECT_FALSE(widget_is_visible(wifi));
        EXPECT_FALSE(widget_is_visible(ble));
    });
}

using StatusBarColumnDeathTest = StatusBarColumnTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, hence the alias for the
// same fixture.
TEST_F(StatusBarColumnDeathTest, OutOfRangeStopsTheSystem) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bad values are one past the last Wi-Fi state (4), a Bluetooth LE state well beyond its
    // range, a charge one above 100, and a null handle.
    const std::function<void(StatusBar*)> misuse[] = {
        [](StatusBar* s) { wifi_status_indicator_set_state(s->wifi_indicator, WifiStatusIndicatorStateMax); },
        [](StatusBar* s) { ble_status_indicator_set_state(s->ble, static_cast<BleStatusIndicatorState>(7)); },
        [](StatusBar* s) { battery_status_indicator_set_charge(s->battery, 101); },
        [](StatusBar*) { usb_status_indicator_set_connected(nullptr, true); },
    };
    for (const auto& call : misuse) {
        // The column is built inside the statement, so it lives in the child process, and the lock
        // held when the child dies does not affect the parent.
        EXPECT_DEATH(with_column(battery(50), false, 1.0f, [&](lv_display_t*, StatusBar* s) { call(s); }), "");
    }
}

} // namespace
