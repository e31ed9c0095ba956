/*
 * Size, position, alignment and content size, the layout pass, and the flex layout.
 *
 * The layout pass walks a tree bottom-up: children first, then their parent's size, position and
 * layout, since a content-sized parent follows its children. A change marks what depends on it
 * (the parent, the children) stale, and the pass repeats until nothing is stale.
 */

#include "lv_internal.h"

namespace {

// Limit for lv_obj_update_layout_root: sizes that keep changing each other, for example through an
// event callback, would otherwise loop forever.
constexpr int kMaxLayoutPasses = 32;

int32_t border(const lv_obj_t* obj) { return lv_obj_get_style_border_width(obj, LV_PART_MAIN); }
int32_t pad_left(const lv_obj_t* obj) { return lv_obj_get_style_pad_left(obj, LV_PART_MAIN); }
int32_t pad_right(const lv_obj_t* obj) { return lv_obj_get_style_pad_right(obj, LV_PART_MAIN); }
int32_t pad_top(const lv_obj_t* obj) { return lv_obj_get_style_pad_top(obj, LV_PART_MAIN); }
int32_t pad_bottom(const lv_obj_t* obj) { return lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN); }

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t abs32(int32_t a) { return a < 0 ? -a : a; }

/* Where the parent's content area starts on the display, with its scrolling (unless the child
 * floats above it). */
lv_point_t content_origin(const lv_obj_t* parent, bool floating) {
    lv_point_t p;
    // The content area starts inside border and padding. With x1 10, border 2, left padding 5 and
    // scroll 30, a floating child gets 17 and a scrolled one 17 - 30 = -13.
    p.x = parent->coords.x1 + border(parent) + pad_left(parent);
    p.y = parent->coords.y1 + border(parent) + pad_top(parent);
    if(!floating) {
        p.x -= lv_obj_get_scroll_x(parent);
        p.y -= lv_obj_get_scroll_y(parent);
    }
    return p;
}

/* A size style value in pixels: percentages of `parent_size`; LV_SIZE_CONTENT stays as it is. */
int32_t resolve(int32_t v, int32_t parent_size) {
    // The product is taken in 64 bits so that a large parent size cannot overflow. The division
    // truncates: 50 % of 101 is 50.
    if(LV_COORD_IS_PCT(v)) return static_cast<int32_t>(static_cast<int64_t>(parent_size) * LV_COORD_GET_PCT(v) / 100);
    return v;
}

// The minimum is applied last and so wins over a smaller maximum: size 50 with max 80 and min 100
// gives 100. A limit that is still no pixel value after resolving is skipped.
int32_t clamp_size(int32_t size, int32_t min_v, int32_t max_v, int32_t parent_size) {
    max_v = resolve(max_v, parent_size);
    min_v = resolve(min_v, parent_size);
    if(LV_COORD_IS_PX(max_v)) size = min32(size, max_v);
    if(LV_COORD_IS_PX(min_v)) size = max32(size, min_v);
    return size;
}

// Alignments whose x counts from the left edge. Such a child stays put when the parent's width
// changes, so children_extent may measure it where it stands; a centred child measured that way
// would feed the parent's width back into itself.
bool left_aligned(lv_align_t a) {
    return a == LV_ALIGN_DEFAULT || a == LV_ALIGN_TOP_LEFT || a == LV_ALIGN_LEFT_MID || a == LV_ALIGN_BOTTOM_LEFT;
}

bool top_aligned(lv_align_t a) {
    return a == LV_ALIGN_DEFAULT || a == LV_ALIGN_TOP_LEFT || a == LV_ALIGN_TOP_MID || a == LV_ALIGN_TOP_RIGHT;
}

/*
 * How much room the children need along one axis, from the start of the content area. Children
 * that float or are hidden do not count, nor ones sized in percent of this object (they would
 * follow it). Children placed from the start count where they are; others by their size and
 * offset.
 */
