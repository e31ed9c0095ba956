// The account's views on both displays (the PIN while it is awaited and once it came, the linked
// account) and the shortened address they show.

#include "account_info_view.h"
#include "account_settings.h"
#include "anim_fixture.h"
#include "link_pin_view.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui_anim_test;

namespace {

// Checks the shortening of e-mail addresses as plain text and the account's views as rendered
// frames. The view cases allocate a front and a back view on test displays, feed them the same
// data and compare the result with stored golden images, where an empty string means no
// difference. The PIN case also holds the clock, because its frames contain a moving spinner and a
// countdown.
TEST(ShortEmailTest, FirstLetterDotsAndTheDomain) {
    struct Case {
        const char* email;
        const char* shown;
    };
    const Case cases[] = {
        {"jane@example.com", "j...@example.com"},
        {"j@example.com", "j...@example.com"},
        {"@example.com", "@...@example.com"},
        {"no-at-sign.example.com", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        account_settings_get_short_email(c.email, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.email;
    }
    // Six bytes hold the five characters of "j...@" and the terminating zero, so the domain is cut
    // off completely.
    char small[6];
    account_settings_get_short_email("jane@example.com", small, sizeof small);
    EXPECT_STREQ(small, "j...@") << "cut to the room given";
}

class AccountViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        // One list serves both view cases: fonts, spinners, and the lock and account images for
        // the two displays.
        for (const char* asset : {"apps_assets/shared/fonts/kuvo_regular_5.font", "apps_assets/shared/fonts/kuvo_regular_7.font",
                                  "apps_assets/shared/fonts/kuvo_regular_9.font", "apps_assets/shared/fonts/kuvo_bold_10.font",
                                  "apps_assets/shared/animations/spinner_front_8x8.anim",
                                  "apps_assets/shared/animations/spinner_back_16x16.anim",
                                  "apps_assets/account_settings/images/lock_front_7x7.image",
                                  "apps_assets/account_settings/images/lock_back_11x11.image",
                                  "apps_assets/account_settings/images/account_front_ok_8x8.image",
                                  "apps_assets/account_settings/images/account_back_11x11.image"}) {
            put_asset(asset);
        }
    }
};

TEST_F(AccountViewsTest, ThePinReplacesTheSpinnerAndGoesAgainWhenCleared) {
    // The waiting frame is compared twice with the same golden image, so the spinner has to stand
    // at the same step both times.
    hold_clock();
    with_displays([](Display& front, Display& back) {
        LinkPinView* views[] = {link_pin_view_front_alloc(front.screen()),
                                link_pin_view_back_alloc(back.screen(), "account.korvane.example")};
        EXPECT_EQ(front.golden("link_pin_waiting_front"), "");
        EXPECT_EQ(back.golden("link_pin_waiting_back"), "");
        // A PIN already expired: the countdown stands at zero, so the frame does not depend on
        // the clock.
        for (LinkPinView* view : views) {
            // 1 is one second after the start of Unix time, long past on a device with a set
            // clock.
            link_pin_view_set_pin(view, "4821", 1);
        }
        EXPECT_EQ(front.golden("link_pin_front"), "");
        EXPECT_EQ(back.golden("link_pin_back"), "");
        for (LinkPinView* view : views) {
            link_pin_view_clear(view);
        }
        // The same golden name as before the PIN was set: a cleared view must look exactly like a
        // new one.
        EXPECT_EQ(front.golden("link_pin_waiting_front"), "") << "the old PIN must not stay readable";
        // The views are freed inside the callback, while the screens that are their parents still
        // exist.
        for (LinkPinView* view : views) {
            link_pin_view_free(view);
        }
    });
    release_clock();
}

TEST_F(AccountViewsTest, TheLinkedAccountOnBothDisplays) {
    with_displays([](Display& front, Display& back) {
        AccountInfoView* front_view = account_info_view_front_alloc(front.screen());
        AccountInfoView* back_view = account_info_view_back_alloc(back.screen());
        // The view is handed the address already shortened; the shortening itself is tested above.
        account_info_view_set_email(front_view, "j...@example.com");
        account_info_view_set_email(back_view, "j...@example.com");
        EXPECT_EQ(front.golden("account_info_front"), "");
        EXPECT_EQ(back.golden("account_info_back"), "");
        account_info_view_free(front_view);
        account_info_view_free(back_view);
    });
}

} // namespace
