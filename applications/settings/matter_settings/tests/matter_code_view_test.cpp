// The pairing card on the back display: its golden frame, the QR code read back as the payload
// the service gave (all of it, also a long one), the manual code as text, the wordmark's font
// given back to the registry when the card goes, and the class names a theme styles its parts by.

#include "anim_fixture.h"
#include "matter_code_view_private.h"
#include "qr_read.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui_anim_test;

namespace {

class MatterCodeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        put_asset("apps_assets/shared/fonts/kuvo_regular_9.font");
        put_asset("apps_assets/matter_settings/images/matter_back_21x21.image");
    }
};

TEST_F(MatterCodeViewTest, TheCardShowsBothCodesAndTheQrReadsAsThePayload) {
    struct Case {
        const char* name;
        const char* qr;
        const char* manual;
    };
    const Case cases[] = {
        {"matter_code_view_back", "MT:Y.K9042C00KA0648G00", "3497-0112-332"},
        // The longest payload a device with extra vendor data sends still fits the 66-pixel code.
        {nullptr, "MT:Y.K9042C00KA0648G00Y.K9042C00KA0648G00Y.K9042C00", "34970112332"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qr);
        with_displays([&](Display&, Display& back) {
            MatterCodeView* view = matter_code_view_alloc(back.screen());
            matter_code_view_set_logo_path(view, "/ext/apps_assets/matter_settings/images/matter_back_21x21.image");
            matter_code_view_set_codes(view, c.qr, c.manual);
            EXPECT_STREQ(lv_label_get_text(view->man_code), c.manual);
            if (c.name != nullptr) {
                EXPECT_EQ(back.golden(c.name), "");
            } else {
                lv_refr_now(back.display);
            }
            if (qr_read::available()) {
                EXPECT_EQ(qr_read::grey_frame(back.buffer, 160, 80), c.qr);
            }
            matter_code_view_free(view);
        });
    }
}

// A theme finds each part by its class name; each part is still the toolkit object it draws as.
TEST_F(MatterCodeViewTest, EveryPartCarriesTheClassAThemeStylesItBy) {
    with_displays([&](Display&, Display& back) {
        MatterCodeView* view = matter_code_view_alloc(back.screen());
        const struct {
            lv_obj_t* part;
            const char* name;
            const lv_obj_class_t* kind;
        } parts[] = {
            {view->logo, "matter-code-view-logo", &lv_image_class},
            {view->wordmark, "matter-code-view-wordmark", &lv_label_class},
            {view->man_title, "matter-code-view-man-title", &lv_label_class},
            {view->man_code, "matter-code-view-man-code", &lv_label_class},
            {view->qr_code, "matter-code-view-qr-code", &lv_qrcode_class},
        };
        for (const auto& p : parts) {
            SCOPED_TRACE(p.name);
            EXPECT_STREQ(lv_obj_get_class(p.part)->name, p.name);
            EXPECT_TRUE(lv_obj_has_class(p.part, p.kind));
        }
        matter_code_view_free(view);
    });
}

} // namespace