int32_t children_extent(lv_obj_t* obj, bool horizontal) {
    // The children's coordinates carry the scrolling, so the origin must carry it too; the
    // differences below then do not depend on the scroll position.
    const lv_point_t origin = content_origin(obj, false);
    // With no child that counts, this minimum is returned and loses against the object's own
    // content in content_size.
    int32_t extent = LV_COORD_MIN;
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t size_style = horizontal ? lv_obj_get_style_width(child, LV_PART_MAIN)
                                              : lv_obj_get_style_height(child, LV_PART_MAIN);
        // Once the layout has set this axis, the size no longer follows the percentage style, so
        // the child counts after all.
        const bool by_layout = horizontal ? child->w_layout : child->h_layout;
        if(!by_layout && LV_COORD_IS_PCT(size_style)) continue;
        const lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
        const bool from_start = lv_obj_is_layout_positioned(child) || (horizontal ? left_aligned(align) : top_aligned(align));
        int32_t need;
        if(horizontal) {
            const int32_t ml = lv_obj_get_style_margin_left(child, LV_PART_MAIN);
            const int32_t mr = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
            // x2 is the last pixel inside the child, hence the + 1. With origin 10, x2 59 and
            // right margin 5 the need is 55. For other alignments the size and margins count, plus
            // the offset as a distance whichever way it points.
            if(from_start) need = child->coords.x2 + mr + 1 - origin.x;
            else need = lv_area_get_width(&child->coords) + ml + mr + abs32(lv_obj_get_style_x(child, LV_PART_MAIN));
        }
        else {
            const int32_t mt = lv_obj_get_style_margin_top(child, LV_PART_MAIN);
            const int32_t mb = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
            if(from_start) need = child->coords.y2 + mb + 1 - origin.y;
            else need = lv_area_get_height(&child->coords) + mt + mb + abs32(lv_obj_get_style_y(child, LV_PART_MAIN));
        }
        extent = max32(extent, need);
    }
    return extent;
}

// Takes the larger of the object's own content and its children, then adds the frame. A need of 55
// with paddings of 5 and 5 and a border of 2 gives 55 + 10 + 4 = 69.
int32_t content_size(lv_obj_t* obj, bool horizontal) {
    const lv_point_t self = lv_obj_get_self_size(obj);
    int32_t inner = max32(horizontal ? self.x : self.y, children_extent(obj, horizontal));
    inner = max32(inner, 0);
    const int32_t pads = horizontal ? pad_left(obj) + pad_right(obj) : pad_top(obj) + pad_bottom(obj);
    return inner + pads + 2 * border(obj);
}

// Marks direct children only. Deeper levels are marked when a child's own size changes in turn.
void mark_children_dirty(lv_obj_t* obj) {
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) lv_obj_mark_layout_as_dirty(lv_obj_child(obj, i));
}

bool depends_on_children(const lv_obj_t* obj);

/* New size of an object, with the events and marks that go with it. */
void resize(lv_obj_t* obj, int32_t w, int32_t h, bool mark_parent) {
    // An unchanged size raises no marks and no event; this is what lets the repeated passes come
    // to an end.
    if(w == lv_area_get_width(&obj->coords) && h == lv_area_get_height(&obj->coords)) return;
    lv_area_t old = obj->coords;
    // Invalidated before and after the change, so that both the area given up and the area gained
    // are redrawn.
    lv_obj_invalidate(obj);
    // The top left corner stays where it is and x2 is inclusive: x1 10 and w 50 give x2 59. An
    // object aligned to another edge is put right by the lv_obj_refr_pos that follows.
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    lv_obj_invalidate(obj);
    mark_children_dirty(obj);
    lv_obj_t* parent = obj->parent;
    // A parent with a fixed size and no layout does not care about its child's size. Children are
    // walked before their parent, so a parent marked here is usually handled later in the same
    // pass.
    if(mark_parent && parent &&
       (depends_on_children(parent) || lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE))
        lv_obj_mark_layout_as_dirty(parent);
    // Sent last, so handlers find the new coordinates and marks in place. The old area is a local
    // variable and its pointer is valid only during the event.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
}

// True for a content size on either axis. The content may also be the object's own, such as text,
// which is why lv_obj_refresh_self_size asks this as well.
bool depends_on_children(const lv_obj_t* obj) {
    return lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
           lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
}

