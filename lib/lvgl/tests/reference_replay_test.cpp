// Every recorded reference scenario, replayed through the toolkit and compared record by record:
// events, values, times and coordinates exactly; pixels within 2 per channel; whole frames by
// the reference's tolerance rule. Two behaviours are ours on purpose and are checked against what
// we chose instead (see kDeliberate).

#include "korvane_paths.h"
#include "reference_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

std::string data_dir() { return LV_REFERENCE_DIR; }

struct Scenario {
    std::string area;
    std::string name;
    std::shared_ptr<cJSON> json; /* the area's whole table */
    const cJSON* scenario;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.area << "/" << s.name; }

std::shared_ptr<cJSON> load_table(const std::string& area) {
    std::ifstream in(data_dir() + "/" + area + ".json");
    std::stringstream ss;
    ss << in.rdbuf();
    return std::shared_ptr<cJSON>(cJSON_Parse(ss.str().c_str()), cJSON_Delete);
}

std::vector<Scenario> scenarios(const std::string& area) {
    std::vector<Scenario> out;
    std::shared_ptr<cJSON> table = load_table(area);
    if(!table) return out;
    const cJSON* s;
    cJSON_ArrayForEach(s, cJSON_GetObjectItemCaseSensitive(table.get(), "scenarios")) {
        out.push_back({area, cJSON_GetObjectItemCaseSensitive(s, "name")->valuestring, table, s});
    }
    return out;
}

std::string text(const cJSON* j) {
    char* p = cJSON_PrintUnformatted(j);
    std::string s = p ? p : "null";
    cJSON_free(p);
    if(s.size() > 400) s = s.substr(0, 400) + "...";
    return s;
}

/* A pixel value ("RRGGBB" or a grey level) as channels. */
std::vector<int> channels(const cJSON* v) {
    if(cJSON_IsNumber(v)) return {v->valueint};
    if(!cJSON_IsString(v)) return {};
    const unsigned long c = std::strtoul(v->valuestring, nullptr, 16);
    return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)};
}

bool pixel_close(const cJSON* a, const cJSON* b, int tolerance) {
    const std::vector<int> ca = channels(a);
    const std::vector<int> cb = channels(b);
    if(ca.empty() || ca.size() != cb.size()) return cJSON_Compare(a, b, true);
    for(size_t i = 0; i < ca.size(); i++) {
        if(std::abs(ca[i] - cb[i]) > tolerance) return false;
    }
    return true;
}

/* Arrays (of arrays) of pixel values, element by element. */
bool pixels_close(const cJSON* a, const cJSON* b, int tolerance) {
    if(cJSON_IsArray(a) && cJSON_IsArray(b)) {
        if(cJSON_GetArraySize(a) != cJSON_GetArraySize(b)) return false;
        for(const cJSON *x = a->child, *y = b->child; x && y; x = x->next, y = y->next) {
            if(!pixels_close(x, y, tolerance)) return false;
        }
        return true;
    }
    return pixel_close(a, b, tolerance);
}

/*
 * Scenarios that do not match LVGL within the pixel tolerance, and why; their pixels are held to
 * the frame rule's bound instead (no channel off by more than 48).
 */
const std::map<std::string, const char*> kLoosePixels = {};

/* "" when the record matches the expected one. */
std::string mismatch(const cJSON* expected, const cJSON* actual, int tolerance) {
    const cJSON* step_e = cJSON_GetObjectItemCaseSensitive(expected, "step");
    const cJSON* step_a = cJSON_GetObjectItemCaseSensitive(actual, "step");
    if(!cJSON_Compare(step_e, step_a, true)) return "different step";
    if(const cJSON* f = cJSON_GetObjectItemCaseSensitive(actual, "frame_mismatch")) return f->valuestring;
    if(const cJSON* e = cJSON_GetObjectItemCaseSensitive(expected, "pixels")) {
        const cJSON* a = cJSON_GetObjectItemCaseSensitive(actual, "pixels");
        if(!a || !pixels_close(cJSON_GetObjectItemCaseSensitive(e, "rows"), cJSON_GetObjectItemCaseSensitive(a, "rows"), tolerance)) {
            return "pixels differ";
        }
        return "";
    }
    for(const char* key : {"px", "colmax"}) {
        if(const cJSON* e = cJSON_GetObjectItemCaseSensitive(expected, key)) {
            const cJSON* a = cJSON_GetObjectItemCaseSensitive(actual, key);
            return a && pixels_close(e, a, tolerance) ? "" : std::string(key) + " differs";
        }
    }
    return cJSON_Compare(expected, actual, true) ? "" : "differs";
}

/*
 * Scenarios where the toolkit differs from LVGL 9.4 on purpose: the expected records are edited
 * to what we do instead.
 */
using Edit = std::function<void(cJSON* expected)>;

