// About: the General and Firmware texts from given values (the co-processor's addresses there or
// not, a name with the colour mark's character, an uptime past 32 bits of milliseconds), and the
// application over stand-ins of the device name and the co-processor's information: its menu,
// pages, the navigation bar and Back.

#include "about.h"
#include "about_private.h"

#include "golden.h"
#include "settings_apps_testing.h"

#include <device_name.h>
#include <sl_info.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// Checks the two text builders directly, then runs the whole application by key presses and reads
// what the displays show. The functions below stand in for the device name and the co-processor's
// information, and answer from the variables here. The application runs alongside the test, so
// expectations on a new screen first wait for a text that identifies it. The variables are shared
// by the tests, so a test that changes one has to restore it.
std::mutex g_mutex;
// The "#" is there to be doubled: the label's text has to read "Desk ##1".
std::string g_name = "Desk #1";
// Atomic because the test sets it while the application may ask for the address from another
// thread.
std::atomic<bool> g_ble_known{false};
int g_device_name;
int g_sl_info;

// Twelve bytes, enough to pass the line break after the ninth: "001122334455667788", then
// "99aabb".
const uint8_t kUid[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
const uint8_t kUsbMac[6] = {0x02, 0x80, 0xe1, 0x00, 0x0a, 0xff};

} // namespace

extern "C" {

void device_name_get(DeviceName* instance, VexoString* name) {
    (void)instance;
    std::lock_guard guard(g_mutex);
    vexo_string_set_str(name, g_name.c_str());
}

// Wi-Fi is known from the start and BLE only once g_ble_known is set, so both forms of the General
// page can be produced. The values are literals and stay valid after the call.
SlInfoStatus sl_info_get_value(SlInfo* instance, const char* key, const char** value) {
    (void)instance;
    if (std::strcmp(key, "sl_wifi_mac") == 0) {
        *value = "80:c9:55:00:00:01";
        return SlInfoStatusOk;
    }
    if (std::strcmp(key, "sl_ble_mac") == 0 && g_ble_known) {
        *value = "80:c9:55:00:00:02";
        return SlInfoStatusOk;
    }
    return SlInfoStatusNotFound;
}

} // extern "C"

namespace {

TEST(AboutTexts, GeneralListsWhatIsKnownAndShowsTheNamesOwnMarks) {
    // The four numbers are version, target, body and connect, shown as "3.F1B2C4". The empty
    // addresses must drop their captions too, so the USB address follows the hardware version
    // directly.
    AboutGeneralInfo info{"Desk #1", kUid, sizeof(kUid), 3, 1, 2, 4, "", "", kUsbMac};
    const std::string common_tail = "#888888 Mac address [USB]:#\n02:80:e1:00:0a:ff\n"
                                    "#888888 Front display:#\n72x16 (LED)\n"
                                    "#888888 Back display:#\n160x80 (OLED)\n";
    const std::string head = "#888888 Name:# Desk ##1\n"
                             "#888888 Serial number:#\n001122334455667788\n99aabb\n"
                             "#888888 Hardware version:#\n3.F1B2C4\n";
    EXPECT_EQ(about_general_text(info), head + common_tail) << "no co-processor answer: no Wi-Fi and BLE lines";
    info.wifi_mac = "80:c9:55:00:00:01";
    info.ble_mac = "80:c9:55:00:00:02";
    EXPECT_EQ(about_general_text(info), head +
                                            "#888888 Mac address [Wi-Fi]:#\n80:c9:55:00:00:01\n"
                                            "#888888 Mac address [BLE]:#\n80:c9:55:00:00:02\n" +
                                            common_tail);
    info.name = "##";
    // 22 characters cover the 15 of the caption and its space, the four marks, the line break and
    // the start of the next line, which shows that the caption's closing mark is not doubled.
    EXPECT_EQ(about_general_text(info).substr(0, 22), "#888888 Name:# ####\n#8");
}

TEST(AboutTexts, FirmwareUptimeCountsDaysPastTheThirtyTwoBitTick) {
    struct Case {
        uint64_t uptime_ms;
        const char* shown;
    };
    // 4294967296 ms is one past the largest 32-bit count: 71582 whole minutes, which are 49 days,
    // 17 hours and 2 minutes. The second case is 1501 minutes and 59.999 seconds, and the seconds
    // must be cut off, not rounded up.
    for (const Case& c : {Case{0, "0d 00h 00m"}, Case{(24ull * 60 + 61) * 60000 + 59999, "1d 01h 01m"},
                          Case{4294967296ull, "49d 17h 02m"}, Case{50ull * 86400000, "50d 00h 00m"},
                          Case{400ull * 86400000 + 23 * 3600000ull, "400d 23h 00m"}}) {
        const AboutFirmwareInfo info{"1.4.0", "main", "abc1234", "16-12-2026", c.uptime_ms};
        const std::string text = about_firmware_text(info);
        EXPECT_EQ(text, std::string("#888888 Version:# 1.4.0\n#888888 Branch:#\nmain\n#888888 Commit hash:#\nabc1234\n"
                                    "#888888 API version:# 19.0.0\n#888888 Build date:#\n16-12-2026\n"
                                    "#888888 Uptime:# ") +
                            c.shown + "\n");
    }
}

class AboutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        t::start({"/ext/apps_assets/about/images/about_ce_back_24x24.image",
                  "/ext/apps_assets/settings/images/info_front_7x7.image"});
        // The suite's setup can run more than once in a process, for instance with repeated tests,
        // and the records remain from the first time. Both are created together, so one check is
        // enough.
        if (!vexo_record_exists(RECORD_DEVICE_NAME)) {
            vexo_record_create(RECORD_DEVICE_NAME, &g_device_name);
            vexo_record_create(RECORD_SL_INFO, &g_sl_info);
        }
    }

    // Requests left by an earlier test would spoil the checks for an empty list and for exactly
    // one request.
    void SetUp() override { t::clear_desktop_requests(); }
};