void layout_update_core(lv_obj_t* obj) {
    // The walk goes through clean objects too, because a stale child may sit below a parent that
    // is not marked.
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) layout_update_core(lv_obj_child(obj, i));
    if(!obj->layout_inv) return;
    // Cleared before the work, so that a mark set on this object by the steps below or by a
    // callback survives into the next pass.
    obj->layout_inv = 0;
    // Size comes before position, since the alignment in lv_obj_refr_pos uses the object's width
    // and height.
    lv_obj_refr_size(obj);
    lv_obj_refr_pos(obj);
    if(lv_obj_child_count(obj) && lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) {
        lv_flex_update(obj);
        lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
}

/* ---- flex ---- */

struct FlexItem {
    lv_obj_t* obj;
    int32_t main;  /* size along the main axis */
    int32_t cross; /* size along the cross axis */
    int32_t main_before, main_after, cross_before, cross_after; /* margins */
    // Weight for sharing the free space; 0 means the item keeps its own size.
    uint8_t grow;
    bool fixed; /* grow size settled */
};

// A run of consecutive entries in the item array, from first to first + count - 1. Changing the
// order of the items after the tracks are built would break these ranges.
struct FlexTrack {
    uint32_t first;
    uint32_t count;
    int32_t main; /* items, margins and gaps; grow items count their margins only */
    int32_t cross;
    // Above 0 when the track has something to grow. flex_grow counts its own sum again in each
    // round, as items drop out.
    uint32_t grow_sum;
};

/* Start offset and extra gap that spread `content` over `space` for `count` items. */
void place_content(lv_flex_align_t place, int32_t space, int32_t content, uint32_t count, int32_t* start,
                   int32_t* gap) {
    // Negative when the content is too large. END then starts before the area by the whole excess,
    // CENTER by half of it.
    const int32_t free = space - content;
    *start = 0;
    *gap = 0;
    // One item leaves nothing to spread and is centred, for SPACE_BETWEEN too. This also keeps the
    // divisions by n and n - 1 away from zero. The comparison relies on the three space values
    // standing last in the enum.
    if(count <= 1 && place >= LV_FLEX_ALIGN_SPACE_EVENLY) place = LV_FLEX_ALIGN_CENTER;
    /* Without room to spread, the space values behave as in CSS: from the start, or centred. */
    if(free < 0 && place == LV_FLEX_ALIGN_SPACE_BETWEEN) place = LV_FLEX_ALIGN_START;
    if(free < 0 && (place == LV_FLEX_ALIGN_SPACE_AROUND || place == LV_FLEX_ALIGN_SPACE_EVENLY))
        place = LV_FLEX_ALIGN_CENTER;
    const int32_t n = static_cast<int32_t>(count);
    switch(place) {
        case LV_FLEX_ALIGN_END: *start = free; break;
        case LV_FLEX_ALIGN_CENTER: *start = free / 2; break;
        // With 40 free and 3 items, the gap is 40 / 4 = 10 and so is the start. These gaps come on
        // top of the styled gap, which the caller has already counted in the content.
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = free / (n + 1);
            *start = *gap;
            break;
        // With 40 free and 3 items, the gap is 13 and the start is half of that, 6.
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap = free / n;
            *start = *gap / 2;
            break;
        // With 40 free and 3 items, the two gaps between them get 20 each and the start stays 0.
        case LV_FLEX_ALIGN_SPACE_BETWEEN: *gap = free / (n - 1); break;
        default: break;
    }
}

