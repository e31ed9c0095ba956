/*
 * The flex layout: items (children that are not hidden, floating or ignoring the layout) in
 * tracks along the main axis, wrapping into new tracks when allowed, with growing items sharing a
 * track's free room, and the three place settings spreading items, tracks and cross positions.
 */

#include "lv_internal.h"

namespace {

// The container's flow settings, read once by lv_flex_update() and passed along. main_place
// spreads the items within a track, cross_place sets an item across its track, and track_place
// spreads the tracks over the container.
struct Flex {
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
    bool row;
    bool wrap;
    bool rev;
};

// An item whose main size is a share of the track's free room. Once clamped is set, final_size is
// settled and no longer takes part in the sharing.
struct GrowItem {
    lv_obj_t* item;
    int32_t min_size;
    int32_t max_size;
    int32_t final_size;
    uint32_t grow_value;
    bool clamped;
};

struct Track {
    int32_t track_cross_size;
    int32_t track_main_size;     /* all items */
    // Growing items add no size here, but their gaps are included.
    int32_t track_fix_main_size; /* the items that do not grow */
    uint32_t item_cnt;
    LvArray<GrowItem> grow;
    // False in the measuring pass, where grow.count is raised without storing elements, so the
    // array must not be walked then.
    bool grow_dsc_calc;
};

// Measuring and placing must leave out the same children, or item_cnt would not match the items
// that are placed.
bool skipped(const lv_obj_t* item) {
    return lv_obj_has_flag_any(item, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

int32_t width_with_margin(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) + lv_obj_get_style_margin_left(obj, LV_PART_MAIN) +
           lv_obj_get_style_margin_right(obj, LV_PART_MAIN);
}

int32_t height_with_margin(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) + lv_obj_get_style_margin_top(obj, LV_PART_MAIN) +
           lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN);
}

// Steps to the neighbouring child in flow order. The check for a negative index is needed because
// lv_obj_get_child() counts negative ones from the end. After the last item the id is -1 or the
// child count, and both end the track loops in lv_flex_update().
lv_obj_t* next_item(lv_obj_t* cont, bool rev, int32_t* id) {
    *id += rev ? -1 : 1;
    if(*id < 0) return nullptr;
    return lv_obj_get_child(cont, *id);
}

/* Start offset and extra gap that spread `content_size` over `max_size` for `item_cnt` items. */
void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, int32_t item_cnt,
                   int32_t* start_pos, int32_t* gap) {
    // This also keeps the divisions below from dividing by zero, for a single item as well as for
    // none.
    if(item_cnt <= 1) {
        switch(place) {
            /* A lone item: between keeps it at the start, around and evenly centre it. */
            case LV_FLEX_ALIGN_SPACE_BETWEEN: place = LV_FLEX_ALIGN_START; break;
            case LV_FLEX_ALIGN_SPACE_AROUND:
            case LV_FLEX_ALIGN_SPACE_EVENLY: place = LV_FLEX_ALIGN_CENTER; break;
            default: break;
        }
    }
    // With 100 of room, 60 of content and 4 items, between gives a gap of 13, around a gap of 10
    // and a start of 5, evenly a gap and a start of 8. Content larger than the room makes the
    // offset negative: 120 centred in 100 starts at -10.
    switch(place) {
        case LV_FLEX_ALIGN_CENTER:
            *gap = 0;
            *start_pos += (max_size - content_size) / 2;
            break;
        case LV_FLEX_ALIGN_END:
            *gap = 0;
            *start_pos += max_size - content_size;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN: *gap = (max_size - content_size) / (item_cnt - 1); break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap += (max_size - content_size) / item_cnt;
            *start_pos += *gap / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = (max_size - content_size) / (item_cnt + 1);
            *start_pos += *gap;
            break;
        default: *gap = 0; break;
    }
}

