/*
 * Scrolling: the scroll offset, scrolling by and to a position (animated or not), scrolling into
 * view with snapping, and the scroll bars' areas.
 */

#include "lv_internal.h"

namespace {

// Moves an object's children by a stored offset and derives from their coordinates how far they
// can still go. Offsets are kept negative when scrolled, while the getters return them negated, so
// distances passed around as dx or dy are movements of the content. Single jumps and animation
// steps both end in lv_obj_scroll_by_raw(), which changes the offset, shifts the children and
// sends the event. Scrolling to a position, into view or to a snap point works out a distance
// first and hands it to lv_obj_scroll_by(). Up-to-date coordinates are needed for this, so those
// entry points update the layout before measuring.
constexpr int32_t kScrollAnimTimeMin = 200;
constexpr int32_t kScrollAnimTimeMax = 400;
/* The shortest scroll bar thumb (LVGL's 10 dp at 130 dpi). */
constexpr int32_t kScrollbarMinSize = (LV_DPI_DEF * 10 + 80) / 160;

// The animated value is the stored, negative offset to reach, not a step. Adding the positive
// scroll position gives the step still missing: at position 30 (stored -30) and v = -50 the
// children move by -20. Because it measures from the current position, rounding does not add up
// over the steps.
void scroll_x_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw(static_cast<lv_obj_t*>(obj), v + lv_obj_get_scroll_x(static_cast<lv_obj_t*>(obj)), 0);
}

void scroll_y_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw(static_cast<lv_obj_t*>(obj), 0, v + lv_obj_get_scroll_y(static_cast<lv_obj_t*>(obj)));
}

/* No SCROLL_END for an animation that never started. */
void scroll_end_cb(lv_anim_t* a) {
    // This runs when the animation is deleted, which covers both a normal finish and a replacement
    // by another scroll.
    if(a->start_cb_called) lv_obj_send_event(static_cast<lv_obj_t*>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

// Returns the dx that brings the nearest snappable child onto its snap line, or 0 when there is
// none. `ofs` shifts the children as if the content had already moved by that much, and a child
// counts when its snapping edge or centre then lies within min to max, both included. With the
// object at x1 = 0, pad_left 10 and start-snapped children at 4 and 64, the distances are -6 and
// 54, so the result is 6.
int32_t find_snap_point_x(const lv_obj_t* obj, int32_t min, int32_t max, int32_t ofs) {
    const lv_scroll_snap_t align = lv_obj_get_scroll_snap_x(obj);
    if(align == LV_SCROLL_SNAP_NONE) return 0;
    // LV_COORD_MAX marks that no child has been found yet and also loses against any real distance
    // in the comparison below.
    int32_t dist = LV_COORD_MAX;
    const int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        if(!lv_obj_has_flag(child, LV_OBJ_FLAG_SNAPPABLE)) continue;
        int32_t x_child;
        int32_t x_parent;
        switch(align) {
            case LV_SCROLL_SNAP_START:
                x_child = child->coords.x1;
                x_parent = obj->coords.x1 + pad_left;
                break;
            case LV_SCROLL_SNAP_END:
                x_child = child->coords.x2;
                x_parent = obj->coords.x2 - pad_right;
                break;
            default:
                x_child = child->coords.x1 + lv_area_get_width(&child->coords) / 2;
                x_parent = obj->coords.x1 + pad_left + (lv_area_get_width(&obj->coords) - pad_left - pad_right) / 2;
                break;
        }
        x_child += ofs;
        if(x_child >= min && x_child <= max) {
            const int32_t x = x_child - x_parent;
            // The sign is kept while the sizes are compared, so the nearest child wins from either
            // side; at equal distance the earlier child stays chosen.
            if(LV_ABS(x) < LV_ABS(dist)) dist = x;
        }
    }
    return dist == LV_COORD_MAX ? 0 : -dist;
}

// The vertical counterpart of find_snap_point_x(), with the same range test and the same sign: a
// positive result moves the content down.
int32_t find_snap_point_y(const lv_obj_t* obj, int32_t min, int32_t max, int32_t ofs) {
    const lv_scroll_snap_t align = lv_obj_get_scroll_snap_y(obj);
    if(align == LV_SCROLL_SNAP_NONE) return 0;
    int32_t dist = LV_COORD_MAX;
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        if(!lv_obj_has_flag(child, LV_OBJ_FLAG_SNAPPABLE)) continue;
        int32_t y_child;
        int32_t y_parent;
        switch(align) {
            case LV_SCROLL_SNAP_START:
                y_child = child->coords.y1;
                y_parent = obj->coords.y1 + pad_top;
                break;
            case LV_SCROLL_SNAP_END:
                y_child = child->coords.y2;
                y_parent = obj->coords.y2 - pad_bottom;
                break;
            default:
                y_child = child->coords.y1 + lv_area_get_height(&child->coords) / 2;
                y_parent = obj->coords.y1 + pad_top + (lv_area_get_height(&obj->coords) - pad_top - pad_bottom) / 2;
                break;
        }
        y_child += ofs;
        if(y_child >= min && y_child <= max) {
            const int32_t y = y_child - y_parent;
            if(LV_ABS(y) < LV_ABS(dist)) dist = y;
        }
    }
    return dist == LV_COORD_MAX ? 0 : -dist;
}