/* Shares `space` among the grow items of a track by their grow values, within their limits. */
void flex_grow(LvArray<FlexItem>& items, const FlexTrack& t, int32_t space, bool row, int32_t parent_main) {
    for(uint32_t i = t.first; i < t.first + t.count; i++) items[i].fixed = items[i].grow == 0;
    // Each round that hits a limit settles at least one item, so count + 1 rounds are enough.
    // Space 300 for three items of grow 1, the first with a maximum of 60: round one gives 100
    // each and settles the first at 60; round two shares the remaining 240 as 120 and 120.
    for(uint32_t round = 0; round <= t.count; round++) {
        uint32_t grow_sum = 0;
        int32_t left = space;
        for(uint32_t i = t.first; i < t.first + t.count; i++) {
            if(items[i].fixed) {
                // Items without grow are not subtracted here, because the caller has already taken
                // their sizes out of the space.
                if(items[i].grow) left -= items[i].main;
            }
            else {
                grow_sum += items[i].grow;
            }
        }
        // All items are settled. Space that is still left over goes to place_content, which
        // spreads it by the main placement.
        if(grow_sum == 0) return;
        // Minimum sizes can use up more than the space; the remaining items then get a share of 0
        // instead of a negative one.
        left = max32(left, 0);
        bool clamped = false;
        uint32_t grow_done = 0;
        int32_t given = 0;
        for(uint32_t i = t.first; i < t.first + t.count; i++) {
            FlexItem& it = items[i];
            if(it.fixed) continue;
            grow_done += it.grow;
            /* Cumulative shares, so the rounding remainder lands on the last item. */
            const int32_t upto = static_cast<int32_t>(static_cast<int64_t>(left) * grow_done / grow_sum);
            // With 100 left and three items of grow 1 the running totals are 33, 66 and 100, so
            // the sizes are 33, 33 and 34.
            int32_t size = upto - given;
            given = upto;
            const int32_t min_v = row ? lv_obj_get_style_min_width(it.obj, LV_PART_MAIN) : lv_obj_get_style_min_height(it.obj, LV_PART_MAIN);
            const int32_t max_v = row ? lv_obj_get_style_max_width(it.obj, LV_PART_MAIN) : lv_obj_get_style_max_height(it.obj, LV_PART_MAIN);
            const int32_t limited = clamp_size(size, min_v, max_v, parent_main);
            it.main = limited;
            // The limit changed the share, so the others have to divide what remains without this
            // item. Their sizes from this round are overwritten in the next one.
            if(limited != size) {
                it.fixed = true;
                clamped = true;
            }
        }
        if(!clamped) return;
    }
}

/* The layout sets the item's size along the main axis. */
void set_main_size(lv_obj_t* obj, bool row, int32_t size) {
    // The flag makes lv_obj_refr_size leave this axis alone; without it the next pass would
    // restore the style size and the two would fight. It is set even when the size already fits.
    if(row) obj->w_layout = 1;
    else obj->h_layout = 1;
    const int32_t w = row ? size : lv_area_get_width(&obj->coords);
    const int32_t h = row ? lv_area_get_height(&obj->coords) : size;
    if(w == lv_area_get_width(&obj->coords) && h == lv_area_get_height(&obj->coords)) return;
    /* The container is being laid out right now; the item's own content follows next pass. */
    resize(obj, w, h, false);
    // In the next pass lv_obj_refr_size works out the other axis again. If that changes the size,
    // the container is marked through resize and places its items anew.
    lv_obj_mark_layout_as_dirty(obj);
}

}  // namespace

int32_t lv_obj_get_border_width(const lv_obj_t* obj) { return border(obj); }

// The object's handlers write the size of its own content into the point during the event. If none
// answers, the size is 0 by 0.
lv_point_t lv_obj_get_self_size(lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p;
}

// Works out the size from the styles and returns whether it changed. The position is left to the
// caller.
bool lv_obj_refr_size(lv_obj_t* obj) {
    // An object without a parent is a root: it ignores size styles and covers its display from
    // 0,0. A root that belongs to no display is left alone.
    if(!obj->parent) {
        lv_display_t* disp = lv_display_of_root(obj);
        if(!disp) return false;
        const bool changed = obj->coords.x1 != 0 || obj->coords.y1 != 0 ||
                             lv_area_get_width(&obj->coords) != disp->hor_res ||
                             lv_area_get_height(&obj->coords) != disp->ver_res;
        if(changed) {
            lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
            mark_children_dirty(obj);
        }
        return changed;
    }
    lv_obj_t* parent = obj->parent;
    // The parent is sized after its children, so these may be its values from before the pass.
    // When the parent then changes, resize marks the children and the next pass corrects their
    // percentages.
    const int32_t parent_w = lv_obj_get_content_width(parent);
    const int32_t parent_h = lv_obj_get_content_height(parent);
    // An axis set by the layout keeps its present size; only the other one is computed from the
    // styles.
    int32_t w = lv_area_get_width(&obj->coords);
    int32_t h = lv_area_get_height(&obj->coords);
    if(!obj->w_layout) {
        const int32_t sw = lv_obj_get_style_width(obj, LV_PART_MAIN);
        w = sw == LV_SIZE_CONTENT ? content_size(obj, true) : resolve(sw, parent_w);
        w = clamp_size(w, lv_obj_get_style_min_width(obj, LV_PART_MAIN), lv_obj_get_style_max_width(obj, LV_PART_MAIN),
                       parent_w);
    }
    if(!obj->h_layout) {
        const int32_t sh = lv_obj_get_style_height(obj, LV_PART_MAIN);
        h = sh == LV_SIZE_CONTENT ? content_size(obj, false) : resolve(sh, parent_h);
        h = clamp_size(h, lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                       lv_obj_get_style_max_height(obj, LV_PART_MAIN), parent_h);
    }
    // A percentage of a parent whose padding and border exceed its size comes out negative. A size
    // of 0 is stored as x2 = x1 - 1.
    w = max32(w, 0);
    h = max32(h, 0);
    if(w == lv_area_get_width(&obj->coords) && h == lv_area_get_height(&obj->coords)) return false;
    resize(obj, w, h, true);
    return true;
}