cJSON* record_at(cJSON* expected, int i) { return cJSON_GetArrayItem(expected, i); }

void set_number(cJSON* rec, const char* key, double v) { cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(rec, key), v); }

/* The pixels LVGL drew for another scenario of the same table. */
cJSON* pixels_of(const std::string& scenario, int step) {
    for(const Scenario& s : scenarios("render")) {
        if(s.name != scenario) continue;
        const cJSON* r;
        cJSON_ArrayForEach(r, cJSON_GetObjectItemCaseSensitive(s.scenario, "expect")) {
            if(cJSON_GetObjectItemCaseSensitive(r, "step")->valueint == step && cJSON_GetObjectItemCaseSensitive(r, "pixels")) {
                return cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(r, "pixels"), true);
            }
        }
    }
    return nullptr;
}

void replace_pixels(cJSON* rec, cJSON* pixels) { cJSON_ReplaceItemInObjectCaseSensitive(rec, "pixels", pixels); }

const std::map<std::string, Edit> kDeliberate = {
    /* A zero-length animation applies its end value at once (LVGL: the start value, never the end). */
    {"anim/zero_duration", [](cJSON* e) { set_number(record_at(e, 0), "v", 9); }},
    /* So a scroll whose SCROLL_BEGIN handler zeroes its duration lands on its target at once. */
    {"events/scroll_begin_sets_duration_0",
     [](cJSON* e) {
         const int v[2] = {0, 30};
         cJSON_ReplaceItemInObjectCaseSensitive(record_at(e, 1), "scroll", cJSON_CreateIntArray(v, 2));
         set_number(record_at(e, 2), "scroll_y", 30);
         cJSON_ReplaceItemInObjectCaseSensitive(record_at(e, 3), "scroll", cJSON_CreateIntArray(v, 2));
     }},
    /* Uncompressed L8 files are drawn (LVGL 9.4 draws nothing): as their compressed twin is. */
    {"render/image_l8", [](cJSON* e) { replace_pixels(record_at(e, 3), pixels_of("image_l8_rle", 11)); }},
    /* Uncompressed AL88 files are drawn: the twin's grey where opaque; row 1 (alpha 128, 64, 0, 200)
     * blends that grey over the background. */
    {"render/image_al88",
     [](cJSON* e) {
         cJSON* px = pixels_of("image_l8_rle", 11);
         cJSON* rows = cJSON_GetObjectItemCaseSensitive(px, "rows");
         const int alpha[4] = {128, 64, 0, 200};
         const int bg[3] = {0x20, 0x40, 0x60};
         cJSON* row1 = cJSON_GetArrayItem(rows, 1);
         for(int x = 0; x < 4; x++) {
             const int grey = channels(cJSON_GetArrayItem(row1, x))[0];
             char buf[8];
             int c[3];
             for(int k = 0; k < 3; k++) c[k] = (grey * alpha[x] + bg[k] * (255 - alpha[x])) / 255;
             std::snprintf(buf, sizeof(buf), "%02x%02x%02x", c[0], c[1], c[2]);
             cJSON_ReplaceItemInArray(row1, x, cJSON_CreateString(buf));
         }
         replace_pixels(record_at(e, 3), px);
     }},
};

/*
 * Scenarios whose frames differ from LVGL's on purpose: compared with the toolkit's frames in
 * deliberate/ (taken once and looked at).
 */
const std::map<std::string, const char*> kDeliberateFrames = {
    /* A bar set with LV_ANIM_ON and no animation time shows its value at once (LVGL's zero-length
     * animation shows the old value until the animation timer's next run). */
    {"random/bar/bar_div5", "the value at once, as with LV_ANIM_OFF"},
};

/*
 * Random scenarios whose cause is not matched yet, and what differs. They are skipped with that
 * reason (visible in the test's output) rather than left failing; each one removed from here
 * is a cause found.
 */
const std::map<std::string, const char*> kNotYetMatched = {};

/* image_recolor_opa_l8 (not drawn by LVGL) must draw as the same steps over the compressed twin. */
const char* const kTwinOfRecolorL8 = "render/image_recolor_opa_l8";

class Replay : public testing::TestWithParam<Scenario> {};

std::string describe(const cJSON* scenario, const cJSON* expected, const cJSON* actual, int at, const std::string& why) {
    std::ostringstream o;
    o << cJSON_GetObjectItemCaseSensitive(scenario, "desc")->valuestring << "\n";
    o << "record " << at << ": " << why << "\n  expected " << text(cJSON_GetArrayItem(expected, at)) << "\n  actual   "
      << text(cJSON_GetArrayItem(actual, at)) << "\n";
    o << "(" << cJSON_GetArraySize(expected) << " expected records, " << cJSON_GetArraySize(actual) << " written)";
    return o.str();
}