/* How far `parent` must scroll along one axis so that [a1, a2] lies in its content area
 * [p1, p2], then snapped. `scrolled` is what animated ancestors will still scroll. */
int32_t scroll_for_axis(int32_t p1, int32_t p2, int32_t a1, int32_t a2, int32_t scrolled, int32_t scroll_before,
                        int32_t scroll_after, lv_scroll_snap_t snap) {
    int32_t s = 0;
    // Positive when the area starts before the view; after_diff is positive when it ends beyond
    // the view. For a view of 0 to 99 and an area of 120 to 139 with nothing pending they are -120
    // and 40, so the content has to move by -40.
    const int32_t before_diff = p1 - a1 - scrolled;
    const int32_t after_diff = -(p2 - a2 - scrolled);
    // An area that reaches over both edges, or fits exactly, cannot be shown any better, so it
    // stays where it is.
    if(before_diff >= 0 && after_diff >= 0) {
        s = 0;
    }
    else if(before_diff > 0) {
        s = before_diff;
        /* Not into the empty room before the content. */
        if(scroll_before - s < 0) s = 0;
    }
    else if(after_diff > 0) {
        s = -after_diff;
        // With less content left than the move needs, the move is dropped as a whole, not
        // shortened.
        if(scroll_after + s < 0) s = 0;
    }
    // Snapping replaces the distance found above, since s cancels out: the start case comes to p1
    // - a1. The pending scroll plays no part here because a snapping axis is measured on the
    // direct child, whose own position inner scrolls do not change.
    switch(snap) {
        case LV_SCROLL_SNAP_START: s += p1 - (a1 + s); break;
        case LV_SCROLL_SNAP_END: s += p2 - (a2 + s); break;
        case LV_SCROLL_SNAP_CENTER: {
            const int32_t size = p2 - p1 + 1;
            // Aligns the middles. A view of 0 to 99 and a child of 120 to 139 give 50 - 130 = -80.
            s += (p1 + size / 2) - ((a2 - a1 + 1) / 2 + a1 + s);
            break;
        }
        default: break;
    }
    return s;
}

