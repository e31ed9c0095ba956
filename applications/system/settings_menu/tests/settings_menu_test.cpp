// The settings menu over fixture rows of the settings table, on the GUI service with a recorder in
// place of the desktop: the title card and its keys, the list (hidden rows left out, the start
// argument's entry selected), choosing an entry, Back between the scenes, and the signals.

#include "settings_menu.h"

#include "app_gui_harness.h"
#include "runtime_fixture.h"

#include <anim_player.h>
#include <anim_title_card_private.h>
#include <desktop.h>
#include <menu.h>
#include <settings_app_descriptor.h>

#include <core/check.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using runtime_test::wait_until;

namespace {

// Only the address matters: it stands in for the desktop record, and the recorder below checks
// that the menu hands the same address back.
int g_desktop;
// Guards g_requests, since the recorder and the test body can run on different threads.
std::mutex g_mutex;
std::vector<std::string> g_requests;

// Fills in what a settings row reports about itself. Both displays get the same title and icon;
// with `shown` false the row asks to be left out of the list.
void describe(void* arg, const char* title, const char* extra, bool shown) {
    auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
    vexo_check(descriptor != nullptr);
    vexo_string_set_str(descriptor->front_title, title);
    vexo_string_set_str(descriptor->back_title, title);
    vexo_string_set_str(descriptor->menu_extra, extra);
    vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/settings/images/settings_back_7x7.image");
    vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/settings/images/settings_back_7x7.image");
    descriptor->display_in_menu = shown;
}

} // namespace

extern "C" {

// Takes the place of the desktop's own function and notes each request as one string, name then
// arguments. Null arguments become "(none)", so they can't be confused with an empty string.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop == reinterpret_cast<Desktop*>(&g_desktop));
    std::lock_guard guard(g_mutex);
    g_requests.push_back(std::string(name) + " " + (args != nullptr ? args : "(none)"));
    return true;
}

// The fixture rows are only ever asked for their descriptors.
int32_t fixture_ble_entry(void* arg) {
    describe(arg, "Bluetooth", "", true);
    return 0;
}

int32_t fixture_wifi_entry(void* arg) {
    describe(arg, "Wi-Fi", "Home", true);
    return 0;
}

int32_t fixture_hidden_entry(void* arg) {
    describe(arg, "Hidden", "", false);
    return 0;
}

int32_t fixture_about_entry(void* arg) {
    describe(arg, "About", "", true);
    return 0;
}

} // extern "C"

namespace {

namespace h = app_gui_harness;

const char* const kIcon = "/ext/apps_assets/settings/animations/settings_front_13x13.anim";
// Display ticks of the icon's sections: "enter" 0..7, "steady" 8..19, "exit" 20..27.
constexpr size_t kExitFirstTick = 20;

// The defaults describe a display without a menu: UINT32_MAX can't pass for a real row, whereas 0
// would look like the first one.
struct ListView {
    bool shown = false;
    std::vector<std::string> front_labels;
    uint32_t front_selected = UINT32_MAX;
    uint32_t back_selected = UINT32_MAX;
    bool nav_bar_visible = false;
};

// Takes the first label of each menu child as its title; later labels are ignored, so the "Home"
// extra of the Wi-Fi row doesn't show up. A child without a label yields an empty string, which
// keeps positions in the result equal to child indices.
std::vector<std::string> item_labels(lv_obj_t* menu) {
    std::vector<std::string> labels;
    for (uint32_t i = 0; i < lv_obj_get_child_count(menu); ++i) {
        lv_obj_t* item = lv_obj_get_child(menu, static_cast<int32_t>(i));
        lv_obj_t* first_label = nullptr;
        for (uint32_t j = 0; j < lv_obj_get_child_count(item) && first_label == nullptr; ++j) {
            lv_obj_t* child = lv_obj_get_child(item, static_cast<int32_t>(j));
            if (lv_obj_has_class(child, &lv_label_class)) {
                first_label = child;
            }
        }
        labels.emplace_back(first_label != nullptr ? lv_label_get_text(first_label) : "");
    }
    return labels;
}

// Takes a snapshot through two separate inspections, front first. `shown` depends on the front
// menu alone; the back display contributes its selection and the navigation bar.
ListView list_view() {
    ListView view;
    h::inspect_main(GuiDisplayIdFront, [&](lv_obj_t* root) {
        lv_obj_t* menu = h::find_class(root, "widget-menu");
        if (menu != nullptr) {
            view.shown = true;
            view.front_labels = item_labels(menu);
            view.front_selected = menu_get_selected_item_index(reinterpret_cast<Menu*>(menu));
        }
    });
    h::inspect_main(GuiDisplayIdBack, [&](lv_obj_t* root) {
        lv_obj_t* menu = h::find_class(root, "widget-menu");
        if (menu != nullptr) {
            view.back_selected = menu_get_selected_item_index(reinterpret_cast<Menu*>(menu));
        }
        lv_obj_t* bar = h::find_class(root, "widget-nav-bar");
        // A missing bar and a bar that exists but carries the hidden flag both count as not
        // visible.
        view.nav_bar_visible = bar != nullptr && !lv_obj_has_flag(bar, LV_OBJ_FLAG_HIDDEN);
    });
    return view;
}

// Needs the card on both displays, so a wait on this function goes on while only one of them has
// been built.
bool title_card_shown() {
    bool front = false;
    bool back = false;
    h::inspect_main(GuiDisplayIdFront, [&](lv_obj_t* root) { front = h::find_class(root, "widget-anim-title-card"); });
    h::inspect_main(GuiDisplayIdBack, [&](lv_obj_t* root) { back = h::find_class(root, "widget-title-card"); });
    return front && back;
}

// Atomic because the frame callback writes it while the test thread polls it.
std::atomic<size_t> g_icon_last_tick{0};

void on_icon_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)player;
    (void)context;
    g_icon_last_tick = info->index;
}

class SettingsMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        h::start({kIcon, "/ext/apps_assets/settings/images/settings_back_18x18.image",
                  "/ext/apps_assets/settings/images/settings_back_7x7.image",
                  "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"});
        // The record is not removed after the suite, so a repeated run in the same process finds
        // it and must not create it again.
        if (!vexo_record_exists(RECORD_DESKTOP)) {
            vexo_record_create(RECORD_DESKTOP, &g_desktop);
        }
    }

    // A test that stopped the menu itself has already cleared thread_. Otherwise the checks in
    // stop() run here, also after a failed ASSERT has left the test body early.
    void TearDown() override {
        if (thread_ != nullptr) {
            stop();
        }
    }

    void start(const char* args) {
        {
            // Emptied before the thread exists, so a request left from an earlier run can't
            // satisfy the next test. The inner scope drops the lock before the menu starts.
            std::lock_guard guard(g_mutex);
            g_requests.clear();
        }
        // The member keeps the text alive while the menu's thread may read it. A null argument is
        // passed on as null, not as an empty string, because that is how the title card start is
        // requested.
        args_ = args != nullptr ? args : "";
        thread_ = h::start_app("Settings menu", "settings_menu", reinterpret_cast<VexoThreadCallback>(settings_app),
                               args != nullptr ? args_.data() : nullptr);
    }

    void stop() {
        // The order matters: signal, wait for the end, join, read the return code, and only then
        // free the thread. Clearing thread_ keeps TearDown from doing it all a second time.
        EXPECT_TRUE(vexo_thread_signal(thread_, VexoSignalExit, nullptr));
        EXPECT_TRUE(h::wait_stopped(thread_));
        vexo_thread_join(thread_);
        EXPECT_EQ(vexo_thread_get_return_code(thread_), 0);
        vexo_thread_free(thread_);
        thread_ = nullptr;
        EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty()) << "the menu left something behind";
        EXPECT_TRUE(h::main_classes(GuiDisplayIdBack).empty());
        // offer() returns true when nobody took the key, so true here means that the menu no
        // longer listens.
        EXPECT_TRUE(h::offer(InputKeyBack, InputTypeShort)) << "its key callback is gone";
    }

    // Returns a copy made under the lock, so callers can compare it while the recorder goes on.
    static std::vector<std::string> requests() {
        std::lock_guard guard(g_mutex);
        return g_requests;
    }

    // Null while no menu is running; stop() frees the thread that start() stored.
    VexoThread* thread_ = nullptr;
    std::string args_;
};

