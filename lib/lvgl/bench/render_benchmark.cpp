// Render speed on the reference scenes (tests/data/lvgl94/render.json, scene_*): each scene is
// built by replaying its steps up to its first refresh, then one iteration is a full redraw
// (the screen invalidated, lv_refr_now). Also empty black screens on both displays (whole and an
// 8 x 8 area), and a refresh with nothing to draw. The reference README lists LVGL 9.4's figures for the same.
// BM_FullRedrawFrontAndBack redraws one typical front frame (label, image, bar) and one back
// frame (a menu of five labels with icons) per iteration: the yardstick other screens' redraws
// are compared with (scripts/timer_frame_benchmark.sh).

#include "korvane_paths.h"
#include "../tests/reference_player.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

cJSON* scene(const std::string& name) {
    std::ifstream in(std::string(LV_REFERENCE_DIR) + "/render.json");
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON* table = cJSON_Parse(ss.str().c_str());
    cJSON* found = nullptr;
    cJSON* s;
    cJSON_ArrayForEach(s, cJSON_GetObjectItemCaseSensitive(table, "scenarios")) {
        if(name == cJSON_GetObjectItemCaseSensitive(s, "name")->valuestring) found = cJSON_Duplicate(s, true);
    }
    cJSON_Delete(table);
    return found;
}

/* Builds the scene; its display. */
lv_display_t* build(ReferencePlayer& player, const std::string& name) {
    cJSON* s = scene(name);
    player.begin();
    int i = 0;
    const cJSON* st;
    lv_display_t* disp = nullptr;
    cJSON_ArrayForEach(st, cJSON_GetObjectItemCaseSensitive(s, "steps")) {
        const std::string call = cJSON_GetObjectItemCaseSensitive(st, "call")->valuestring;
        if(call == "lv_refr_now") break;
        player.step(st, i++);
        if(call == "display") disp = player.display(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(st, "args"), 0)->valuestring);
    }
    cJSON_Delete(s);
    lv_refr_now(disp);
    return disp;
}

void full_redraw(benchmark::State& state, lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    for(auto _ : state) {
        lv_obj_invalidate(scr);
        lv_refr_now(disp);
    }
}

void BM_Scene(benchmark::State& state, const char* name) {
    ReferencePlayer player(LV_REFERENCE_DIR);
    full_redraw(state, build(player, name));
    player.end();
}

/* A black screen and nothing on it, as the scenes' displays are set up. */
lv_display_t* empty(ReferencePlayer& player, const char* display) {
    player.begin();
    cJSON* steps = cJSON_Parse((std::string(R"([{"call": "display", "args": [")") + display +
                                R"(", "direct"]}, {"call": "lv_obj_set_style_bg_opa", "args": ["scr", 255, 0]},
                                   {"call": "lv_obj_set_style_bg_color", "args": ["scr", "000000", 0]}])")
                                   .c_str());
    int i = 0;
    const cJSON* st;
    cJSON_ArrayForEach(st, steps) player.step(st, i++);
    cJSON_Delete(steps);
    lv_display_t* disp = player.display(display);
    lv_refr_now(disp);
    return disp;
}

void BM_EmptyScreen(benchmark::State& state, const char* display) {
    ReferencePlayer player(LV_REFERENCE_DIR);
    full_redraw(state, empty(player, display));
    player.end();
}

/* An 8 x 8 area of an empty screen redrawn: what a small change (a blinking cursor, a digit)
 * costs beyond its drawing; only that area goes to the renderer. */
void BM_SmallArea(benchmark::State& state, const char* display) {
    ReferencePlayer player(LV_REFERENCE_DIR);
    lv_display_t* disp = empty(player, display);
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    const lv_area_t area = {8, 4, 15, 11};
    for(auto _ : state) {
        lv_obj_invalidate_area(scr, &area);
        lv_refr_now(disp);
    }
    player.end();
}

/* A refresh with nothing invalid: what every display costs while nothing changes. */
void BM_Unchanged(benchmark::State& state, const char* name) {
    ReferencePlayer player(LV_REFERENCE_DIR);
    lv_display_t* disp = build(player, name);
    for(auto _ : state) lv_refr_now(disp);
    player.end();
}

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

BENCHMARK_CAPTURE(BM_Scene, scene_shapes, "scene_shapes");
BENCHMARK_CAPTURE(BM_Scene, scene_opa_blend, "scene_opa_blend");
BENCHMARK_CAPTURE(BM_Scene, scene_clip_corner, "scene_clip_corner");
BENCHMARK_CAPTURE(BM_Scene, scene_front_menu, "scene_front_menu");
BENCHMARK_CAPTURE(BM_Scene, scene_label_back, "scene_label_back");
BENCHMARK_CAPTURE(BM_EmptyScreen, front, "front");
BENCHMARK_CAPTURE(BM_EmptyScreen, back, "back");
BENCHMARK_CAPTURE(BM_SmallArea, front, "front");
BENCHMARK_CAPTURE(BM_SmallArea, back, "back");
BENCHMARK_CAPTURE(BM_Unchanged, scene_front_menu, "scene_front_menu");
BENCHMARK_CAPTURE(BM_Unchanged, scene_label_back, "scene_label_back");
/* The toolkit draws on its "swdraw" thread: the process's CPU time holds the drawing, the calling
 * thread's would not. */
BENCHMARK(BM_FullRedrawFrontAndBack)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