// Scrolls one ancestor level: `child` is the direct child of the object that scrolls, while `area`
// may belong to something deeper inside it. `scroll_value` carries the pending animated distances
// from the inner levels to the outer ones.
void scroll_area_into_view(const lv_area_t* area, lv_obj_t* child, lv_point_t* scroll_value, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = child->parent;
    if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    const lv_dir_t scroll_dir = lv_obj_get_scroll_dir(parent);

    const lv_scroll_snap_t snap_y = lv_obj_get_scroll_snap_y(parent);
    // Snap points belong to direct children, so a snapping axis aligns the whole child instead of
    // the nested area. The two axes decide this separately.
    const lv_area_t* area_y = snap_y != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    const int32_t stop = lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    const int32_t sbottom = lv_obj_get_style_space_bottom(parent, LV_PART_MAIN);
    int32_t y_scroll = scroll_for_axis(parent->coords.y1 + stop, parent->coords.y2 - sbottom, area_y->y1, area_y->y2,
                                       scroll_value->y, lv_obj_get_scroll_top(parent), lv_obj_get_scroll_bottom(parent),
                                       snap_y);

    const lv_scroll_snap_t snap_x = lv_obj_get_scroll_snap_x(parent);
    const lv_area_t* area_x = snap_x != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    const int32_t sleft = lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    const int32_t sright = lv_obj_get_style_space_right(parent, LV_PART_MAIN);
    int32_t x_scroll = scroll_for_axis(parent->coords.x1 + sleft, parent->coords.x2 - sright, area_x->x1, area_x->x2,
                                       scroll_value->x, lv_obj_get_scroll_left(parent), lv_obj_get_scroll_right(parent),
                                       snap_x);

    /* A scroll already on its way is replaced (and ends first). */
    lv_anim_delete(parent, scroll_y_anim);
    lv_anim_delete(parent, scroll_x_anim);

    // The direction flags name the way the content moves: a negative distance moves it left and
    // needs LV_DIR_LEFT. This comes before the sums below so that a suppressed movement is not
    // counted as pending.
    if((scroll_dir & LV_DIR_LEFT) == 0 && x_scroll < 0) x_scroll = 0;
    if((scroll_dir & LV_DIR_RIGHT) == 0 && x_scroll > 0) x_scroll = 0;
    if((scroll_dir & LV_DIR_TOP) == 0 && y_scroll < 0) y_scroll = 0;
    if((scroll_dir & LV_DIR_BOTTOM) == 0 && y_scroll > 0) y_scroll = 0;

    // An unanimated scroll has already changed the coordinates when the next ancestor is measured.
    // An animated one is still to come, so its distance is recorded here; adding it in both cases
    // would count the jump twice.
    scroll_value->x += anim_en ? x_scroll : 0;
    scroll_value->y += anim_en ? y_scroll : 0;
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim_en);
}

}  // namespace

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    // The scroll settings live in attributes that are allocated on demand, so each setter makes
    // sure they exist before it writes.
    lv_obj_allocate_spec_attr(obj);
    if(obj->spec_attr->scrollbar_mode == mode) return;
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) { lv_obj_allocate_spec_attr(obj)->scroll_dir = dir; }

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { lv_obj_allocate_spec_attr(obj)->scroll_snap_x = align; }

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { lv_obj_allocate_spec_attr(obj)->scroll_snap_y = align; }

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    // An object without the extra attributes behaves as automatic bars, scrollable in all
    // directions and without snapping; these getters supply those values without allocating
    // anything.
    return obj->spec_attr ? static_cast<lv_scrollbar_mode_t>(obj->spec_attr->scrollbar_mode) : LV_SCROLLBAR_MODE_AUTO;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_dir_t>(obj->spec_attr->scroll_dir) : LV_DIR_ALL;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_scroll_snap_t>(obj->spec_attr->scroll_snap_x) : LV_SCROLL_SNAP_NONE;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return obj->spec_attr ? static_cast<lv_scroll_snap_t>(obj->spec_attr->scroll_snap_y) : LV_SCROLL_SNAP_NONE;
}

// The stored offset is what was added to the children's coordinates, so it is negated: children
// shifted by -40 mean a scroll position of 40.
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->spec_attr ? -obj->spec_attr->scroll.x : 0; }

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->spec_attr ? -obj->spec_attr->scroll.y : 0; }

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return lv_obj_get_scroll_y(obj); }

int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return lv_obj_get_scroll_x(obj); }

