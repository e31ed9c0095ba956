// Render speed on the reference scenes (tests/data/lvgl94/render.json, scene_*): each scene is
// built by replaying its steps up to its first refresh, then one iteration is a full redraw
// (the screen invalidated, lv_refr_now). Also empty black screens on both displays, and a
// refresh with nothing to draw. The reference README lists LVGL 9.4's figures for the same.

#include "../tests/reference_player.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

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

/* A refresh with nothing invalid: what every display costs while nothing changes. */
void BM_Unchanged(benchmark::State& state, const char* name) {
    ReferencePlayer player(LV_REFERENCE_DIR);
    lv_display_t* disp = build(player, name);
    for(auto _ : state) lv_refr_now(disp);
    player.end();
}

}  // namespace

BENCHMARK_CAPTURE(BM_Scene, scene_shapes, "scene_shapes");
BENCHMARK_CAPTURE(BM_Scene, scene_opa_blend, "scene_opa_blend");
BENCHMARK_CAPTURE(BM_Scene, scene_clip_corner, "scene_clip_corner");
BENCHMARK_CAPTURE(BM_Scene, scene_front_menu, "scene_front_menu");
BENCHMARK_CAPTURE(BM_Scene, scene_label_back, "scene_label_back");
BENCHMARK_CAPTURE(BM_EmptyScreen, front, "front");
BENCHMARK_CAPTURE(BM_EmptyScreen, back, "back");
BENCHMARK_CAPTURE(BM_Unchanged, scene_front_menu, "scene_front_menu");
BENCHMARK_CAPTURE(BM_Unchanged, scene_label_back, "scene_label_back");

BENCHMARK_MAIN();
