/*
 * Rounded-rectangle masks. A corner's coverage comes from a quarter circle traced at four times
 * the resolution with the midpoint algorithm, each pixel row summing where its four sub-rows
 * cross the pixels: the same anti-aliasing as LVGL's, so rounded corners match it. The tables
 * are kept per radius, as the same few radii come back every frame.
 */

#include "lv_draw_sw_blend.h"

// Masks rows of pixels so that drawing stays inside, or outside, a rounded rectangle.
// lv_draw_sw_mask_radius_init() takes the corner table of a radius from a small cache, building it
// on a miss, and lv_draw_sw_mask_apply() then runs a list of such masks over one row of coverage
// values. A mask only points at the cached table, so it must be applied before its slot goes to
// another radius and before lv_draw_sw_cache_deinit(), which also frees the separate scratch
// buffers.
struct LvCircle {
    int32_t radius;
    lv_opa_t* opa;          /* the coverage values, row by row */
    uint16_t* opa_start;    /* radius + 2: where each row's values start */
    uint16_t* x_start;      /* radius + 1: each row's leftmost covered column */
    uint32_t last_used;
};

namespace {

constexpr uint32_t kCacheSize = 8;
LvCircle* cache[kCacheSize];
uint32_t use_counter;

struct Entry {
    int32_t x;
    int32_t y;
    uint8_t opa;
};

/* The midpoint circle algorithm, one step further along the octant from (r, 0). */
struct Midpoint {
    int32_t x;
    int32_t y;
    int32_t d;
    explicit Midpoint(int32_t r) : x(r), y(0), d(1 - r) {}
    bool more() const { return y <= x; }
    // Each step goes one row up and at most one column in. From r = 8 the points are (8, 1), (8,
    // 2), (7, 3), (7, 4), (6, 5) and (5, 6), where more() turns false.
    void step() {
        if(d <= 0) {
            d += 2 * y + 3;
        }
        else {
            d += 2 * (y - x) + 5;
            x--;
        }
        y++;
    }
};

// Fills the tables for a radius of at least 1. Radius 2 gives opa = 0, 224, 80, 224, 0 with
// opa_start = 0, 2, 4, 5 and x_start = 1, 0, 0.
void build(LvCircle* c, int32_t radius) {
    c->radius = radius;
    const size_t max_entries = static_cast<size_t>(radius) * 4 + 8;
    c->opa = static_cast<lv_opa_t*>(lv_malloc_zeroed(max_entries));
    c->opa_start = static_cast<uint16_t*>(lv_malloc_zeroed((radius + 2) * sizeof(uint16_t)));
    c->x_start = static_cast<uint16_t*>(lv_malloc_zeroed((radius + 2) * sizeof(uint16_t)));
    LV_ASSERT_MALLOC(c->opa);
    LV_ASSERT_MALLOC(c->opa_start);
    LV_ASSERT_MALLOC(c->x_start);
    // One fixed value serves this corner; opa_start[1] = 1 closes row 0, so its length comes out
    // as 1 - 0.
    if(radius == 1) {
        c->opa[0] = 180;
        c->opa_start[0] = 0;
        c->opa_start[1] = 1;
        c->opa_start[2] = 1;
        c->x_start[0] = 0;
        return;
    }
    auto* entries = static_cast<Entry*>(lv_malloc_zeroed(max_entries * sizeof(Entry)));
    LV_ASSERT_MALLOC(entries);
    uint32_t n = 0;

    /* One octant: each pixel row gathers four sub-rows. Where the sub-rows cross into the next
     * pixel column the row covers two pixels, split by how many sub-rows reach each. */
    Midpoint cp(radius * 4);
    int32_t row = 0;
    while(cp.more()) {
        int32_t xi[4];
        int32_t xf[4];
        int i = 0;
        for(; i < 4; i++) {
            cp.step();
            if(!cp.more()) break;
            xi[i] = cp.x >> 2;
            xf[i] = cp.x & 3;
        }
        // A pixel row that passes the diagonal before its fourth sub-row is dropped; the 45 degree
        // point below stands in for it.
        if(i != 4) break;
        int split;
        // x falls by at most one sub-pixel per step, so four sub-rows touch at most two pixel
        // columns. Row 0 of radius 2 has x = 8, 8, 7, 7, thus columns 2, 2, 1, 1 and a split of 2.
        if(xi[0] == xi[3]) split = 4;
        else if(xi[0] != xi[1]) split = 1;
        else if(xi[0] != xi[2]) split = 2;
        else split = 3;
        int32_t outer = 0;
        for(int k = 0; k < split; k++) outer += xf[k];
        entries[n++] = {xi[0], row, static_cast<uint8_t>(outer * 16)};
        if(split < 4) {
            // Sub-rows that reached the outer column fill this one completely, four quarters each.
            // The same row gives 2 * 4 + 3 + 3 = 14, stored as 224.
            int32_t inner = split * 4;
            for(int k = split; k < 4; k++) inner += xf[k];
            entries[n++] = {xi[0] - 1, row, static_cast<uint8_t>(inner * 16)};
        }
        row++;
    }

    /* The 45 degree point, where the octant meets its mirror image. */
    const int32_t mid = radius * 723; /* r / sqrt(2) in 1/1024 */
    const int32_t mid_int = mid >> 10;
    if(n == 0 || entries[n - 1].x != mid_int || entries[n - 1].y != mid_int) {
        int32_t frac = mid - (mid_int << 10);
        int32_t v;
        // v runs from 0 to 15, the two halves meeting at 8. Radius 2 has mid = 1446, so frac is
        // 422 and v is 5.
        if(frac <= 512) {
            v = (frac * frac * 2) >> 16;
        }
        else {
            frac = 1024 - frac;
            v = 15 - ((frac * frac * 2) >> 16);
        }
        entries[n++] = {mid_int, mid_int, static_cast<uint8_t>(v * 16)};
    }

    /* The other octant by swapping the axes. */
    for(int32_t k = static_cast<int32_t>(n) - 2; k >= 0; k--) {
        entries[n] = {entries[k].y, entries[k].x, entries[k].opa};
        n++;
    }

    /* Index the rows; the values of a row lie together, the outermost first. */
    int32_t y = 0;
    uint32_t k = 0;
    while(k < n && y <= radius) {
        c->opa_start[y] = static_cast<uint16_t>(k);
        c->x_start[y] = static_cast<uint16_t>(entries[k].x);
        for(; k < n && entries[k].y == y; k++) {
            c->x_start[y] = static_cast<uint16_t>(LV_MIN(static_cast<int32_t>(c->x_start[y]), entries[k].x));
        }
        y++;
    }
    for(; y <= radius + 1; y++) c->opa_start[y] = static_cast<uint16_t>(k);
    for(uint32_t i = 0; i < n; i++) c->opa[i] = entries[i].opa;
    lv_free(entries);
}

// Returns the table for a radius, which the cache keeps owning. A miss takes the first free slot,
// or else the one looked up longest ago.
const LvCircle* get_circle(int32_t radius) {
    use_counter++;
    LvCircle* oldest = nullptr;
    for(uint32_t i = 0; i < kCacheSize; i++) {
        if(cache[i] && cache[i]->radius == radius) {
            cache[i]->last_used = use_counter;
            return cache[i];
        }
    }
    uint32_t slot = 0;
    for(uint32_t i = 0; i < kCacheSize; i++) {
        if(!cache[i]) {
            slot = i;
            oldest = nullptr;
            break;
        }
        if(!oldest || cache[i]->last_used < oldest->last_used) {
            oldest = cache[i];
            slot = i;
        }
    }
    // From here on, a mask that still points at the replaced circle must not be applied.
    if(cache[slot]) {
        lv_free(cache[slot]->opa);
        lv_free(cache[slot]->opa_start);
        lv_free(cache[slot]->x_start);
        lv_free(cache[slot]);
    }
    auto* c = static_cast<LvCircle*>(lv_malloc_zeroed(sizeof(LvCircle)));
    LV_ASSERT_MALLOC(c);
    build(c, radius);
    c->last_used = use_counter;
    cache[slot] = c;
    return c;
}

/* Scales the existing mask value by the new one. */
inline lv_opa_t mask_mix(lv_opa_t mask_act, lv_opa_t mask_new) {
    if(mask_new >= LV_OPA_MAX) return mask_act;
    if(mask_new <= LV_OPA_MIN) return 0;
    return static_cast<lv_opa_t>(LV_UDIV255(mask_act * mask_new));
}

// Works on len values starting at abs_x. FullCover means the buffer was left as it was, Transp
// that nothing of the row shows, whatever the buffer holds, and Changed that the buffer decides.
LvMaskRes apply_radius(const LvRadiusMask* p, lv_opa_t* mask_buf, int32_t abs_x, int32_t abs_y, int32_t len) {
    const lv_area_t& rect = p->rect;
    const int32_t radius = p->radius;
    const bool outer = p->outer;
    if(abs_y < rect.y1 || abs_y > rect.y2) return outer ? LvMaskRes::FullCover : LvMaskRes::Transp;

    /* Rows and spans between the corners: only the sides cut. */
    if((abs_x >= rect.x1 + radius && abs_x + len <= rect.x2 - radius) ||
       (abs_y >= rect.y1 + radius && abs_y <= rect.y2 - radius)) {
        if(!outer) {
            // For a rectangle from 10 to 19 and a span of 20 from x = 6, last is 4 and first is
            // 14: values 0 to 3 and 14 to 19 are cleared.
            const int32_t last = rect.x1 - abs_x;
            if(last > len) return LvMaskRes::Transp;
            if(last >= 0) std::memset(&mask_buf[0], 0, static_cast<size_t>(last));
            const int32_t first = rect.x2 - abs_x + 1;
            if(first <= 0) return LvMaskRes::Transp;
            if(first < len) std::memset(&mask_buf[first], 0, static_cast<size_t>(len - first));
            if(last == 0 && first == len) return LvMaskRes::FullCover;
            return LvMaskRes::Changed;
        }
        int32_t first = rect.x1 - abs_x;
        if(first < 0) first = 0;
        if(first <= len) {
            // Here last is a count, not a position: the same numbers clear 10 values from index 4.
            int32_t last = rect.x2 - abs_x - first + 1;
            if(first + last > len) last = len - first;
            if(last >= 0) std::memset(&mask_buf[first], 0, static_cast<size_t>(last));
        }
        return LvMaskRes::Changed;
    }

    const int32_t k = rect.x1 - abs_x;
    const int32_t w = lv_area_get_width(&rect);
    const int32_t h = lv_area_get_height(&rect);
    const int32_t rel_y = abs_y - rect.y1;
    // Rows count outward from the corner's centre: at height 10 and radius 2, rows 0 and 1 become
    // 1 and 0, rows 8 and 9 become 0 and 1.
    const int32_t cir_y = rel_y < radius ? radius - rel_y - 1 : rel_y - (h - radius);
    const LvCircle* c = p->circle;
    const int32_t aa_len = c->opa_start[cir_y + 1] - c->opa_start[cir_y];
    const int32_t x_start = c->x_start[cir_y];
    const lv_opa_t* aa_opa = &c->opa[c->opa_start[cir_y]];
    int32_t cir_x_right = k + w - radius + x_start;
    int32_t cir_x_left = k + radius - x_start - 1;
    int32_t i;
    if(!outer) {
        for(i = 0; i < aa_len; i++) {
            // The table holds a row outermost first while i runs outward, hence the reversed
            // index. In the top row of a 10 wide rectangle with radius 2, 224 goes to columns 8
            // and 1, then 80 to columns 9 and 0.
            const lv_opa_t opa = aa_opa[aa_len - i - 1];
            if(cir_x_right + i >= 0 && cir_x_right + i < len) mask_buf[cir_x_right + i] = mask_mix(opa, mask_buf[cir_x_right + i]);
            if(cir_x_left - i >= 0 && cir_x_left - i < len) mask_buf[cir_x_left - i] = mask_mix(opa, mask_buf[cir_x_left - i]);
        }
        cir_x_right = LV_CLAMP(0, cir_x_right + i, len);
        std::memset(&mask_buf[cir_x_right], 0, static_cast<size_t>(len - cir_x_right));
        cir_x_left = LV_CLAMP(0, cir_x_left - aa_len + 1, len);
        std::memset(&mask_buf[0], 0, static_cast<size_t>(cir_x_left));
    }
    else {
        for(i = 0; i < aa_len; i++) {
            const lv_opa_t opa = static_cast<lv_opa_t>(255 - aa_opa[aa_len - 1 - i]);
            if(cir_x_right + i >= 0 && cir_x_right + i < len) mask_buf[cir_x_right + i] = mask_mix(opa, mask_buf[cir_x_right + i]);
            if(cir_x_left - i >= 0 && cir_x_left - i < len) mask_buf[cir_x_left - i] = mask_mix(opa, mask_buf[cir_x_left - i]);
        }
        // Between the two curves nothing may show: columns 2 to 7 in the same example.
        const int32_t clr_start = LV_CLAMP(0, cir_x_left + 1, len);
        const int32_t clr_len = LV_CLAMP(0, cir_x_right - clr_start, len - clr_start);
        std::memset(&mask_buf[clr_start], 0, static_cast<size_t>(clr_len));
    }
    return LvMaskRes::Changed;
}

}  // namespace