// Takes the larger of two overhangs, that of the children and that of the object's own content. A
// negative result means empty room below the content, which lv_obj_readjust_scroll() relies on.
// For an object from 0 to 99 with padding 10, no border and a child ending at 129, the result is
// 129 - 89 = 40.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
    }
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    const int32_t border_width = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // Without a counted child the value stays at LV_COORD_MIN, so that the own content decides;
    // subtracting from it could overflow.
    if(child_res != LV_COORD_MIN) child_res -= obj->coords.y2 - pad_bottom - border_width;
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h = self_h - (lv_obj_get_height(obj) - pad_top - pad_bottom - 2 * border_width);
    // Child coordinates already contain the scrolling, but the self size does not, so the distance
    // already scrolled is taken off here.
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

// Works like lv_obj_get_scroll_bottom() on the horizontal axis, again skipping hidden and floating
// children and going negative when there is room to spare.
int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN));
    }
    const int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    const int32_t border_width = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    if(child_res != LV_COORD_MIN) child_res -= obj->coords.x2 - pad_right - border_width;
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w = self_w - (lv_obj_get_width(obj) - pad_left - pad_right - 2 * border_width);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end) {
    lv_anim_t* a = lv_anim_get(obj, scroll_x_anim);
    // Animation end values are stored offsets, hence the negation to match lv_obj_get_scroll_x().
    // Each axis is looked up by its own callback, so one can be moving while the other reports its
    // current position.
    end->x = a ? -a->end_value : lv_obj_get_scroll_x(obj);
    a = lv_anim_get(obj, scroll_y_anim);
    end->y = a ? -a->end_value : lv_obj_get_scroll_y(obj);
}

// The one place where the offset changes. Offset and children must move by the same amount, or the
// getters would no longer match the coordinates. No bounds are applied, and floating children stay
// in place.
lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y) {
    if(x == 0 && y == 0) return LV_RESULT_OK;
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll.x += x;
    obj->spec_attr->scroll.y += y;
    lv_obj_move_children_by(obj, x, y, true);
    // An event callback may delete the object, which the result reports; the object must not be
    // touched after that.
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr) != LV_RESULT_OK) return LV_RESULT_INVALID;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