// Places the object by its alignment, with the x and y styles as offsets from that anchor. Roots
// stay at 0,0, and children of a layout are placed by lv_flex_update instead.
void lv_obj_refr_pos(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(!parent || lv_obj_is_layout_positioned(obj)) return;
    const int32_t pw = lv_obj_get_content_width(parent);
    const int32_t ph = lv_obj_get_content_height(parent);
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    int32_t x = resolve(lv_obj_get_style_x(obj, LV_PART_MAIN), pw);
    int32_t y = resolve(lv_obj_get_style_y(obj, LV_PART_MAIN), ph);
    switch(lv_obj_get_style_align(obj, LV_PART_MAIN)) {
        // The halves are rounded one by one: pw 100 and w 51 give 50 - 25 = 25. lv_obj_align_to
        // computes its middle the same way, so both agree to the pixel.
        case LV_ALIGN_TOP_MID: x += pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += pw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y += ph - h; break;
        case LV_ALIGN_BOTTOM_MID:
            x += pw / 2 - w / 2;
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += pw - w;
            y += ph - h;
            break;
        case LV_ALIGN_LEFT_MID: y += ph / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID:
            x += pw - w;
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x += pw / 2 - w / 2;
            y += ph / 2 - h / 2;
            break;
        // The remaining values, including the OUT ones, leave x and y as offsets from the top left
        // of the content area.
        default: break;
    }
    // A percentage here refers to the object's own size, not the parent's: -50 % moves it left by
    // half its width.
    x += resolve(lv_obj_get_style_translate_x(obj, LV_PART_MAIN), w);
    y += resolve(lv_obj_get_style_translate_y(obj, LV_PART_MAIN), h);
    lv_obj_move_to(obj, x, y);
}

// x and y count from the start of the parent's content area; for a root they are display
// coordinates.
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    if(obj->parent) {
        const lv_point_t origin = content_origin(obj->parent, lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING));
        x += origin.x;
        y += origin.y;
    }
    const int32_t dx = x - obj->coords.x1;
    const int32_t dy = y - obj->coords.y1;
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    obj->coords.x1 += dx;
    obj->coords.x2 += dx;
    obj->coords.y1 += dy;
    obj->coords.y2 += dy;
    // Coordinates are absolute, so the whole subtree must be shifted along. Floating children are
    // included, as they stay clear of their parent's scrolling but not of its moves.
    lv_obj_move_children_by(obj, dx, dy, false);
    lv_obj_invalidate(obj);
    // The position of a child counts in children_extent, so a content-sized parent must be
    // measured again.
    if(obj->parent && depends_on_children(obj->parent)) lv_obj_mark_layout_as_dirty(obj->parent);
}

void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy, bool ignore_floating) {
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        // The exception holds for direct children only. The recursive call passes false, because a
        // floating object further down goes along with its own parent.
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        child->coords.x1 += dx;
        child->coords.x2 += dx;
        child->coords.y1 += dy;
        child->coords.y2 += dy;
        lv_obj_move_children_by(child, dx, dy, false);
    }
}