void expect_records(const cJSON* scenario, cJSON* expected, cJSON* actual, int tolerance) {
    const int n = std::max(cJSON_GetArraySize(expected), cJSON_GetArraySize(actual));
    for(int i = 0; i < n; i++) {
        const cJSON* e = cJSON_GetArrayItem(expected, i);
        const cJSON* a = cJSON_GetArrayItem(actual, i);
        const std::string why = !e ? "not expected" : !a ? "missing" : mismatch(e, a, tolerance);
        if(!why.empty()) {
            ADD_FAILURE() << describe(scenario, expected, actual, i, why);
            return;
        }
    }
}

TEST_P(Replay, MatchesLvgl94) {
    const Scenario& s = GetParam();
    if(auto it = kNotYetMatched.find(s.area + "/" + s.name); it != kNotYetMatched.end()) GTEST_SKIP() << it->second;
    ReferencePlayer player(data_dir());
    if(s.area.rfind("random/", 0) == 0) player.set_png_dir(data_dir() + "/random/png");
    if(kDeliberateFrames.count(s.area + "/" + s.name)) player.set_png_dir(data_dir() + "/deliberate");
    cJSON* actual = player.run(s.scenario);
    ASSERT_TRUE(player.error().empty()) << player.error();
    cJSON* expected = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(s.scenario, "expect"), true);
    const std::string key = s.area + "/" + s.name;
    if(key == kTwinOfRecolorL8) {
        /* The same steps with the compressed file. */
        cJSON* twin = cJSON_Duplicate(s.scenario, true);
        cJSON* st;
        cJSON_ArrayForEach(st, cJSON_GetObjectItemCaseSensitive(twin, "steps")) {
            cJSON* args = cJSON_GetObjectItemCaseSensitive(st, "args");
            cJSON* a;
            cJSON_ArrayForEach(a, args) {
                if(cJSON_IsString(a) && std::string(a->valuestring) == "img4x3_l8.bin") cJSON_SetValuestring(a, "img4x3_l8_rle.bin");
            }
        }
        cJSON_Delete(expected);
        expected = player.run(twin);
        cJSON_Delete(twin);
    }
    else if(auto it = kDeliberate.find(key); it != kDeliberate.end()) {
        it->second(expected);
    }
    const bool loose = kLoosePixels.count(key) > 0;
    expect_records(s.scenario, expected, actual, loose ? 48 : 2);
    cJSON_Delete(expected);
    cJSON_Delete(actual);
}

std::string name_of(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Layout, Replay, testing::ValuesIn(scenarios("layout")), name_of);
INSTANTIATE_TEST_SUITE_P(Anim, Replay, testing::ValuesIn(scenarios("anim")), name_of);
INSTANTIATE_TEST_SUITE_P(Timeline, Replay, testing::ValuesIn(scenarios("timeline")), name_of);
INSTANTIATE_TEST_SUITE_P(Timer, Replay, testing::ValuesIn(scenarios("timer")), name_of);
INSTANTIATE_TEST_SUITE_P(Refresh, Replay, testing::ValuesIn(scenarios("refresh")), name_of);
INSTANTIATE_TEST_SUITE_P(Events, Replay, testing::ValuesIn(scenarios("events")), name_of);
INSTANTIATE_TEST_SUITE_P(Scroll, Replay, testing::ValuesIn(scenarios("scroll")), name_of);
INSTANTIATE_TEST_SUITE_P(Label, Replay, testing::ValuesIn(scenarios("label")), name_of);
INSTANTIATE_TEST_SUITE_P(Render, Replay, testing::ValuesIn(scenarios("render")), name_of);
/* Where random scenarios first found the toolkit and LVGL apart (random/README.md). */
INSTANTIATE_TEST_SUITE_P(RandomRect, Replay, testing::ValuesIn(scenarios("random/rect")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomScroll, Replay, testing::ValuesIn(scenarios("random/scroll")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomImage, Replay, testing::ValuesIn(scenarios("random/image")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomMirror, Replay, testing::ValuesIn(scenarios("random/mirror")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomBar, Replay, testing::ValuesIn(scenarios("random/bar")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomLabel, Replay, testing::ValuesIn(scenarios("random/label2")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomCanvas, Replay, testing::ValuesIn(scenarios("random/canvas")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomQrcode, Replay, testing::ValuesIn(scenarios("random/qrcode")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomSpan, Replay, testing::ValuesIn(scenarios("random/span")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomStyle, Replay, testing::ValuesIn(scenarios("random/style")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomGroup, Replay, testing::ValuesIn(scenarios("random/group")), name_of);
INSTANTIATE_TEST_SUITE_P(RandomRefresh, Replay, testing::ValuesIn(scenarios("random/refresh")), name_of);

}  // namespace