void lv_draw_sw_mask_radius_init(LvRadiusMask* m, const lv_area_t* rect, int32_t radius, bool outer) {
    const int32_t short_side = LV_MIN(lv_area_get_width(rect), lv_area_get_height(rect));
    // Two corners must fit along the shorter side: a 10 by 7 rectangle limits the radius to 3.
    if(radius > short_side >> 1) radius = short_side >> 1;
    if(radius < 0) radius = 0;
    m->rect = *rect;
    m->radius = radius;
    m->outer = outer;
    m->circle = radius > 0 ? get_circle(radius) : nullptr;
}

// The masks, ended by a null pointer, all scale the same buffer, so the caller fills it with
// starting values first. A mask that hides the row ends the walk at once.
LvMaskRes lv_draw_sw_mask_apply(const LvRadiusMask* const* masks, lv_opa_t* mask_buf, int32_t abs_x, int32_t abs_y,
                                int32_t len) {
    bool changed = false;
    for(uint32_t i = 0; masks[i]; i++) {
        const LvMaskRes res = apply_radius(masks[i], mask_buf, abs_x, abs_y, len);
        if(res == LvMaskRes::Transp) return LvMaskRes::Transp;
        if(res == LvMaskRes::Changed) changed = true;
    }
    return changed ? LvMaskRes::Changed : LvMaskRes::FullCover;
}

namespace {

struct Scratch {
    void* mem;
    size_t size;
};
Scratch scratch[4];

}  // namespace

// Returns a block of at least size bytes for slot 0 to 3. A larger request replaces the block
// without copying its contents, so earlier pointers for that slot end there.
void* lv_draw_sw_scratch(uint32_t slot, size_t size) {
    Scratch& s = scratch[slot];
    if(size > s.size) {
        // The old block goes only after the new one exists; a failed request leaves the slot as it
        // was.
        void* mem = lv_malloc(size);
        if(!mem) return nullptr;
        lv_free(s.mem);
        s.mem = mem;
        s.size = size;
    }
    return s.mem;
}

void lv_draw_sw_cache_deinit(void) {
    for(Scratch& s : scratch) {
        lv_free(s.mem);
        s = {};
    }
    for(LvCircle*& c : cache) {
        if(!c) continue;
        lv_free(c->opa);
        lv_free(c->opa_start);
        lv_free(c->x_start);
        lv_free(c);
        c = nullptr;
    }
}
