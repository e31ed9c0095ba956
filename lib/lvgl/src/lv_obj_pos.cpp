/*
 * Size, position, alignment and content size, and the layout pass.
 *
 * The layout pass walks a tree bottom-up: children first, then their parent's size, position and
 * layout, since a content-sized parent follows its children. A change marks what depends on it
 * stale, and the pass repeats until nothing is stale.
 */

#include "lv_internal.h"

namespace {

// Two objects whose sizes depend on each other can mark one another stale for ever. This bound
// ends the loop in lv_obj_update_layout(), which would otherwise hang the thread.
constexpr int kMaxLayoutPasses = 64;

// The result is the larger of the object's own content plus its space on both sides and the room
// its children need. It reads the children's coordinates, so they must have been laid out first,
// which the bottom-up pass ensures. Hidden and floating children don't count.
int32_t calc_content_width(lv_obj_t* obj) {
    const int32_t space_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    const int32_t space_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    const int32_t self_w = lv_obj_get_self_width(obj) + space_left + space_right;
    // Marks "no child counted yet", so that the right space is added below only when a child set
    // an extent.
    int32_t child_res = LV_COORD_MIN;
    // lv_obj_move_to() subtracts the scroll offset from a child's position. Adding it back keeps
    // the content width the same however far the object is scrolled.
    const int32_t scroll_x = lv_obj_get_scroll_x(obj);
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t mr = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        if(!lv_obj_is_layout_positioned(child)) {
            switch(lv_obj_get_style_align(child, LV_PART_MAIN)) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_LEFT:
                case LV_ALIGN_BOTTOM_LEFT:
                case LV_ALIGN_LEFT_MID:
                    /* Placed from the start: it needs room up to its right edge. */
                    child_res = LV_MAX(child_res, child->coords.x2 + scroll_x + mr - obj->coords.x1 + 1);
                    break;
                default:
                    /* Placed against the size being computed: only its size can count, and only
                     * without an offset, which would feed back into that size. */
                    if(lv_obj_get_style_x(child, LV_PART_MAIN) == 0) {
                        // The left space is added here because a bare width lacks it. The extents
                        // measured from obj->coords.x1 already contain it.
                        child_res = LV_MAX(child_res, lv_area_get_width(&child->coords) + mr + space_left);
                    }
                    break;
            }
        }
        else {
            // x2 is the last pixel inside the child, hence the + 1. With the object at x1 = 100, a
            // child ending at x2 = 149, a right margin of 5 and no scrolling, the extent is 55; a
            // right space of 10 then makes it 65.
            child_res = LV_MAX(child_res, child->coords.x2 + scroll_x + mr - obj->coords.x1 + 1);
        }
    }
    if(child_res != LV_COORD_MIN) child_res += space_right;
    return LV_MAX(child_res, self_w);
}

// Mirrors calc_content_width() on the other axis, but the alignments that count by position
// differ: here the ones placed from the top, there the ones placed from the left. A change to one
// function usually needs its counterpart in the other.
int32_t calc_content_height(lv_obj_t* obj) {
    const int32_t space_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    const int32_t space_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    const int32_t self_h = lv_obj_get_self_height(obj) + space_top + space_bottom;
    int32_t child_res = LV_COORD_MIN;
    const int32_t scroll_y = lv_obj_get_scroll_y(obj);
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t mb = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        if(!lv_obj_is_layout_positioned(child)) {
            switch(lv_obj_get_style_align(child, LV_PART_MAIN)) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_RIGHT:
                case LV_ALIGN_TOP_MID:
                case LV_ALIGN_TOP_LEFT:
                    child_res = LV_MAX(child_res, child->coords.y2 + scroll_y + mb - obj->coords.y1 + 1);
                    break;
                default:
                    if(lv_obj_get_style_y(child, LV_PART_MAIN) == 0) {
                        // Aligned to the middle or the bottom, so its y follows from the height
                        // being computed. Its own height is used instead, with the top space that
                        // a bare height lacks.
                        child_res = LV_MAX(child_res, lv_area_get_height(&child->coords) + mb + space_top);
                    }
                    break;
            }
        }
        else {
            child_res = LV_MAX(child_res, child->coords.y2 + scroll_y + mb - obj->coords.y1 + 1);
        }
    }
    if(child_res != LV_COORD_MIN) child_res += space_bottom;
    return LV_MAX(child_res, self_h);
}

