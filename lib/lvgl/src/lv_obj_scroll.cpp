/*
 * Scrolling: offsets, extents, animated and bounded scrolls, scrolling into view with snapping,
 * and where the scroll bars go.
 */

#include "lv_internal.h"

namespace {

constexpr uint32_t kScrollAnimMinMs = 200;
constexpr uint32_t kScrollAnimMaxMs = 400;

int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t abs32(int32_t a) { return a < 0 ? -a : a; }

/* Animation values are the content offset, the negated scroll position. */
void scroll_x_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    lv_obj_scroll_by_raw(o, v + lv_obj_get_scroll_x(o), 0);
}

void scroll_y_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    lv_obj_scroll_by_raw(o, 0, v + lv_obj_get_scroll_y(o));
}

void scroll_anim_deleted(lv_anim_t* a) {
    auto* obj = static_cast<lv_obj_t*>(a->var);
    if(!obj->is_deleting) lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

/* Half the display's size per second, between the two limits. */
uint32_t scroll_duration(int32_t distance, int32_t resolution) {
    const int32_t speed = max32(resolution / 2, 1);
    uint32_t t = static_cast<uint32_t>(abs32(distance)) * 1000u / static_cast<uint32_t>(speed);
    if(t < kScrollAnimMinMs) t = kScrollAnimMinMs;
    if(t > kScrollAnimMaxMs) t = kScrollAnimMaxMs;
    return t;
}

bool start_scroll_anim(lv_obj_t* obj, int32_t current, int32_t delta, int32_t resolution, lv_anim_exec_xcb_t exec) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, -current, -current + delta);
    lv_anim_set_duration(&a, scroll_duration(delta, resolution));
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_deleted_cb(&a, scroll_anim_deleted);
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return false;
    lv_anim_start(&a);
    return true;
}

lv_scroll_snap_t snap_for(const lv_obj_t* child, bool vertical) {
    if(!lv_obj_has_flag(child, LV_OBJ_FLAG_SNAPPABLE)) return LV_SCROLL_SNAP_NONE;
    return vertical ? lv_obj_get_scroll_snap_y(child->parent) : lv_obj_get_scroll_snap_x(child->parent);
}

/* How far to move the content so that [a1, a2] sits in [v1, v2] the way `snap` asks. */
int32_t into_view(int32_t a1, int32_t a2, int32_t v1, int32_t v2, lv_scroll_snap_t snap) {
    switch(snap) {
        case LV_SCROLL_SNAP_START: return v1 - a1;
        case LV_SCROLL_SNAP_END: return v2 - a2;
        case LV_SCROLL_SNAP_CENTER: return (v1 + (v2 - v1 + 1) / 2) - (a1 + (a2 - a1 + 1) / 2);
        default:
            /* Already inside, or too large to fit: show its start. */
            if(a1 < v1 || a2 - a1 > v2 - v1) return v1 - a1;
            if(a2 > v2) return v2 - a2;
            return 0;
    }
}

/* Scrolls the parent of `child` to show `area`; returns the move it started. */
lv_point_t area_into_view(const lv_area_t* area, lv_obj_t* child, lv_anim_enable_t anim_en) {
    lv_point_t move = {0, 0};
    lv_obj_t* parent = child->parent;
    if(!parent || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return move;
    lv_area_t view;
    lv_obj_get_content_coords(parent, &view);
    const lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    if(dir & LV_DIR_HOR) move.x = into_view(area->x1, area->x2, view.x1, view.x2, snap_for(child, false));
    if(dir & LV_DIR_VER) move.y = into_view(area->y1, area->y2, view.y1, view.y2, snap_for(child, true));
    lv_obj_scroll_by(parent, move.x, move.y, anim_en);
    return move;
}

/* How far the children reach past the content area's far edge, scrolling included. */
int32_t children_beyond_end(lv_obj_t* obj, bool vertical) {
    int32_t res = LV_COORD_MIN;
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t edge = vertical ? child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN)
                                      : child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        res = max32(res, edge);
    }
    if(res == LV_COORD_MIN) return res;
    const int32_t pad = vertical ? lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) : lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    return res + pad + lv_obj_get_border_width(obj) - (vertical ? obj->coords.y2 : obj->coords.x2);
}