/* The items of the track starting at `item_start_id`; returns the first item of the next. */
int32_t find_track_end(lv_obj_t* cont, Flex* f, int32_t item_start_id, int32_t max_main_size, int32_t item_gap,
                       Track* t) {
    const int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    const int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    /* A size that follows the items leaves nothing to wrap at. */
    if(f->wrap && ((f->row && w_set == LV_SIZE_CONTENT) || (!f->row && h_set == LV_SIZE_CONTENT))) f->wrap = false;
    // Choosing the two functions by axis lets the rest of the search serve rows and columns alike.
    auto main_size = f->row ? width_with_margin : height_with_margin;
    auto cross_size = f->row ? height_with_margin : width_with_margin;

    t->track_main_size = 0;
    t->track_fix_main_size = 0;
    t->track_cross_size = 0;
    t->item_cnt = 0;
    t->grow = {};

    int32_t item_id = item_start_id;
    lv_obj_t* item = lv_obj_get_child(cont, item_id);
    while(item) {
        // Such an item ends the track even when wrapping is off. The id test lets it open its own
        // track, which would otherwise stay empty.
        if(item_id != item_start_id && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!skipped(item)) {
            const uint8_t grow_value = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow_value) {
                // Only the gap is counted, so a growing item does not itself cause a wrap; its
                // size comes later from the room left over.
                t->track_fix_main_size += item_gap;
                if(t->grow_dsc_calc) {
                    GrowItem g = {};
                    g.item = item;
                    g.min_size = f->row ? lv_obj_get_style_min_width(item, LV_PART_MAIN) : lv_obj_get_style_min_height(item, LV_PART_MAIN);
                    g.max_size = f->row ? lv_obj_get_style_max_width(item, LV_PART_MAIN) : lv_obj_get_style_max_height(item, LV_PART_MAIN);
                    g.grow_value = grow_value;
                    t->grow.push(g);
                }
                else {
                    t->grow.count++; /* counted only */
                }
            }
            else {
                const int32_t item_size = main_size(item);
                // The sum already holds the gap before this item. With 100 of room, a gap of 10
                // and items of 40, the sum goes 50, then 100 as 50 + 40 fits, and the third item
                // opens a new track.
                if(f->wrap && t->track_fix_main_size + item_size > max_main_size) break;
                t->track_fix_main_size += item_size + item_gap;
            }
            t->track_cross_size = LV_MAX(cross_size(item), t->track_cross_size);
            t->item_cnt++;
        }
        item = next_item(cont, f->rev, &item_id);
    }
    /* There is no gap after the last item. */
    if(t->track_fix_main_size > 0) t->track_fix_main_size -= item_gap;
    /* With an item that grows, the track takes the whole room. */
    t->track_main_size = t->grow.count ? max_main_size : t->track_fix_main_size;
    /* A track has at least one item, however wide. */
    if(item && item_id == item_start_id) {
        item = lv_obj_child(cont, static_cast<uint32_t>(item_id));
        // Moving the id past the item is essential: returning the start id would make the caller
        // measure the same track for ever.
        next_item(cont, f->rev, &item_id);
        if(item) {
            t->track_cross_size = cross_size(item);
            t->track_main_size = main_size(item);
            t->item_cnt = 1;
        }
    }
    return item_id;
}

