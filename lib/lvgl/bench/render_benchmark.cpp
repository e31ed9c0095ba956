// Full redraws of typical screens: the front display (label, image, bar) and the back display
// (a menu of five labels with icons), one refresh of each per iteration.

#include "lvgl.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

/* An 8 x 8 icon with opacity and an 11 x 11 one-bit menu icon. */
uint8_t g_icon_px[8 * 8 * 4];
uint8_t g_menu_px[8 + 2 * 11];

lv_image_dsc_t icon() {
    for(int i = 0; i < 64; i++) {
        uint8_t* p = &g_icon_px[i * 4];
        p[0] = static_cast<uint8_t>(i * 4);
        p[1] = 0x80;
        p[2] = 0xFF;
        p[3] = (i % 8 == 0 || i % 8 == 7) ? 0 : 255;
    }
    lv_image_dsc_t d = {};
    d.header.magic = LV_IMAGE_HEADER_MAGIC;
    d.header.cf = LV_COLOR_FORMAT_ARGB8888;
    d.header.w = 8;
    d.header.h = 8;
    d.header.stride = 32;
    d.data = g_icon_px;
    d.data_size = sizeof(g_icon_px);
    return d;
}

lv_image_dsc_t menu_icon() {
    const uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(palette, palette + 8, g_menu_px);
    for(int i = 8; i < 30; i++) g_menu_px[i] = static_cast<uint8_t>(0x5A ^ i);
    lv_image_dsc_t d = {};
    d.header.magic = LV_IMAGE_HEADER_MAGIC;
    d.header.cf = LV_COLOR_FORMAT_I1;
    d.header.w = 11;
    d.header.h = 11;
    d.header.stride = 2;
    d.data = g_menu_px;
    d.data_size = sizeof(g_menu_px);
    return d;
}

uint32_t g_now;
uint32_t clock_ms() { return g_now; }

void flush(lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); }

lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>& buf) {
    lv_display_t* d = lv_display_create(w, h);
    buf.resize(w * h * lv_color_format_get_bpp(cf) / 8);
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, buf.data(), nullptr, buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d, flush);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_all(scr, 0, 0);
    lv_obj_set_scrollbar_mode(scr, LV_SCROLLBAR_MODE_OFF);
    return d;
}

void BM_FullRedrawFrontAndBack(benchmark::State& state) {
    lv_init();
    lv_tick_set_cb(clock_ms);
    std::vector<uint8_t> front_buf, back_buf;
    static lv_image_dsc_t front_icon = icon();
    static lv_image_dsc_t back_icon = menu_icon();

    lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buf);
    lv_obj_t* fs = lv_display_get_screen_active(front);
    lv_obj_t* img = lv_image_create(fs);
    lv_image_set_src(img, &front_icon);
    lv_obj_set_pos(img, 1, 4);
    lv_obj_t* clock = lv_label_create(fs);
    lv_label_set_text(clock, "▶ 12:34");
    lv_obj_set_style_text_color(clock, lv_color_white(), 0);
    lv_obj_set_pos(clock, 12, 1);
    lv_obj_t* bar = lv_bar_create(fs);
    lv_obj_set_size(bar, 58, 3);
    lv_obj_set_pos(bar, 12, 12);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x303030), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00C0FF), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 60, LV_ANIM_OFF);

    lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buf);
    lv_obj_t* menu = lv_obj_create(lv_display_get_screen_active(back));
    lv_obj_set_size(menu, 160, 80);
    lv_obj_set_style_bg_opa(menu, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(menu, 0, 0);
    lv_obj_set_style_pad_row(menu, 0, 0);
    lv_obj_set_flex_flow(menu, LV_FLEX_FLOW_COLUMN);
    const char* items[] = {"Smart home", "Brightness", "System", "Bluetooth", "Debug apps"};
    for(int i = 0; i < 5; i++) {
        lv_obj_t* row = lv_obj_create(menu);
        lv_obj_set_size(row, LV_PCT(100), 16);
        lv_obj_set_style_pad_all(row, 2, 0);
        lv_obj_set_style_bg_color(row, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(row, i == 1 ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(row, 4, 0);
        lv_obj_t* ic = lv_image_create(row);
        lv_image_set_src(ic, &back_icon);
        lv_obj_set_style_image_recolor(ic, lv_color_hex(0xAAAAAA), 0);
        lv_obj_set_style_image_recolor_opa(ic, LV_OPA_COVER, 0);
        lv_obj_t* l = lv_label_create(row);
        lv_label_set_text(l, items[i]);
        lv_obj_set_style_text_color(l, i == 1 ? lv_color_black() : lv_color_hex(0xAAAAAA), 0);
    }
    lv_refr_now(nullptr);

    for(auto _ : state) {
        lv_obj_invalidate(fs);
        lv_obj_invalidate(lv_display_get_screen_active(back));
        lv_refr_now(front);
        lv_refr_now(back);
        benchmark::DoNotOptimize(front_buf.data());
        benchmark::DoNotOptimize(back_buf.data());
    }
    state.SetLabel("one front and one back frame per iteration");
    lv_deinit();
}

}  // namespace

BENCHMARK(BM_FullRedrawFrontAndBack)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