void lv_obj_update_layout_root(lv_obj_t* root) {
    /* Event callbacks of a running pass (size or layout changed) that ask for an update get the
     * coordinates as they stand; the running pass repeats until everything settles. */
    if(lv_global.layout_running) return;
    // The flag is global, so while one tree is being laid out a request for another tree returns
    // at once too.
    lv_global.layout_running = true;
    int passes = 0;
    while(root->scr_layout_inv) {
        if(passes++ == kMaxLayoutPasses) {
            LV_LOG_WARN("layout does not settle; left as it is");
            // Only the tree's flag is dropped. Objects that are still marked keep their marks and
            // are taken up when something next marks the tree.
            root->scr_layout_inv = 0;
            break;
        }
        // Cleared before the pass, so that any mark set during it asks for another one.
        root->scr_layout_inv = 0;
        layout_update_core(root);
    }
    lv_global.layout_running = false;
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    // The whole tree of the object is brought up to date, since its size may hang on ancestors and
    // siblings.
    lv_obj_update_layout_root(lv_obj_get_screen(obj));
}

// Both flags are needed: lv_obj_update_layout_root looks at the root's to decide on a pass,
// layout_update_core at the object's. Nothing is computed here.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_get_screen(obj)->scr_layout_inv = 1;
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(!obj->parent) return false;
    // These flags must match the ones lv_flex_update skips. An object left out by both would get
    // no position, and one claimed by both would be moved back and forth.
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    return lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

// To be called when an object's own content has changed. False means the size does not depend on
// the content and nothing was marked.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    if(!depends_on_children(obj)) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
// The setters from here on write local styles, not coordinates. The selector 0 stands for the main
// part in its default state.
void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, 0); }
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    // w has to be in pixels, as the frame is added to it: 100 with paddings of 10 and a border of
    // 2 becomes 124. The frame is read now, so a later change of padding alters the content width
    // instead.
    lv_obj_set_width(obj, w + pad_left(obj) + pad_right(obj) + 2 * border(obj));
}
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + pad_top(obj) + pad_bottom(obj) + 2 * border(obj));
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), 0); }
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }
// The alignment is kept as a style and applied again by lv_obj_refr_pos, so the object follows
// later changes of its parent's size.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    LV_ASSERT_NULL(obj);
    lv_obj_t* parent = obj->parent;
    LV_ASSERT_NULL(parent);
    // The sizes and places read below must be current. Only the tree of obj is updated.
    lv_obj_update_layout(obj);
    if(!base) base = parent;
    lv_area_t b;
    // The parent is measured by its content area, any other base by its outer box, border
    // included.
    if(base == parent) lv_obj_get_content_coords(parent, &b);
    else b = base->coords;
    const int32_t bw = lv_area_get_width(&b);
    const int32_t bh = lv_area_get_height(&b);
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    const int32_t mid_x = bw / 2 - w / 2;
    const int32_t mid_y = bh / 2 - h / 2;
    int32_t x = 0;
    int32_t y = 0;
    switch(align) {
        case LV_ALIGN_TOP_MID: x = mid_x; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = mid_x, y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w, y = bh - h; break;
        case LV_ALIGN_LEFT_MID: y = mid_y; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w, y = mid_y; break;
        case LV_ALIGN_CENTER: x = mid_x, y = mid_y; break;
        // The OUT values put the object beside the base: -h sets its bottom edge right on top of
        // the base, bh its top edge right below.
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = mid_x, y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w, y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = mid_x, y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w, y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w, y = mid_y; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w, y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw, y = mid_y; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw, y = bh - h; break;
        default: break;
    }
    const lv_point_t origin = content_origin(parent, lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING));
    // Converts from the base to the parent's content area. Base x1 100 and width 40,
    // OUT_RIGHT_TOP, offset 5, origin 10: 40 + 100 + 5 - 10 = 135, which lands at 145 on the
    // display. The translation is taken off because lv_obj_refr_pos adds it again.
    x += b.x1 + x_ofs - origin.x - resolve(lv_obj_get_style_translate_x(obj, LV_PART_MAIN), w);
    y += b.y1 + y_ofs - origin.y - resolve(lv_obj_get_style_translate_y(obj, LV_PART_MAIN), h);
    // The result is a plain offset from the top left, so the object does not follow the base when
    // that moves later.
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    lv_obj_set_pos(obj, x, y);
}