int32_t self_beyond_end(lv_obj_t* obj, bool vertical) {
    const lv_point_t self = lv_obj_get_self_size(obj);
    return vertical ? self.y - lv_obj_get_content_height(obj) - lv_obj_get_scroll_y(obj)
                    : self.x - lv_obj_get_content_width(obj) - lv_obj_get_scroll_x(obj);
}

void empty_area(lv_area_t* a) { lv_area_set(a, 0, 0, -1, -1); }

}  // namespace

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    lv_obj_allocate_spec_attr(obj)->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_scrollbar_mode_t>(obj->spec_attr->scrollbar_mode) : LV_SCROLLBAR_MODE_AUTO;
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) { lv_obj_allocate_spec_attr(obj)->scroll_dir = dir; }

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_dir_t>(obj->spec_attr->scroll_dir) : LV_DIR_ALL;
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { lv_obj_allocate_spec_attr(obj)->scroll_snap_x = align; }

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { lv_obj_allocate_spec_attr(obj)->scroll_snap_y = align; }

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_scroll_snap_t>(obj->spec_attr->scroll_snap_x) : LV_SCROLL_SNAP_NONE;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_scroll_snap_t>(obj->spec_attr->scroll_snap_y) : LV_SCROLL_SNAP_NONE;
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->scroll.x : 0; }

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->scroll.y : 0; }

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return lv_obj_get_scroll_y(obj); }

int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return lv_obj_get_scroll_x(obj); }

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    return max32(children_beyond_end(obj, true), self_beyond_end(obj, true));
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    return max32(children_beyond_end(obj, false), self_beyond_end(obj, false));
}

lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y) {
    if(x == 0 && y == 0) return LV_RESULT_OK;
    lv_obj_spec_attr_t* attr = lv_obj_allocate_spec_attr(obj);
    attr->scroll.x -= x;
    attr->scroll.y -= y;
    lv_obj_move_children_by(obj, x, y, true);
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr) != LV_RESULT_OK) return LV_RESULT_INVALID;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    if(dx == 0 && dy == 0) return;
    if(anim_en) {
        lv_display_t* disp = lv_obj_get_display(obj);
        if(dx && !start_scroll_anim(obj, lv_obj_get_scroll_x(obj), dx, lv_display_get_horizontal_resolution(disp), scroll_x_anim))
            return;
        if(dy) start_scroll_anim(obj, lv_obj_get_scroll_y(obj), dy, lv_display_get_vertical_resolution(disp), scroll_y_anim);
        return;
    }
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
    if(lv_obj_scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    if(dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);
    const int32_t sx = lv_obj_get_scroll_x(obj);
    const int32_t sy = lv_obj_get_scroll_y(obj);
    const int32_t max_x = max32(0, sx + lv_obj_get_scroll_right(obj));
    const int32_t max_y = max32(0, sy + lv_obj_get_scroll_bottom(obj));
    const int32_t new_x = max32(0, min32(sx - dx, max_x));
    const int32_t new_y = max32(0, min32(sy - dy, max_y));
    lv_obj_scroll_by(obj, sx - new_x, sy - new_y, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by_bounded(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by_bounded(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    lv_obj_update_layout(obj);
    area_into_view(&obj->coords, obj, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    lv_obj_update_layout(obj);
    /* An animated scroll has not moved the object yet: outer levels aim at where it will be. */
    lv_point_t pending = {0, 0};
    for(lv_obj_t* child = obj; child->parent; child = child->parent) {
        lv_area_t area = obj->coords;
        area.x1 += pending.x;
        area.x2 += pending.x;
        area.y1 += pending.y;
        area.y2 += pending.y;
        const lv_point_t move = area_into_view(&area, child, anim_en);
        if(anim_en) {
            pending.x += move.x;
            pending.y += move.y;
        }
    }
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    void* var = const_cast<lv_obj_t*>(obj);
    return lv_anim_get(var, scroll_x_anim) || lv_anim_get(var, scroll_y_anim);
}

void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    lv_obj_update_layout(obj);
    lv_area_t view;
    lv_obj_get_content_coords(obj, &view);
    lv_point_t best = {0, 0};
    int32_t best_dist[2] = {LV_COORD_MAX, LV_COORD_MAX};
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        if(!lv_obj_has_flag(child, LV_OBJ_FLAG_SNAPPABLE)) continue;
        const lv_scroll_snap_t sx = lv_obj_get_scroll_snap_x(obj);
        const lv_scroll_snap_t sy = lv_obj_get_scroll_snap_y(obj);
        if(sx != LV_SCROLL_SNAP_NONE) {
            const int32_t d = into_view(child->coords.x1, child->coords.x2, view.x1, view.x2, sx);
            if(abs32(d) < best_dist[0]) best_dist[0] = abs32(d), best.x = d;
        }
        if(sy != LV_SCROLL_SNAP_NONE) {
            const int32_t d = into_view(child->coords.y1, child->coords.y2, view.y1, view.y2, sy);
            if(abs32(d) < best_dist[1]) best_dist[1] = abs32(d), best.y = d;
        }
    }
    lv_obj_scroll_by(obj, best.x, best.y, anim_en);
}

void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    empty_area(hor);
    empty_area(ver);
    const lv_scrollbar_mode_t mode = lv_obj_get_scrollbar_mode(obj);
    if(mode == LV_SCROLLBAR_MODE_OFF || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    const int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if(!LV_COORD_IS_PX(thickness) || thickness <= 0) return;
    const lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    const int32_t st = lv_obj_get_scroll_top(obj);
    const int32_t sb = lv_obj_get_scroll_bottom(obj);
    const int32_t sl = lv_obj_get_scroll_left(obj);
    const int32_t sr = lv_obj_get_scroll_right(obj);
    auto shown = [&](bool can_scroll) {
        if(mode == LV_SCROLLBAR_MODE_ON) return true;
        if(mode == LV_SCROLLBAR_MODE_ACTIVE) return can_scroll && lv_obj_is_scrolling(obj);
        return can_scroll;
    };
    const bool show_ver = (dir & LV_DIR_VER) && shown(st > 0 || sb > 0);
    const bool show_hor = (dir & LV_DIR_HOR) && shown(sl > 0 || sr > 0);
    const int32_t top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t left = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    const int32_t right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    /* The thumb shows the visible share of the content, never shorter than it is thick. */
    auto thumb = [thickness](int32_t track_start, int32_t track_len, int32_t visible, int32_t before, int32_t after,
                             int32_t* start, int32_t* end) {
        const int32_t total = visible + max32(before, 0) + max32(after, 0);
        int32_t len = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(track_len) * visible / total) : track_len;
        len = min32(max32(len, thickness), track_len);
        const int32_t scrollable = max32(before, 0) + max32(after, 0);
        int32_t pos = scrollable > 0 ? static_cast<int32_t>(static_cast<int64_t>(track_len - len) * max32(before, 0) / scrollable) : 0;
        *start = track_start + pos;
        *end = *start + len - 1;
    };
    if(show_ver) {
        ver->x2 = obj->coords.x2 - right;
        ver->x1 = ver->x2 - thickness + 1;
        const int32_t track_len = lv_obj_get_height(obj) - top - bottom - (show_hor ? thickness + bottom : 0);
        thumb(obj->coords.y1 + top, track_len, lv_obj_get_height(obj), st, sb, &ver->y1, &ver->y2);
    }
    if(show_hor) {
        hor->y2 = obj->coords.y2 - bottom;
        hor->y1 = hor->y2 - thickness + 1;
        const int32_t track_len = lv_obj_get_width(obj) - left - right - (show_ver ? thickness + right : 0);
        thumb(obj->coords.x1 + left, track_len, lv_obj_get_width(obj), sl, sr, &hor->x1, &hor->x2);
    }
}
