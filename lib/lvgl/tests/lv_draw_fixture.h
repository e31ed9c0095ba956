#pragma once

/* A started toolkit with displays that render into frame buffers like the device's: a colour one
 * (RGB888) and the back display (160 x 80, L8), both in direct mode. */

#include "golden.h"
#include "lv_test_fixture.h"

#include <vector>

class LvDrawTest : public LvTest {
public: /* case tables build scenes through it */
    void SetUp() override {
        LvTest::SetUp();
        setup_display(disp, LV_COLOR_FORMAT_L8, back_buf);
        color = lv_display_create(64, 32);
        setup_display(color, LV_COLOR_FORMAT_RGB888, color_buf);
        color_screen = lv_display_get_screen_active(color);
        for(lv_obj_t* s : {screen, color_screen}) {
            lv_obj_set_style_bg_color(s, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(s, LV_OPA_COVER, 0);
        }
    }

    static void setup_display(lv_display_t* d, lv_color_format_t cf, std::vector<uint8_t>& buf) {
        buf.assign(lv_display_get_horizontal_resolution(d) * lv_display_get_vertical_resolution(d) *
                       lv_color_format_get_bpp(cf) / 8,
                   0xEE);
        lv_display_set_color_format(d, cf);
        lv_display_set_buffers(d, buf.data(), nullptr, buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(d, [](lv_display_t* dd, const lv_area_t*, uint8_t*) { lv_display_flush_ready(dd); });
    }

    /* The colour display's pixel as 0xRRGGBB. */
    uint32_t color_px(int32_t x, int32_t y) const {
        const uint8_t* p = &color_buf[(y * 64 + x) * 3];
        return (p[2] << 16) | (p[1] << 8) | p[0];
    }

    lv_obj_t* filled(lv_obj_t* parent, int32_t w, int32_t h, int32_t x, int32_t y, uint32_t rgb) {
        lv_obj_t* o = box(parent, w, h, x, y);
        lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        return o;
    }

    lv_display_t* color = nullptr;
    lv_obj_t* color_screen = nullptr;
    std::vector<uint8_t> back_buf, color_buf;
};