// Gives the growing items of one track their sizes, then moves every item to its place.
// item_last_id is the first item of the next track and is not touched.
void children_repos(lv_obj_t* cont, Flex* f, int32_t item_first_id, int32_t item_last_id, int32_t abs_x, int32_t abs_y,
                    int32_t max_main_size, int32_t item_gap, Track* t) {
    /* The growing items' sizes: shares of the free room, again without the clamped ones until
     * none clamps any more. */
    bool reiterate = true;
    // Each repeat needs at least one newly clamped item, so the loop ends. With 300 free, three
    // equal items and a maximum of 50 on the third, the first round gives 100, 100 and 50, the
    // second shares 250 as 125 and 125.
    while(reiterate && t->grow.count) {
        reiterate = false;
        int32_t grow_value_sum = 0;
        int32_t grow_max_size = t->track_main_size - t->track_fix_main_size;
        for(GrowItem& g : t->grow) {
            if(!g.clamped) grow_value_sum += static_cast<int32_t>(g.grow_value);
            else grow_max_size -= g.final_size;
        }
        for(GrowItem& g : t->grow) {
            if(g.clamped) continue;
            // Dividing what is left by the weights that are left hands the rounding rest to the
            // later items: 100 over three becomes 33, 33 and 34. The sum is not zero here, as it
            // still includes this item.
            const int32_t grow_unit = grow_max_size / grow_value_sum;
            const int32_t size = grow_unit * static_cast<int32_t>(g.grow_value);
            const int32_t size_clamp = LV_CLAMP(g.min_size, size, g.max_size);
            if(size_clamp != size) {
                g.clamped = true;
                reiterate = true;
            }
            g.final_size = size_clamp;
            grow_value_sum -= static_cast<int32_t>(g.grow_value);
            grow_max_size -= g.final_size;
        }
    }

    int32_t main_pos = 0;
    int32_t place_gap = 0;
    // In a track with growing items both sizes are equal, so there is nothing to spread.
    place_content(f->main_place, max_main_size, t->track_main_size, static_cast<int32_t>(t->item_cnt), &main_pos,
                  &place_gap);

    lv_obj_t* item = lv_obj_get_child(cont, item_first_id);
    while(item && item_first_id != item_last_id) {
        if(skipped(item)) {
            item = next_item(cont, f->rev, &item_first_id);
            continue;
        }
        if(lv_obj_get_style_flex_grow(item, LV_PART_MAIN)) {
            int32_t s = 0;
            for(const GrowItem& g : t->grow) {
                if(g.item == item) {
                    s = g.final_size;
                    break;
                }
            }
            // Marks the main size as set by the layout. lv_flex_update() looks at these flags to
            // find items that no longer grow and must take their own size again.
            item->w_layout = f->row ? 1 : 0;
            item->h_layout = f->row ? 0 : 1;
            const int32_t current = f->row ? lv_area_get_width(&item->coords) : lv_area_get_height(&item->coords);
            if(s != current) {
                // Invalidated before and after the change, so that both the old and the new area
                // are redrawn.
                lv_obj_invalidate(item);
                // The event needs the coordinates from before the change, so they are copied
                // first.
                lv_area_t old_coords = item->coords;
                if(f->row) lv_area_set_width(&item->coords, s);
                else lv_area_set_height(&item->coords, s);
                lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old_coords);
                lv_obj_send_event(item->parent, LV_EVENT_CHILD_CHANGED, item);
                lv_obj_invalidate(item);
            }
        }
        else {
            item->w_layout = 0;
            item->h_layout = 0;
        }

        /* The item's own box on the cross axis, and its margins before and after it. */
        const int32_t item_cross = f->row ? lv_area_get_height(&item->coords) : lv_area_get_width(&item->coords);
        const int32_t cross_before = f->row ? lv_obj_get_style_margin_top(item, LV_PART_MAIN)
                                            : lv_obj_get_style_margin_left(item, LV_PART_MAIN);
        const int32_t cross_after = f->row ? lv_obj_get_style_margin_bottom(item, LV_PART_MAIN)
                                           : lv_obj_get_style_margin_right(item, LV_PART_MAIN);
        // Start placement, which also serves the settings not handled below.
        int32_t cross_pos = cross_before;
        switch(f->cross_place) {
            case LV_FLEX_ALIGN_CENTER: {
                /* The box is centred on its own, in the track rounded up to an even size (an
                 * item whose size changes by one keeps its place); the margins then shift it by
                 * half their difference, rounded toward zero on its own. */
                const int32_t even_track = (t->track_cross_size + 1) & ~1;
                // In a track of 41 an item of 21 with margins 5 and 2 lands at (42 - 21) / 2 + 3 /
                // 2 = 11; with the margins swapped it lands at 10 - 1 = 9.
                cross_pos = (even_track - item_cross) / 2 + (cross_before - cross_after) / 2;
                break;
            }
            case LV_FLEX_ALIGN_END: cross_pos = t->track_cross_size - item_cross - cross_after; break;
            default: break;
        }

        const int32_t w = lv_obj_get_width(item);
        const int32_t h = lv_obj_get_height(item);
        int32_t tr_x = lv_obj_get_style_translate_x(item, LV_PART_MAIN);
        int32_t tr_y = lv_obj_get_style_translate_y(item, LV_PART_MAIN);
        // Percentages refer to the item's own size, after any growing: 50 % of a width of 80 moves
        // it by 40.
        if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
        if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;

        const int32_t main_before = f->row ? lv_obj_get_style_margin_left(item, LV_PART_MAIN)
                                           : lv_obj_get_style_margin_top(item, LV_PART_MAIN);
        // Coordinates are absolute, so the move is the wanted position minus the present one. An
        // item already in place gives 0 and is neither moved nor redrawn.
        int32_t diff_x = abs_x - item->coords.x1 + tr_x;
        int32_t diff_y = abs_y - item->coords.y1 + tr_y;
        diff_x += f->row ? main_pos + main_before : cross_pos;
        diff_y += f->row ? cross_pos : main_pos + main_before;
        if(diff_x || diff_y) {
            lv_obj_invalidate(item);
            lv_area_move(&item->coords, diff_x, diff_y);
            lv_obj_invalidate(item);
            // The children hold absolute coordinates as well and have to follow the item.
            lv_obj_move_children_by(item, diff_x, diff_y, false);
        }
        // The size is read after growing. The style's gap and the extra one from place_content()
        // add up.
        main_pos += (f->row ? width_with_margin(item) : height_with_margin(item)) + item_gap + place_gap;
        item = next_item(cont, f->rev, &item_first_id);
    }
}

}  // namespace