TEST_F(AboutTest, PagesOpenFromTheMenuAndBackReturnsToTheItemLeft) {
    t::RunningApp app("about", about_entry);
    // "Compliance Info" marks the main menu throughout: on the front display the Compliance page
    // shows only its hint, and the location is written in capitals.
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "ABOUT DEVICE"));

    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Desk ##1"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "80:c9:55:00:00:01"));
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "[BLE]"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "GENERAL"));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    // The location pushed on opening must be gone after Back.
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "GENERAL"));

    // Up moves on to the next item: from General to Firmware here, and from Firmware to Compliance
    // Info further down.
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "API version:# 19.0.0"); }));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    // No Up before this Ok: a menu that had lost its selection would open General instead.
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Commit hash"); }))
        << "Firmware stayed selected";
    t::press(InputKeyBack);
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Look at back\nscreen"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "FCC ID:#"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "certificates visit:"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "COMPLIANCE INFO"));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    // Back on a page must stay inside the application. Only the next Back, on the main menu, may
    // send a request to the desktop.
    EXPECT_TRUE(t::desktop_requests().empty());
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu about"});
    ASSERT_TRUE(app.stop());
}

// The General page's address lines on both displays, each window scrolled to the first of them:
// every caption and address whole, the captions grey. The captions are the page's longest lines
// here, so a closing colour mark pushed past a line that fills its label would show as lost
// addresses.
TEST_F(AboutTest, GeneralShowsEveryAddressLineWhole) {
    // Set before the page opens, since general_enter reads the addresses once.
    g_ble_known = true;
    t::RunningApp app("about", about_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Desk ##1"); }));
    // first_line counts from 0: name 0, serial number 1 to 3, hardware 4 and 5, Wi-Fi 6 and 7, BLE
    // 8 and 9, USB 10 and 11. The front display needs a second position for the USB lines, while
    // one picture serves the back.
    struct Case {
        GuiDisplayId display;
        int32_t first_line;
        const char* golden;
    };
    // Lines: name, serial caption and two lines, hardware caption and value, then the addresses.
    for (const Case& c : {Case{GuiDisplayIdFront, 6, "about_general_wifi_ble_front"},
                          Case{GuiDisplayIdFront, 10, "about_general_usb_front"},
                          Case{GuiDisplayIdBack, 6, "about_general_addresses_back"}}) {
        std::string differs;
        app_gui_harness::inspect_main(c.display, [&](lv_obj_t* root) {
            // A failed ASSERT leaves only this lambda, not the test, but the test is already
            // marked as failed by then.
            lv_obj_t* label = app_gui_harness::find_class(root, "widget-label");
            ASSERT_NE(label, nullptr);
            lv_obj_t* window = lv_obj_get_parent(label);
            lv_obj_t* inner = lv_obj_get_child(label, 0);
            const lv_font_t* font = lv_obj_get_style_text_font(inner, LV_PART_MAIN);
            const int32_t pitch = lv_font_get_line_height(font) + lv_obj_get_style_text_line_space(inner, LV_PART_MAIN);
            // Without animation the window is at its new position at once, before the redraw
            // below.
            lv_obj_scroll_to_y(window, c.first_line * pitch, LV_ANIM_OFF);
            lv_display_t* display = lv_obj_get_display(root);
            // Marks the whole screen for drawing and draws it now, so the picture compared shows
            // the scrolled state.
            lv_obj_invalidate(lv_display_get_screen_active(display));
            lv_refr_now(display);
            differs = lv_test_golden(display, c.golden);
        });
        EXPECT_EQ(differs, "") << c.golden;
    }
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Compliance Info"); }));
    // The test of the menu expects no BLE line, so the flag must not stay set.
    g_ble_known = false;
}

} // namespace