// Does not limit the distance; callers that need limits use lv_obj_scroll_by_bounded(). An
// animated scroll on both axes runs as two animations, so the begin and end events go out once for
// each.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        lv_display_t* d = lv_obj_get_display(obj);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_deleted_cb(&a, scroll_end_cb);
        if(dx) {
            // The speed is half the display's resolution per second, held within the time limits.
            // On a display 800 wide that is 400 pixels per second, so 120 pixels take 300 ms,
            // while 20 pixels are stretched to 200 ms.
            const uint32_t t = lv_anim_speed_clamped(static_cast<uint32_t>(lv_display_get_horizontal_resolution(d)) >> 1,
                                                     kScrollAnimTimeMin, kScrollAnimTimeMax);
            lv_anim_set_duration(&a, t);
            const int32_t sx = lv_obj_get_scroll_x(obj);
            // Start and end are stored offsets, as scroll_x_anim() expects: from position 30 with
            // dx = -20 the animation runs from -30 to -50.
            lv_anim_set_values(&a, -sx, -sx + dx);
            lv_anim_set_exec_cb(&a, scroll_x_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            // Sent before the start so that a callback can still change the animation through the
            // event parameter. When the object is deleted meanwhile, nothing may be started on it.
            if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            lv_anim_start(&a);
        }
        // The same descriptor is reused for the vertical axis, so the duration, values and
        // callback set for the horizontal one are all overwritten, while the variable and the
        // deleted callback carry over.
        if(dy) {
            const uint32_t t = lv_anim_speed_clamped(static_cast<uint32_t>(lv_display_get_vertical_resolution(d)) >> 1,
                                                     kScrollAnimTimeMin, kScrollAnimTimeMax);
            lv_anim_set_duration(&a, t);
            const int32_t sy = lv_obj_get_scroll_y(obj);
            lv_anim_set_values(&a, -sy, -sy + dy);
            lv_anim_set_exec_cb(&a, scroll_y_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            lv_anim_start(&a);
        }
    }
    else {
        /* A scroll that jumps ends any that is on its way. */
        lv_anim_delete(obj, scroll_y_anim);
        lv_anim_delete(obj, scroll_x_anim);
        if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
        if(lv_obj_scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    }
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    /* The bounds need the final sizes. */
    lv_obj_update_layout(obj);
    // Works on stored offsets, whose valid range runs from -scroll_max to 0. With position 30 and
    // 20 left to the right the limit is -50; dx = -40 would reach -70, is held at -50 and becomes
    // -20.
    const int32_t x_current = -lv_obj_get_scroll_x(obj);
    int32_t x_bounded = x_current + dx;
    if(x_bounded > 0) x_bounded = 0;
    if(x_bounded < 0) {
        int32_t scroll_max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
        // Content smaller than the object gives a negative sum; zero then keeps it at the start.
        if(scroll_max < 0) scroll_max = 0;
        if(x_bounded < -scroll_max) x_bounded = -scroll_max;
    }
    const int32_t y_current = -lv_obj_get_scroll_y(obj);
    int32_t y_bounded = y_current + dy;
    if(y_bounded > 0) y_bounded = 0;
    if(y_bounded < 0) {
        int32_t scroll_max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
        if(scroll_max < 0) scroll_max = 0;
        if(y_bounded < -scroll_max) y_bounded = -scroll_max;
    }
    // Turned back into a distance. It can differ in sign from the requested one when the content
    // currently lies outside its bounds.
    dx = x_bounded - x_current;
    dy = y_bounded - y_current;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // The running animation is stopped first, so that the distance below is measured from a
    // position that no longer changes. Going from 20 to 50 gives -30, as the content moves left.
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by_bounded(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by_bounded(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Pending layout changes would leave old coordinates, and the distance would be measured from
    // those.
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    if(obj->parent) scroll_area_into_view(&obj->coords, obj, &p, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    lv_obj_t* child = obj;
    lv_obj_t* parent = child->parent;
    while(parent) {
        // The area stays that of the starting object while `child` climbs, so each ancestor brings
        // the same object into view. `p` collects what the inner animated scrolls will still move
        // it by.
        scroll_area_into_view(&obj->coords, child, &p, anim_en);
        child = parent;
        parent = parent->parent;
    }
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    // The animation lookup takes a non-const pointer; the object itself is not changed here.
    auto* o = const_cast<lv_obj_t*>(obj);
    return lv_anim_get(o, scroll_x_anim) || lv_anim_get(o, scroll_y_anim);
}

void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    /* Only snap points inside the object count (LVGL 9.4). */
    int32_t x = find_snap_point_x(obj, obj->coords.x1, obj->coords.x2, 0);
    // With an offset of 0 the children are judged where they are now. The distances go to the
    // unbounded scroll, so the first or last child can reach its snap line even past the end of
    // the content.
    int32_t y = find_snap_point_y(obj, obj->coords.y1, obj->coords.y2, 0);
    if(x == LV_COORD_MAX || x == LV_COORD_MIN) x = 0;
    if(y == LV_COORD_MAX || y == LV_COORD_MIN) y = 0;
    lv_obj_scroll_by(obj, x, y, anim_en);
}

void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor_area, lv_area_t* ver_area) {
    // An end before the start makes an area of size 0, which is how callers recognise a bar that
    // is not shown.
    lv_area_set(hor_area, 0, 0, -1, -1);
    lv_area_set(ver_area, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    const lv_scrollbar_mode_t sm = lv_obj_get_scrollbar_mode(obj);
    /* Nothing scrolls by touch here, so "while scrolled" never shows. */
    if(sm == LV_SCROLLBAR_MODE_OFF || sm == LV_SCROLLBAR_MODE_ACTIVE) return;
    const int32_t st = lv_obj_get_scroll_top(obj);
    const int32_t sb = lv_obj_get_scroll_bottom(obj);
    const int32_t sl = lv_obj_get_scroll_left(obj);
    const int32_t sr = lv_obj_get_scroll_right(obj);
    const lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    // The ON mode shows a bar even with nothing to scroll; the automatic mode needs content beyond
    // at least one of the two edges. The scroll direction must allow the axis in both modes.
    const bool ver_draw = (dir & LV_DIR_VER) && (sm == LV_SCROLLBAR_MODE_ON || (st > 0 || sb > 0));
    const bool hor_draw = (dir & LV_DIR_HOR) && (sm == LV_SCROLLBAR_MODE_ON || (sl > 0 || sr > 0));
    if(!hor_draw && !ver_draw) return;
    if(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR) < LV_OPA_MIN &&
       lv_obj_get_style_border_opa(obj, LV_PART_SCROLLBAR) < LV_OPA_MIN)
        return;

    const int32_t top_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t bottom_space = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t left_space = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    const int32_t right_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    const int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    const int32_t obj_h = lv_obj_get_height(obj);
    const int32_t obj_w = lv_obj_get_width(obj);
    // When both bars are shown, each track is shortened by the thickness of the other, so they do
    // not overlap in the corner.
    const int32_t ver_req_space = ver_draw ? thickness : 0;
    const int32_t hor_req_space = hor_draw ? thickness : 0;

    /* Unset scroll-bar styles and children not yet placed give far-out values: products in 64 bits. */
    /* A bar needs a track: along an edge of no length (an object of no size) LVGL 9.4 gives none. */
    const int32_t content_h = obj_h + st + sb;
    // The content height is a divisor below, so zero is excluded as well.
    if(ver_draw && content_h && obj_h > 0) {
        ver_area->y1 = obj->coords.y1;
        ver_area->y2 = obj->coords.y2;
        ver_area->x2 = obj->coords.x2 - right_space;
        ver_area->x1 = ver_area->x2 - thickness + 1;
        // The thumb takes the share of the track that the view takes of the content. For height
        // 100, 50 scrolled, 150 left and no padding, the content is 300 and the thumb 100 * 100 /
        // 300 = 33.
        int32_t sb_h = static_cast<int32_t>(static_cast<int64_t>(obj_h - top_space - bottom_space - hor_req_space) * obj_h / content_h);
        sb_h = LV_MAX(sb_h, kScrollbarMinSize);
        const int32_t rem = (obj_h - top_space - bottom_space - hor_req_space) - sb_h;
        const int32_t scroll_h = content_h - obj_h;
        // Reached in the ON mode when all content fits: the bar fills its track, and the division
        // by scroll_h is avoided.
        if(scroll_h <= 0) {
            ver_area->y1 = obj->coords.y1 + top_space;
            ver_area->y2 = obj->coords.y2 - bottom_space - hor_req_space - 1;
        }
        else {
            // Placed by what remains below, so the thumb touches the end exactly when nothing is
            // left. Continuing the example, rem is 67 and scroll_h 200, so sb_y is 67 - 50 = 17.
            const int32_t sb_y = rem - static_cast<int32_t>(static_cast<int64_t>(rem) * sb / scroll_h);
            ver_area->y1 = obj->coords.y1 + sb_y + top_space;
            ver_area->y2 = ver_area->y1 + sb_h - 1;
            // Content pulled past its start would push the thumb out of the track. The top edge is
            // held and the bottom one stays, so the thumb shrinks, but not below the minimum size.
            // With -20 scrolled and 220 left, the example's thumb would run from -6 to 26 and
            // becomes 0 to 26.
            if(ver_area->y1 < obj->coords.y1 + top_space) {
                ver_area->y1 = obj->coords.y1 + top_space;
                if(ver_area->y1 + kScrollbarMinSize > ver_area->y2) ver_area->y2 = ver_area->y1 + kScrollbarMinSize;
            }
            // The same at the other end, when the content is scrolled past its last line: here the
            // bottom edge is held and the top one gives way.
            if(ver_area->y2 > obj->coords.y2 - hor_req_space - bottom_space) {
                ver_area->y2 = obj->coords.y2 - hor_req_space - bottom_space;
                if(ver_area->y2 - kScrollbarMinSize < ver_area->y1) ver_area->y1 = ver_area->y2 - kScrollbarMinSize;
            }
        }
    }

    // The horizontal bar follows the same steps. For width 200, nothing scrolled, 200 left and a
    // vertical bar 5 wide, the track is 195, the thumb 195 * 200 / 400 = 97 and its offset 98 - 98
    // = 0.
    const int32_t content_w = obj_w + sl + sr;
    if(hor_draw && content_w && obj_w > 0) {
        hor_area->y2 = obj->coords.y2 - bottom_space;
        hor_area->y1 = hor_area->y2 - thickness + 1;
        hor_area->x1 = obj->coords.x1;
        hor_area->x2 = obj->coords.x2;
        int32_t sb_w = static_cast<int32_t>(static_cast<int64_t>(obj_w - left_space - right_space - ver_req_space) * obj_w / content_w);
        sb_w = LV_MAX(sb_w, kScrollbarMinSize);
        const int32_t rem = (obj_w - left_space - right_space - ver_req_space) - sb_w;
        const int32_t scroll_w = content_w - obj_w;
        if(scroll_w <= 0) {
            hor_area->x1 = obj->coords.x1 + left_space;
            hor_area->x2 = obj->coords.x2 - right_space - ver_req_space - 1;
        }
        else {
            const int32_t sb_x = rem - static_cast<int32_t>(static_cast<int64_t>(rem) * sr / scroll_w);
            hor_area->x1 = obj->coords.x1 + sb_x + left_space;
            hor_area->x2 = hor_area->x1 + sb_w - 1;
            if(hor_area->x1 < obj->coords.x1 + left_space) {
                hor_area->x1 = obj->coords.x1 + left_space;
                if(hor_area->x1 + kScrollbarMinSize > hor_area->x2) hor_area->x2 = hor_area->x1 + kScrollbarMinSize;
            }
            if(hor_area->x2 > obj->coords.x2 - ver_req_space - right_space) {
                hor_area->x2 = obj->coords.x2 - ver_req_space - right_space;
                if(hor_area->x2 - kScrollbarMinSize < hor_area->x1) hor_area->x1 = hor_area->x2 - kScrollbarMinSize;
            }
        }
    }
}

// Redraws the bars where they would be now; an area they occupied before a change has to be
// invalidated before that change.
void lv_obj_scrollbar_invalidate(lv_obj_t* obj) {
    lv_area_t hor_area;
    lv_area_t ver_area;
    lv_obj_get_scrollbar_area(obj, &hor_area, &ver_area);
    if(lv_area_get_size(&hor_area) <= 0 && lv_area_get_size(&ver_area) <= 0) return;
    if(lv_area_get_size(&hor_area) > 0) lv_obj_invalidate_area(obj, &hor_area);
    if(lv_area_get_size(&ver_area) > 0) lv_obj_invalidate_area(obj, &ver_area);
}

void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    /* Snapping keeps the content where it snapped; otherwise the end must not stay scrolled in. */
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        const int32_t st = lv_obj_get_scroll_top(obj);
        int32_t sb = lv_obj_get_scroll_bottom(obj);
        // A negative bottom means empty room under the content, and a positive top means content
        // hidden above that could fill it.
        if(sb < 0 && st > 0) {
            // Moves by the smaller of the two, so the start is not passed: 50 above and 20 empty
            // gives 20, while 10 above and 20 empty gives 10.
            sb = LV_MIN(st, -sb);
            lv_obj_scroll_by(obj, 0, sb, anim_en);
        }
    }
    if(lv_obj_get_scroll_snap_x(obj) == LV_SCROLL_SNAP_NONE) {
        const int32_t sl = lv_obj_get_scroll_left(obj);
        int32_t sr = lv_obj_get_scroll_right(obj);
        // The horizontal case is judged by itself, so one axis can be readjusted while the other
        // keeps its snapping.
        if(sr < 0 && sl > 0) {
            sr = LV_MIN(sl, -sr);
            lv_obj_scroll_by(obj, sr, 0, anim_en);
        }
    }
}