int32_t margins(lv_obj_t* obj, bool width) {
    return width ? lv_obj_get_style_margin_left(obj, LV_PART_MAIN) + lv_obj_get_style_margin_right(obj, LV_PART_MAIN)
                 : lv_obj_get_style_margin_top(obj, LV_PART_MAIN) + lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN);
}

/* A minimum or maximum size in percent leaves room for the object's margins, as a size in
 * percent does. */
int32_t limit_px(lv_obj_t* obj, int32_t v, int32_t parent_size, bool width) {
    // Pixel limits pass through unchanged, without taking off margins. 50 % of a parent size of
    // 200 with margins of 5 and 5 gives 100 - 10 = 90.
    if(!LV_COORD_IS_PCT(v)) return v;
    return (LV_COORD_GET_PCT(v) * parent_size) / 100 - margins(obj, width);
}

/* A size in percent of a content-sized parent would depend on itself: it keeps only its own
 * padding and border. */
int32_t pct_size(lv_obj_t* obj, int32_t v, bool width) {
    // Needs a parent; lv_obj_refr_size() returns for roots before it gets here.
    lv_obj_t* parent = obj->parent;
    // When a layout has set the parent's size (w_layout or h_layout), that size no longer follows
    // from its children, so a percentage of it is well defined even if the style says
    // LV_SIZE_CONTENT.
    const bool parent_content = width ? (!parent->w_layout && lv_obj_get_style_width(parent, LV_PART_MAIN) == LV_SIZE_CONTENT)
                                      : (!parent->h_layout && lv_obj_get_style_height(parent, LV_PART_MAIN) == LV_SIZE_CONTENT);
    if(parent_content) {
        const int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
        return width ? lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + 2 * border
                     : lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + 2 * border;
    }
    const int32_t parent_size = width ? lv_obj_get_content_width(parent) : lv_obj_get_content_height(parent);
    // Multiplies before dividing to keep the precision: 33 % of 200 is 6600 / 100 = 66, whereas 33
    // / 100 would already be 0.
    return (LV_COORD_GET_PCT(v) * parent_size) / 100 - margins(obj, width);
}

// Visits the whole tree, even below objects that aren't stale, because
// lv_obj_mark_layout_as_dirty() flags just the object and its root and leaves no trail on the
// ancestors between them.
void layout_update_core(lv_obj_t* obj) {
    const uint32_t child_cnt = lv_obj_child_cnt(obj);
    for(uint32_t i = 0; i < child_cnt; i++) layout_update_core(lv_obj_child(obj, i));
    if(obj->layout_inv) {
        // Cleared before the work, so that a callback which marks the object again during it
        // leaves the flag set for the next pass.
        obj->layout_inv = 0;
        // The order matters: alignment and percent translation in lv_obj_refr_pos() use the
        // object's size, and the flex layout arranges the children within the final size of this
        // pass.
        lv_obj_refr_size(obj);
        lv_obj_refr_pos(obj);
        if(child_cnt > 0 && lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) lv_flex_update(obj);
    }
    // Set by lv_obj_refr_size() when the size changed. Handled after the flex update, when the
    // children have their new places.
    if(obj->readjust_scroll_after_layout) {
        obj->readjust_scroll_after_layout = 0;
        lv_obj_readjust_scroll(obj, LV_ANIM_OFF);
    }
}

// Lets the setters below skip writing a style value that is already there. A value that comes from
// elsewhere than the local style isn't found here, so the setter still writes it. `old` is read
// only after a hit, as it is unset otherwise.
bool local_is(lv_obj_t* obj, lv_style_prop_t prop, int32_t v) {
    lv_style_value_t old;
    return lv_obj_get_local_style_prop(obj, prop, &old, 0) == LV_STYLE_RES_FOUND && old.num == v;
}

}  // namespace

// Sets style values, not coordinates: x and y are offsets from the point the object's alignment
// gives, and obj->coords follows in a layout pass.
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    LV_ASSERT_NULL(obj);
    if(!local_is(obj, LV_STYLE_X, x)) lv_obj_set_style_x(obj, x, 0);
}

void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    LV_ASSERT_NULL(obj);
    if(!local_is(obj, LV_STYLE_Y, y)) lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    LV_ASSERT_NULL(obj);
    if(!local_is(obj, LV_STYLE_WIDTH, w)) lv_obj_set_style_width(obj, w, 0);
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    LV_ASSERT_NULL(obj);
    if(!local_is(obj, LV_STYLE_HEIGHT, h)) lv_obj_set_style_height(obj, h, 0);
}