// Lays out the children in up to two passes over the tracks: one adds up their cross sizes when
// the tracks have to be spread, the other measures each track again and places its items. The
// container's own size and the layout event come last, when the children have settled.
void lv_flex_update(lv_obj_t* cont) {
    Flex f;
    const uint32_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    f.row = !(flow & LV_FLEX_COLUMN);
    f.wrap = (flow & LV_FLEX_WRAP) != 0;
    f.rev = (flow & LV_FLEX_REVERSE) != 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);

    // The gap between tracks lies across the flow: for rows it is the row padding, while the
    // column padding separates the items.
    const int32_t track_gap = !f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    const int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    const int32_t max_main_size = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    // The first item's corner in absolute coordinates, shifted by the scroll position so that a
    // new layout keeps the container scrolled.
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, LV_PART_MAIN) - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, LV_PART_MAIN) - lv_obj_get_scroll_x(cont);

    lv_flex_align_t track_cross_place = f.track_place;
    // Points at the coordinate along which tracks are stacked, so that the code below moves abs_y
    // for rows and abs_x for columns.
    int32_t* cross_pos = f.row ? &abs_y : &abs_x;
    const int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    const int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    /* A container sized by its content has no room to spread tracks in. */
    if((f.row && h_set == LV_SIZE_CONTENT && cont->h_layout == 0) ||
       (!f.row && w_set == LV_SIZE_CONTENT && cont->w_layout == 0)) {
        // A side set by an outer layout has its layout flag set and does not follow the content,
        // so track_place stays in force there.
        track_cross_place = LV_FLEX_ALIGN_START;
    }

    const int32_t child_cnt = static_cast<int32_t>(lv_obj_child_cnt(cont));
    /* An item that stopped growing takes its own size again before the tracks are measured. */
    for(int32_t i = 0; i < child_cnt; i++) {
        lv_obj_t* item = lv_obj_child(cont, static_cast<uint32_t>(i));
        if((item->w_layout || item->h_layout) && !lv_obj_get_style_flex_grow(item, LV_PART_MAIN)) {
            // children_repos() clears these flags too, but only after the track was measured,
            // which would be too late for the wrapping.
            item->w_layout = 0;
            item->h_layout = 0;
            lv_obj_refr_size(item);
        }
    }
    int32_t total_track_cross_size = 0;
    int32_t gap = 0;
    uint32_t track_cnt = 0;
    // Start placement needs no total, so the extra pass is left out.
    if(track_cross_place != LV_FLEX_ALIGN_START) {
        int32_t track_first_item = f.rev ? child_cnt - 1 : 0;
        while(track_first_item < child_cnt && track_first_item >= 0) {
            Track t = {};
            t.grow_dsc_calc = false;
            const int32_t next = find_track_end(cont, &f, track_first_item, max_main_size, item_gap, &t);
            total_track_cross_size += t.track_cross_size + track_gap;
            track_cnt++;
            track_first_item = next;
        }
        // Tracks of 30 and 20 with a gap of 10 add up to 70, less the last gap 60. Centred in 100
        // they start 20 further on.
        if(track_cnt) total_track_cross_size -= track_gap;
        const int32_t max_cross_size = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(track_cross_place, max_cross_size, total_track_cross_size, static_cast<int32_t>(track_cnt),
                      cross_pos, &gap);
    }

    // In reverse flow the walk runs from the last child down. Without children it starts at -1, or
    // at 0 going forward, and the loop does not run.
    int32_t track_first_item = f.rev ? child_cnt - 1 : 0;
    while(track_first_item < child_cnt && track_first_item >= 0) {
        Track t = {};
        t.grow_dsc_calc = true;
        // The same search as in the measuring pass, now storing the growing items that
        // children_repos() needs.
        const int32_t next = find_track_end(cont, &f, track_first_item, max_main_size, item_gap, &t);
        children_repos(cont, &f, track_first_item, next, abs_x, abs_y, max_main_size, item_gap, &t);
        // The array is released by hand for each track, once its items are placed.
        t.grow.reset();
        track_first_item = next;
        *cross_pos += t.track_cross_size + gap + track_gap;
    }

    // A size that follows the content can be worked out only now that the children are in place.
    if(w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) lv_obj_refr_size(cont);
    lv_obj_send_event(cont, LV_EVENT_LAYOUT_CHANGED, nullptr);
}