TEST_F(SettingsMenuTest, TheStartArgumentOpensTheListOnItsEntry) {
    const std::vector<std::string> shown = {"Bluetooth", "Wi-Fi", "About"};
    struct Case {
        const char* args;
        uint32_t selected;
    };
    // Indices count visible rows only: "about" is 2 after Bluetooth (0) and Wi-Fi (1), with the
    // hidden row not counted. A hidden or unknown entry falls back to row 0.
    const Case cases[] = {
        {"wifi_settings", 1},
        {"about", 2},
        {"ble_settings", 0},
        {"hidden_settings", 0},
        {"no_such_settings", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        start(c.args);
        ASSERT_TRUE(wait_until([] { return list_view().shown; }));
        const ListView view = list_view();
        EXPECT_EQ(view.front_labels, shown) << "the row that hides itself is left out";
        EXPECT_EQ(view.front_selected, c.selected);
        EXPECT_EQ(view.back_selected, c.selected);
        EXPECT_TRUE(view.nav_bar_visible);
        stop();
    }
}

TEST_F(SettingsMenuTest, TitleCardThenListThenBackAndChoosingAsksTheDesktop) {
    start(nullptr);
    ASSERT_TRUE(wait_until(title_card_shown));
    EXPECT_FALSE(list_view().nav_bar_visible);
    EXPECT_FALSE(h::offer(InputKeyBack, InputTypeShort)) << "Back on the title card is taken and does nothing";
    EXPECT_TRUE(h::offer(InputKeyUp, InputTypeShort)) << "the title card leaves other keys alone";
    EXPECT_TRUE(title_card_shown());

    EXPECT_FALSE(h::offer(InputKeyOk, InputTypeShort));
    ASSERT_TRUE(wait_until([] { return list_view().shown; }));
    EXPECT_EQ(list_view().front_selected, 0u);
    EXPECT_TRUE(list_view().nav_bar_visible);

    EXPECT_FALSE(h::offer(InputKeyBack, InputTypeShort));
    ASSERT_TRUE(wait_until(title_card_shown)) << "Back on the list returns to the title card";
    EXPECT_FALSE(list_view().shown);

    EXPECT_FALSE(h::offer(InputKeyStart, InputTypeShort));
    ASSERT_TRUE(wait_until([] { return list_view().shown; }));
    // From row 0 the two presses are expected to end on row 2, so Up steps the index forward (0,
    // 1, 2); stepping backwards with a wrap would end on 1. The selection is read without waiting,
    // so the key must have been handled by the time offer() returns.
    EXPECT_FALSE(h::offer(InputKeyUp, InputTypeShort));
    EXPECT_FALSE(h::offer(InputKeyUp, InputTypeShort));
    EXPECT_EQ(list_view().front_selected, 2u);
    EXPECT_EQ(list_view().back_selected, 2u) << "both displays follow the keys";
    // Moving the selection alone must not ask the desktop for anything.
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(h::offer(InputKeyOk, InputTypeShort));
    ASSERT_TRUE(wait_until([] { return !requests().empty(); }));
    // Exactly one request, with null arguments. The recorder doesn't end the menu as a switch of
    // application would, so the menu runs on until TearDown.
    EXPECT_EQ(requests(), std::vector<std::string>{"About (none)"});
}

TEST_F(SettingsMenuTest, AboutToExitPlaysTheIconsLeavingSection) {
    start(nullptr);
    ASSERT_TRUE(wait_until(title_card_shown));
    // Reset before the callback is attached, so a tick from an earlier run can't meet the
    // condition below.
    g_icon_last_tick = 0;
    h::inspect_main(GuiDisplayIdFront, [](lv_obj_t* root) {
        auto* card = reinterpret_cast<AnimTitleCard*>(h::find_class(root, "widget-anim-title-card"));
        anim_player_set_frame_callback(card->icon_anim, on_icon_frame, nullptr);
    });
    EXPECT_TRUE(vexo_thread_signal(thread_, VexoSignalAboutToExit, nullptr));
    // "enter" and "steady" end at tick 19, so reaching 20 or more proves that the "exit" section
    // is playing.
    EXPECT_TRUE(wait_until([] { return g_icon_last_tick >= kExitFirstTick; }));
    // A signal the menu doesn't know is reported as unhandled and leaves the scene as it is.
    EXPECT_FALSE(vexo_thread_signal(thread_, VexoSignalCustom, nullptr));
    EXPECT_TRUE(title_card_shown()) << "only the exit signal ends the menu";
}

} // namespace