// Like the getters below, this gives the coordinates of the last layout. After a change, call
// lv_obj_update_layout first.
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(!obj->parent) return obj->coords.x1;
    // Scrolling is taken out, but alignment and translation are included, so the value can differ
    // from the x style.
    return obj->coords.x1 - content_origin(obj->parent, false).x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(!obj->parent) return obj->coords.y1;
    return obj->coords.y1 - content_origin(obj->parent, false).y;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    // Can be negative when padding and border are wider than the object.
    return lv_obj_get_width(obj) - pad_left(obj) - pad_right(obj) - 2 * border(obj);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - pad_top(obj) - pad_bottom(obj) - 2 * border(obj);
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    const int32_t bw = border(obj);
    area->x1 = obj->coords.x1 + bw + pad_left(obj);
    area->y1 = obj->coords.y1 + bw + pad_top(obj);
    area->x2 = obj->coords.x2 - bw - pad_right(obj);
    area->y2 = obj->coords.y2 - bw - pad_bottom(obj);
}

// Choosing a flow also switches the object to the flex layout.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    // The first value places items along a track, the second places them across within their
    // track, and the third places the tracks in the container.
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) { lv_obj_set_style_flex_grow(obj, grow, 0); }

// Collects the children as items, breaks them into tracks, lets growing items share the free space
// and then moves everything into place. It expects the container's size to be refreshed already,
// as layout_update_core does.
void lv_flex_update(lv_obj_t* cont) {
    const uint32_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    const bool row = !(flow & LV_FLEX_COLUMN);
    const bool wrap = flow & LV_FLEX_WRAP;
    const bool reverse = flow & LV_FLEX_REVERSE;
    const lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    const lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);
    // Items in a row are separated by the column gap and wrapped rows by the row gap; in a column
    // it is the other way round.
    const int32_t gap_main = row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    const int32_t gap_cross = row ? lv_obj_get_style_pad_row(cont, LV_PART_MAIN) : lv_obj_get_style_pad_column(cont, LV_PART_MAIN);
    // A container sized by its content has no limit on that axis, so there is no breaking for lack
    // of room, no growing and no spreading.
    const bool main_content = (row ? lv_obj_get_style_width(cont, LV_PART_MAIN) : lv_obj_get_style_height(cont, LV_PART_MAIN)) == LV_SIZE_CONTENT;
    const bool cross_content = (row ? lv_obj_get_style_height(cont, LV_PART_MAIN) : lv_obj_get_style_width(cont, LV_PART_MAIN)) == LV_SIZE_CONTENT;
    const int32_t main_max = row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    const int32_t cross_max = row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);

    LvArray<FlexItem> items = {};
    const uint32_t n = lv_obj_child_count(cont);
    for(uint32_t k = 0; k < n; k++) {
        // Reversing only changes the reading order; the items are still placed from the start
        // edge.
        lv_obj_t* child = lv_obj_child(cont, reverse ? n - 1 - k : k);
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) continue;
        FlexItem it = {};
        it.obj = child;
        it.grow = lv_obj_get_style_flex_grow(child, LV_PART_MAIN);
        /* An item that stopped growing takes its own size again. */
        const bool by_layout = row ? child->w_layout : child->h_layout;
        const bool other_by_layout = row ? child->h_layout : child->w_layout;
        // A flag on the cross axis is left from a flow in the other direction. Both are cleared
        // before the refresh, or it would keep the old size; an item that still grows gets its
        // flag back in set_main_size.
        if((by_layout && !it.grow) || other_by_layout) {
            child->w_layout = 0;
            child->h_layout = 0;
            lv_obj_refr_size(child);
        }
        it.main = row ? lv_obj_get_width(child) : lv_obj_get_height(child);
        it.cross = row ? lv_obj_get_height(child) : lv_obj_get_width(child);
        it.main_before = row ? lv_obj_get_style_margin_left(child, LV_PART_MAIN) : lv_obj_get_style_margin_top(child, LV_PART_MAIN);
        it.main_after = row ? lv_obj_get_style_margin_right(child, LV_PART_MAIN) : lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        it.cross_before = row ? lv_obj_get_style_margin_top(child, LV_PART_MAIN) : lv_obj_get_style_margin_left(child, LV_PART_MAIN);
        it.cross_after = row ? lv_obj_get_style_margin_bottom(child, LV_PART_MAIN) : lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        items.push(it);
    }

    LvArray<FlexTrack> tracks = {};
    // The inner loop advances i. It takes at least one item per track, even one larger than the
    // container, because a break requires t.count above 0.
    for(uint32_t i = 0; i < items.count;) {
        FlexTrack t = {};
        t.first = i;
        for(; i < items.count; i++) {
            const FlexItem& it = items[i];
            // The first item brings no gap, and a growing one counts only its margins. With 100
            // available, a gap of 10 and items of 40, two make 90; a third would make 140 and
            // opens a new track when wrapping.
            const int32_t add = (t.count ? gap_main : 0) + (it.grow ? 0 : it.main) + it.main_before + it.main_after;
            const bool new_track = lv_obj_has_flag(it.obj, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK) ||
                                   (!main_content && t.main + add > main_max);
            if(wrap && t.count && new_track) break;
            t.main += add;
            t.cross = max32(t.cross, it.cross + it.cross_before + it.cross_after);
            t.grow_sum += it.grow;
            t.count++;
        }
        tracks.push(t);
    }

    int32_t total_cross = 0;
    for(uint32_t k = 0; k < tracks.count; k++) total_cross += tracks[k].cross + (k ? gap_cross : 0);
    /* A single unwrapped track spans the whole content area across. */
    if(!wrap && tracks.count == 1 && !cross_content) {
        // The cross placement of the items now works over the full area, and the track placement
        // has no free space left to act on.
        tracks[0].cross = cross_max;
        total_cross = cross_max;
    }
    int32_t cross_pos = 0;
    int32_t track_gap = 0;
    if(!cross_content) place_content(track_place, cross_max, total_cross, tracks.count, &cross_pos, &track_gap);

    for(uint32_t k = 0; k < tracks.count; k++) {
        FlexTrack& t = tracks[k];
        if(t.grow_sum && !main_content) {
            // t.main holds the fixed items, margins and gaps at this point, so the difference is
            // what the growing items may share. Their final sizes are added next, before
            // place_content measures the rest.
            flex_grow(items, t, main_max - t.main, row, main_max);
            for(uint32_t i = t.first; i < t.first + t.count; i++) t.main += items[i].grow ? items[i].main : 0;
        }
        int32_t pos = 0;
        int32_t item_gap = 0;
        if(!main_content) place_content(main_place, main_max, t.main, t.count, &pos, &item_gap);
        for(uint32_t i = t.first; i < t.first + t.count; i++) {
            FlexItem& it = items[i];
            if(it.grow && !main_content) set_main_size(it.obj, row, it.main);
            int32_t cross_off = it.cross_before;
            // The margin after the item is kept at the far edge: track 100, item 30 and margin 5
            // give an offset of 65.
            if(cross_place == LV_FLEX_ALIGN_END) cross_off = t.cross - it.cross - it.cross_after;
            else if(cross_place == LV_FLEX_ALIGN_CENTER)
                cross_off = (t.cross - (it.cross + it.cross_before + it.cross_after)) / 2 + it.cross_before;
            const int32_t main_at = pos + it.main_before;
            const int32_t cross_at = cross_pos + cross_off;
            const int32_t tx = resolve(lv_obj_get_style_translate_x(it.obj, LV_PART_MAIN), lv_obj_get_width(it.obj));
            const int32_t ty = resolve(lv_obj_get_style_translate_y(it.obj, LV_PART_MAIN), lv_obj_get_height(it.obj));
            // The translation enters only here and not into pos, so a translated item does not
            // push its neighbours.
            lv_obj_move_to(it.obj, (row ? main_at : cross_at) + tx, (row ? cross_at : main_at) + ty);
            pos = main_at + it.main + it.main_after + gap_main + item_gap;
        }
        cross_pos += t.cross + gap_cross + track_gap;
    }
    items.reset();
    tracks.reset();

    /* A content-sized container follows what the layout just placed. */
    if((main_content || cross_content) && lv_obj_refr_size(cont)) {
        // The new size kept the top left corner, so an aligned container has to be placed again.
        // The mark then lets the next pass arrange the items in the new size.
        lv_obj_refr_pos(cont);
        lv_obj_mark_layout_as_dirty(cont);
    }
}
