#pragma once

/* A started toolkit with one 160 x 80 display and a clock that only the test moves. */

#include "lvgl.h"
#include "lvgl_private.h"

#include <gtest/gtest.h>

class LvTest : public ::testing::Test {
protected:
    static inline uint32_t now_ms = 0;
    static uint32_t clock_ms() { return now_ms; }

    void SetUp() override {
        now_ms = 0;
        lv_init();
        lv_tick_set_cb(clock_ms);
        disp = lv_display_create(160, 80);
        screen = lv_display_get_screen_active(disp);
    }

    void TearDown() override { lv_deinit(); }

    /* Moves the clock on in steps of `step` ms, running the timers after each step. */
    static void run_for(uint32_t ms, uint32_t step = 1) {
        for(uint32_t t = 0; t < ms; t += step) {
            now_ms += step;
            lv_timer_handler();
        }
    }

    /* Moves the clock to `ms` and advances the animations to it at once. */
    static void anim_at(uint32_t ms) {
        now_ms = ms;
        lv_anim_refr_now();
    }

    /* A plain object at (x, y) relative to the parent's content area. */
    static lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h, int32_t x = 0, int32_t y = 0) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        lv_obj_set_pos(o, x, y);
        return o;
    }

    lv_display_t* disp = nullptr;
    lv_obj_t* screen = nullptr;
};

/* Coordinates of `obj` relative to the top-left corner of `ref`. */
struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

inline Rect rect_in(const lv_obj_t* obj, const lv_obj_t* ref) {
    return {obj->coords.x1 - ref->coords.x1, obj->coords.y1 - ref->coords.y1, lv_obj_get_width(obj),
            lv_obj_get_height(obj)};
}

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
