// The Setup pages against the real timer service: what they show and what they store in the slot.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"

#include <anim_menu.h>

#include <algorithm>

namespace kuvo_test {
namespace {

using runtime_test::wait_until;

class Setup : public KuvoAppTest {
protected:
    bool shows_text(const std::string& text) {
        const std::vector<std::string> texts = front_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    KuvoTimerPreset preset() {
        KuvoTimerPreset result{};
        call_timer([&](KuvoTimer* service) { kuvo_timer_get_preset(service, KuvoTimerProfileIdKuvo, &result); });
        return result;
    }

    void open_setup() {
        start_app(nullptr);
        ASSERT_TRUE(wait_front_shows(&anim_menu_class));
        client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 1); });
        ASSERT_TRUE(wait_until([this] { return shows_text("Smart home"); }));
    }
};

TEST_F(Setup, ShowsTheSlotsValuesAndBackReturnsToStart) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(20, 5, 3));
    open_setup();
    EXPECT_TRUE(shows_text("Interval"));
    EXPECT_TRUE(shows_text(preset().app_config.is_smart_home_enabled ? "On" : "Off"));
    press(InputKeyBack);
    EXPECT_TRUE(wait_front_shows(&anim_menu_class));
}

TEST_F(Setup, SmartHomeSwitchIsStoredInTheSlotOnLeaving) {
    open_setup();
    const bool before = preset().app_config.is_smart_home_enabled;
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 2); });
    ASSERT_TRUE(wait_until([this] { return shows_text("Trigger smart\nhome"); }));
    press(InputKeyOk);
    press(before ? InputKeyDown : InputKeyUp);
    press(InputKeyOk);
    press(InputKeyBack);
    ASSERT_TRUE(wait_until([this] { return shows_text("Smart home"); }));
    EXPECT_EQ(preset().app_config.is_smart_home_enabled, !before);
    EXPECT_TRUE(shows_text(before ? "Off" : "On"));
}

} // namespace
} // namespace kuvo_test