// Takes plain pixels, since the space is added to the number: 100 with 10 on both sides sets a
// width of 120. The space is read now, so a later change of padding changes the content width
// instead of the outer width.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, LV_PART_MAIN) + lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), 0); }

// Decides who owns the position: the parent's layout when true, the object's own x, y and
// alignment when false. The size calculation and lv_obj_refr_pos() both rely on it, so they must
// agree on the answer. Roots are never positioned by a layout.
bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    lv_obj_t* parent = obj->parent;
    if(!parent) return false;
    return lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    // Two flags work together: this one tells the pass which object to recompute, and the one on
    // the root makes lv_obj_update_layout() run a pass at all.
    obj->layout_inv = 1;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
    /* The display refreshes to bring it up to date. */
    lv_display_t* disp = lv_display_of_root(scr);
    if(disp && disp->refr_timer) lv_timer_resume(disp->refr_timer);
}

// Brings the whole tree of `obj` up to date, not just the object. Call it before reading
// coordinates that must reflect earlier style changes.
void lv_obj_update_layout(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    /* Callbacks of a running pass (size or layout changed) that ask for an update get the
     * coordinates as they stand; the running pass repeats until everything settles. */
    if(lv_global.layout_update_running) return;
    lv_global.layout_update_running = true;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    int passes = 0;
    while(scr->scr_layout_inv) {
        // Exactly 64 passes can run: the counter goes from 0 to 63 for them, and the check before
        // a 65th gives up.
        if(passes++ == kMaxLayoutPasses) {
            LV_LOG_WARN("layout does not settle; left as it is");
            // Clearing the flag stops the next call from starting the same loop again; a new mark
            // is needed to resume the layout.
            scr->scr_layout_inv = 0;
            break;
        }
        // Cleared before the pass, so that marks made while it runs bring the loop round once
        // more.
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
    }
    lv_global.layout_update_running = false;
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }

// The alignment stays in the style, so later layout passes place the object by it again when sizes
// change. The offsets are added to the aligned point.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

// Computes the position once and stores it as plain x and y, so the object doesn't follow `base`
// when that moves or resizes later. The object needs a parent; a NULL `base` means that parent.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    LV_ASSERT_NULL(obj);
    // The calculation below reads the coordinates of the object, the base and the parent, which
    // could be out of date.
    lv_obj_update_layout(obj);
    lv_obj_t* parent = obj->parent;
    LV_ASSERT_NULL(parent);
    if(base == nullptr) base = parent;
    const int32_t pleft = lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    const int32_t ptop = lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    const int32_t bleft = lv_obj_get_style_space_left(base, LV_PART_MAIN);
    const int32_t btop = lv_obj_get_style_space_top(base, LV_PART_MAIN);
    if(align == LV_ALIGN_DEFAULT) align = LV_ALIGN_TOP_LEFT;
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    lv_point_t p;
    if(align <= LV_ALIGN_CENTER) {
        /* Inside the base: its content area. */
        p = lv_align_point(align, lv_obj_get_content_width(base), lv_obj_get_content_height(base), w, h);
        p.x += bleft;
        p.y += btop;
    }
    else {
        /* Beside the base: its whole area. */
        p = lv_align_point(align, lv_obj_get_width(base), lv_obj_get_height(base), w, h);
    }
    // Turns a point relative to the base into an x relative to the parent's content area, undoing
    // what lv_obj_move_to() will add. With p.x = 30, an offset of 5, the base at 120, the parent
    // at 100 with a left space of 10 and no scrolling, x is 45; placing it gives 100 + 10 + 45 =
    // 155, which is 35 right of the base.
    const int32_t x = p.x + x_ofs + base->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_left(parent) - pleft;
    const int32_t y = p.y + y_ofs + base->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_top(parent) - ptop;
    // x and y are now measured from the parent's top left content corner, so any other alignment
    // would shift them again.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

// Where the object really is within its parent's content area, with alignment and translation
// included, unlike lv_obj_get_x_aligned(). A root gives its absolute position.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) - lv_obj_get_style_space_left(parent, LV_PART_MAIN);
}

// One past the last pixel, unlike the inclusive coords.x2: x = 10 and a width of 50 give 60, while
// the last pixel is at 59.
int32_t lv_obj_get_x2(const lv_obj_t* obj) { return lv_obj_get_x(obj) + lv_obj_get_width(obj); }

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) - lv_obj_get_style_space_top(parent, LV_PART_MAIN);
}

int32_t lv_obj_get_y2(const lv_obj_t* obj) { return lv_obj_get_y(obj) + lv_obj_get_height(obj); }

// The style value as set, which may be an encoded percentage, not a position in pixels.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }

int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }

// Read from the coordinates, so it lags behind lv_obj_set_width() until a layout pass has run.
int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }

int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

// Negative when the space on both sides exceeds the width: 10 wide with 8 and 8 gives -6.
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// Asks the object's event callbacks, which write their answer into the point. It starts at 0, so
// an object that doesn't answer adds nothing of its own to a content-based size.
int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, LV_COORD_MIN};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {LV_COORD_MIN, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// For objects whose own content changed. It matters only when a side is sized by content; the new
// size then comes with the next layout pass, and the result tells whether one was requested.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    const int32_t w_set = lv_obj_get_style_width(obj, LV_PART_MAIN);
    const int32_t h_set = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(w_set != LV_SIZE_CONTENT && h_set != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

// Computes the size from the styles and applies it, keeping the top left corner; returns whether
// it changed. Roots keep their size. A side that the layout sets keeps its current value while the
// other is computed.
bool lv_obj_refr_size(lv_obj_t* obj) {
    /* Sizes the layout sets are left alone. */
    if(obj->w_layout && obj->h_layout) return false;
    lv_obj_t* parent = obj->parent;
    if(!parent) return false;

    int32_t w;
    if(obj->w_layout) {
        w = lv_obj_get_width(obj);
    }
    else {
        w = lv_obj_get_style_width(obj, LV_PART_MAIN);
        // During a pass the parent is handled after its children, so this is its size before its
        // own turn.
        const int32_t parent_w = lv_obj_get_content_width(parent);
        if(w == LV_SIZE_CONTENT) w = calc_content_width(obj);
        else if(LV_COORD_IS_PCT(w)) w = pct_size(obj, w, true);
        // The limits apply to sizes in pixels, percent and by content alike, and are themselves
        // resolved against the parent's content width.
        w = LV_CLAMP(limit_px(obj, lv_obj_get_style_min_width(obj, LV_PART_MAIN), parent_w, true), w,
                     limit_px(obj, lv_obj_get_style_max_width(obj, LV_PART_MAIN), parent_w, true));
    }

    int32_t h;
    if(obj->h_layout) {
        h = lv_obj_get_height(obj);
    }
    else {
        h = lv_obj_get_style_height(obj, LV_PART_MAIN);
        const int32_t parent_h = lv_obj_get_content_height(parent);
        if(h == LV_SIZE_CONTENT) h = calc_content_height(obj);
        else if(LV_COORD_IS_PCT(h)) h = pct_size(obj, h, false);
        h = LV_CLAMP(limit_px(obj, lv_obj_get_style_min_height(obj, LV_PART_MAIN), parent_h, false), h,
                     limit_px(obj, lv_obj_get_style_max_height(obj, LV_PART_MAIN), parent_h, false));
    }

    /* No change must mean no events, or resizing could go round for ever. */
    if(lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;

    // Marks the old area while the coordinates still describe it; the second call further down
    // marks the new one. Without both, a shrinking object would leave its old edges on screen.
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    lv_area_t parent_fit_area;
    lv_obj_get_content_coords(parent, &parent_fit_area);
    /* Scroll bars of the parent move when the object leaves or enters its content area. */
    const bool on1 = lv_area_is_in(&ori, &parent_fit_area, 0);
    if(!on1) lv_obj_scrollbar_invalidate(parent);
    // The end coordinates are inclusive: y1 = 5 and a height of 20 give y2 = 24.
    obj->coords.y2 = obj->coords.y1 + h - 1;
    obj->coords.x2 = obj->coords.x1 + w - 1;
    // Sent after the coordinates changed, so callbacks see the new size and get the old area as
    // the parameter. That area is a local variable and must not be kept after the event.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &ori);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    obj->readjust_scroll_after_layout = 1;
    const bool on2 = lv_area_is_in(&obj->coords, &parent_fit_area, 0);
    if(on1 || on2) lv_obj_scrollbar_invalidate(parent);
    lv_obj_refresh_ext_draw_size(obj);
    return true;
}

void lv_obj_refr_pos(lv_obj_t* obj) {
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t* parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    if(!parent) {
        // A root has no content area to align in, so its x and y are used as absolute coordinates.
        lv_obj_move_to(obj, x, y);
        return;
    }
    const int32_t pw = lv_obj_get_content_width(parent);
    const int32_t ph = lv_obj_get_content_height(parent);
    if(LV_COORD_IS_PCT(x)) x = (pw * LV_COORD_GET_PCT(x)) / 100;
    if(LV_COORD_IS_PCT(y)) y = (ph * LV_COORD_GET_PCT(y)) / 100;
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    int32_t tr_x = lv_obj_get_style_translate_x(obj, LV_PART_MAIN);
    int32_t tr_y = lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
    // Translation in percent refers to the object's own size, while x and y in percent refer to
    // the parent's content area. This is why the size must be refreshed first.
    if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
    if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
    x += tr_x;
    y += tr_y;
    lv_align_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
    if(align == LV_ALIGN_DEFAULT) align = LV_ALIGN_TOP_LEFT;
    const lv_point_t p = lv_align_point(align, pw, ph, w, h);
    // For example, a width of 50 centred in 200 gives p.x = 75; with x = 10 and a translation of
    // -50 % (-25) the object lands at 60.
    lv_obj_move_to(obj, x + p.x, y + p.y);
}

// Takes a position relative to the parent's content area, or an absolute one for a root, and moves
// the object with all its descendants.
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_t* parent = obj->parent;
    if(parent) {
        // A floating object stays put while its parent scrolls, so the scroll offset is left out.
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x += parent->coords.x1;
            y += parent->coords.y1;
        }
        else {
            x += parent->coords.x1 - lv_obj_get_scroll_x(parent);
            y += parent->coords.y1 - lv_obj_get_scroll_y(parent);
        }
        x += lv_obj_get_style_space_left(parent, LV_PART_MAIN);
        y += lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    }
    const int32_t dx = x - obj->coords.x1;
    const int32_t dy = y - obj->coords.y1;
    /* No change must mean no events, or positioning could go round for ever. */
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    lv_area_t parent_fit_area;
    bool on1 = false;
    if(parent) {
        lv_obj_get_content_coords(parent, &parent_fit_area);
        on1 = lv_area_is_in(&obj->coords, &parent_fit_area, 0);
        if(!on1) lv_obj_scrollbar_invalidate(parent);
    }
    lv_area_move(&obj->coords, dx, dy);
    // Coordinates are absolute, so the descendants must shift by the same amount. Floating
    // children go along too, as they are placed relative to this object.
    lv_obj_move_children_by(obj, dx, dy, false);
    if(parent) lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    if(parent) {
        const bool on2 = lv_area_is_in(&obj->coords, &parent_fit_area, 0);
        if(on1 || on2) lv_obj_scrollbar_invalidate(parent);
    }
}

// Changes coordinates only: it sends no events and marks nothing for redrawing, which is left to
// the caller. `ignore_floating` concerns the direct children; deeper down it is false, because a
// floating object must follow its own parent when that moves.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

// Unlike limit_px(), it takes no margins off a limit in percent. With a reference of 200, limits
// of 25 % and 50 % become 50 and 100, so a width of 120 is cut to 100.
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width) {
    if(LV_COORD_IS_PCT(min_width)) min_width = (ref_width * LV_COORD_GET_PCT(min_width)) / 100;
    if(LV_COORD_IS_PCT(max_width)) max_width = (ref_width * LV_COORD_GET_PCT(max_width)) / 100;
    return LV_CLAMP(min_width, width, max_width);
}

int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height) {
    if(LV_COORD_IS_PCT(min_height)) min_height = (ref_height * LV_COORD_GET_PCT(min_height)) / 100;
    if(LV_COORD_IS_PCT(max_height)) max_height = (ref_height * LV_COORD_GET_PCT(max_height)) / 100;
    return LV_CLAMP(min_height, height, max_height);
}

// Also switches the object to the flex layout, so no separate lv_obj_set_layout() is needed.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The value is stored on the child, but the parent's flex layout shares out the space, so the
    // parent must be recomputed. A root has no parent to mark.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}
