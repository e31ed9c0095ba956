/*
 * Styles on objects: the style list (local styles first, then added ones newest first, so a walk
 * in order meets the winner of a tie first), the cascade, refreshing after changes, and themes.
 */

#include "lv_internal.h"

namespace {

enum class StateCmp { Same, Redraw, DrawPad, Layout };

/* Properties that move or size what a state change restyles. */
constexpr lv_style_prop_t kLayoutProps[] = {
    LV_STYLE_PAD_TOP,      LV_STYLE_PAD_BOTTOM,   LV_STYLE_PAD_LEFT,        LV_STYLE_PAD_RIGHT,
    LV_STYLE_PAD_COLUMN,   LV_STYLE_PAD_ROW,      LV_STYLE_LAYOUT,          LV_STYLE_TRANSLATE_X,
    LV_STYLE_TRANSLATE_Y,  LV_STYLE_WIDTH,        LV_STYLE_HEIGHT,          LV_STYLE_MIN_WIDTH,
    LV_STYLE_MAX_WIDTH,    LV_STYLE_MIN_HEIGHT,   LV_STYLE_MAX_HEIGHT,      LV_STYLE_BORDER_WIDTH,
    LV_STYLE_TEXT_FONT,    LV_STYLE_TEXT_LETTER_SPACE, LV_STYLE_TEXT_LINE_SPACE, LV_STYLE_X,
    LV_STYLE_Y,            LV_STYLE_ALIGN,        LV_STYLE_MARGIN_TOP,      LV_STYLE_MARGIN_BOTTOM,
    LV_STYLE_MARGIN_LEFT,  LV_STYLE_MARGIN_RIGHT, LV_STYLE_FLEX_FLOW,       LV_STYLE_FLEX_GROW,
};

StateCmp state_compare(const lv_obj_t* obj, lv_state_t state1, lv_state_t state2) {
    StateCmp res = StateCmp::Same;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_style_selector_t selector = obj->styles[i].selector;
        const lv_state_t state = lv_obj_style_get_selector_state(selector);
        const bool valid1 = !(state & ~state1);
        const bool valid2 = !(state & ~state2);
        if(valid1 == valid2) continue;
        const lv_style_t* style = obj->styles[i].style;
        lv_style_value_t v;
        if(lv_obj_style_get_selector_part(selector) == LV_PART_MAIN) {
            for(lv_style_prop_t p : kLayoutProps) {
                if(lv_style_get_prop(style, p, &v) == LV_STYLE_RES_FOUND) return StateCmp::Layout;
            }
        }
        if(res == StateCmp::Same) res = StateCmp::Redraw;
    }
    return res;
}

/* The value of `prop` for `part` in `state` among the object's own styles. */
lv_style_res_t get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_state_t state, lv_style_prop_t prop,
                             lv_style_value_t* v) {
    const uint32_t group = 1u << lv_style_get_prop_group(prop);
    const lv_state_t state_inv = static_cast<lv_state_t>(~state);
    int32_t weight = -1;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& os = obj->styles[i];
        if(!(os.style->has_group & group)) continue;
        if(lv_obj_style_get_selector_part(os.selector) != part) continue;
        const lv_state_t state_act = lv_obj_style_get_selector_state(os.selector);
        /* A style of other states than the object has does not apply. */
        if(state_act & state_inv) continue;
        if(static_cast<int32_t>(state_act) <= weight) continue;
        lv_style_value_t value;
        if(lv_style_get_prop(os.style, prop, &value) != LV_STYLE_RES_FOUND) continue;
        *v = value;
        if(state_act == state) return LV_STYLE_RES_FOUND;
        weight = state_act;
    }
    return weight >= 0 ? LV_STYLE_RES_FOUND : LV_STYLE_RES_NOT_FOUND;
}

/* Resolved values remembered between reads: drawing and layout read the same few properties of
 * the same objects over and over, and resolving one walks the style list and, for inherited
 * properties, the parents. Any change that could alter a resolved value starts a new generation,
 * which makes every entry stale at once.
 * A screen of a few dozen widgets reads about a thousand distinct values per frame, each once or
 * twice, so the table must hold a whole frame's values: with fewer entries, or one entry per
 * slot, a frame evicts what the next frame reads first. Hence sets of four entries. */
struct CacheEntry {
    const lv_obj_t* obj;
    lv_style_value_t value;
    /* Generation (16 bits), part and property in one word: three words an entry on the device,
     * two comparisons a probe. */
    uint32_t tag;
};

constexpr uint32_t kCacheWays = 4;
constexpr uint32_t kCacheSetBits = 8;
CacheEntry g_cache[kCacheWays << kCacheSetBits];
/* Starts at 1: a zeroed entry is never current. */
uint32_t g_generation = 1;
constexpr uint32_t kGenerationLimit = 0x10000;
/* Which way of a set the next miss replaces. Frames read their values in the same order each
 * time, so keeping sets in recency order would only move entries about. */
uint32_t g_victim;

CacheEntry* cache_set(const lv_obj_t* obj, uint32_t part, lv_style_prop_t prop) {
    /* The whole key in one number, so no two keys share a hash, whatever the objects' addresses. */
    const uint64_t key = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(obj)) << 16) | (part << 8) | prop;
    return &g_cache[((key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheSetBits)) * kCacheWays];
}

lv_style_value_t resolve_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    const bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    lv_style_value_t v;
    v.num = 0;
    for(const lv_obj_t* o = obj; o;) {
        if(get_prop_core(o, part, o->state, prop, &v) == LV_STYLE_RES_FOUND) return v;
        if(!inheritable) break;
        /* The main part first, then the parent. */
        if(part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    /* Only the main part takes its class's size; other parts (scroll bars, indicators) are 0. */
    if((prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) && part == LV_PART_MAIN) {
        for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
            const int32_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if(d != 0) {
                v.num = d;
                return v;
            }
        }
        v.num = 0;
        return v;
    }
    return lv_style_prop_get_default(prop);
}

void refresh_children_style(lv_obj_t* obj) {
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_invalidate(child);
        refresh_children_style(child);
    }
}

/* Objects in another blend mode are drawn through a layer (opacity is applied to each drawing). */
void update_layer_type(lv_obj_t* obj) {
    const bool layered = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) != LV_BLEND_MODE_NORMAL;
    if(layered) lv_obj_allocate_spec_attr(obj);
    if(obj->spec_attr) obj->spec_attr->layer_type = layered ? 1 : 0;
}

void insert_style(lv_obj_t* obj, uint32_t index, const lv_style_t* style, lv_style_selector_t selector, bool is_local) {
    LV_ASSERT(obj->style_cnt < 63);
    auto* styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    LV_ASSERT_MALLOC(styles);
    obj->styles = styles;
    std::memmove(obj->styles + index + 1, obj->styles + index, (obj->style_cnt - index) * sizeof(lv_obj_style_t));
    std::memset(&obj->styles[index], 0, sizeof(lv_obj_style_t));
    obj->styles[index].style = style;
    obj->styles[index].selector = selector;
    obj->styles[index].is_local = is_local ? 1 : 0;
    obj->style_cnt++;
    lv_obj_style_cache_invalidate();
}

void erase_style(lv_obj_t* obj, uint32_t index) {
    lv_obj_style_t& entry = obj->styles[index];
    if(entry.is_local) {
        auto* local = const_cast<lv_style_t*>(entry.style);
        lv_style_reset(local);
        lv_free(local);
    }
    std::memmove(obj->styles + index, obj->styles + index + 1, (obj->style_cnt - index - 1) * sizeof(lv_obj_style_t));
    obj->style_cnt--;
    lv_obj_style_cache_invalidate();
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) return const_cast<lv_style_t*>(obj->styles[i].style);
    }
    if(!create) return nullptr;
    auto* style = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
    LV_ASSERT_MALLOC(style);
    lv_style_init(style);
    insert_style(obj, 0, style, selector, true);
    return style;
}

void report_style_change_core(const lv_style_t* style, lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(style == nullptr || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) report_style_change_core(style, lv_obj_child(obj, i));
}

void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

void apply_theme_recursive(lv_theme_t* th, lv_obj_t* obj) {
    const lv_obj_class_t* original = obj->class_p;
    if(original->base_class && original->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = original->base_class;
        lv_obj_style_cache_invalidate();
        apply_theme_recursive(th, obj);
    }
    obj->class_p = original;
    lv_obj_style_cache_invalidate();
    apply_theme(th, obj);
}

}  // namespace

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    /* Added twice it counts once, as the newest. */
    lv_obj_remove_style(obj, style, selector);
    uint32_t i = 0;
    while(i < obj->style_cnt && (obj->styles[i].is_local || obj->styles[i].is_trans)) i++;
    insert_style(obj, i, style, selector, false);
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

bool lv_obj_replace_style(lv_obj_t* obj, const lv_style_t* old_style, const lv_style_t* new_style,
                          lv_style_selector_t selector) {
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool replaced = false;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& os = obj->styles[i];
        if((state != LV_STATE_ANY && lv_obj_style_get_selector_state(os.selector) != state) ||
           (part != LV_PART_ANY && lv_obj_style_get_selector_part(os.selector) != part) || os.style != old_style)
            continue;
        obj->styles[i].style = new_style;
        lv_obj_style_cache_invalidate();
        replaced = true;
    }
    if(replaced) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
    return replaced;
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    /* Removing an empty style changes nothing to refresh. */
    const lv_style_prop_t prop = (style && style->prop_cnt == 0) ? LV_STYLE_PROP_INV : LV_STYLE_PROP_ANY;
    bool deleted = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        const lv_obj_style_t& os = obj->styles[i];
        if((state != LV_STATE_ANY && lv_obj_style_get_selector_state(os.selector) != state) ||
           (part != LV_PART_ANY && lv_obj_style_get_selector_part(os.selector) != part) ||
           (style != nullptr && style != os.style)) {
            i++;
            continue;
        }
        erase_style(obj, i);
        deleted = true;
    }
    if(deleted && prop != LV_STYLE_PROP_INV) lv_obj_refresh_style(obj, part, prop);
}

void lv_obj_style_remove_all_for_delete(lv_obj_t* obj) {
    while(obj->style_cnt) erase_style(obj, obj->style_cnt - 1);
}

void lv_obj_report_style_change(lv_style_t* style) {
    if(!lv_global.style_refr) return;
    for(lv_display_t* d : lv_global.displays) {
        for(lv_obj_t* root : d->screens) report_style_change_core(style, root);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    if(!lv_global.style_refr) return;
    lv_obj_invalidate(obj);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    const uint8_t flags = prop == LV_STYLE_PROP_ANY ? LV_STYLE_PROP_FLAG_ALL : lv_style_prop_get_flags(prop);
    const bool is_layout_refr = flags & LV_STYLE_PROP_FLAG_LAYOUT_UPDATE;
    const bool is_ext_draw = flags & LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE;
    const bool is_inheritable = flags & LV_STYLE_PROP_FLAG_INHERITABLE;
    const bool is_layer_refr = flags & LV_STYLE_PROP_FLAG_LAYER_UPDATE;
    const bool main = part == LV_PART_ANY || part == LV_PART_MAIN;

    if(is_layout_refr) {
        if(main || lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
           lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT) {
            lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
            lv_obj_mark_layout_as_dirty(obj);
        }
    }
    if(main && (prop == LV_STYLE_PROP_ANY || is_layout_refr)) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if(main && is_layer_refr) update_layer_type(obj);
    if(prop == LV_STYLE_PROP_ANY || is_ext_draw) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    if(prop == LV_STYLE_PROP_ANY || (is_inheritable && (is_ext_draw || is_layout_refr))) {
        if(part != LV_PART_SCROLLBAR) refresh_children_style(obj);
    }
}

void lv_obj_enable_style_refresh(bool en) { lv_global.style_refr = en; }

void lv_obj_style_state_changed(lv_obj_t* obj, lv_state_t prev_state, lv_state_t new_state) {
    const StateCmp cmp = state_compare(obj, prev_state, new_state);
    if(cmp != StateCmp::Same) {
        update_layer_type(obj);
        if(cmp == StateCmp::Layout) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
        else lv_obj_invalidate(obj);
    }
    lv_state_t prev = prev_state;
    lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, &prev);
}

void lv_obj_style_cache_invalidate(void) {
    /* Atomic because styles may be built in another thread before they are added to objects. */
    if(__atomic_add_fetch(&g_generation, 1, __ATOMIC_RELAXED) >= kGenerationLimit) {
        /* After a wrap an old entry could pass for current. */
        std::memset(g_cache, 0, sizeof(g_cache));
        __atomic_store_n(&g_generation, 1, __ATOMIC_RELAXED);
    }
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    /* Parts are whole multiples of 0x10000 up to 0xFF0000; anything else is resolved every time. */
    if(part & ~0xFF0000u) return resolve_prop(obj, part, prop);
    const auto part_id = static_cast<uint8_t>(part >> 16);
    CacheEntry* set = cache_set(obj, part_id, prop);
    const uint32_t tag = (__atomic_load_n(&g_generation, __ATOMIC_RELAXED) << 16) | (part_id << 8) | prop;
    for(uint32_t w = 0; w < kCacheWays; w++) {
        if(set[w].tag == tag && set[w].obj == obj) return set[w].value;
    }
    const lv_style_value_t v = resolve_prop(obj, part, prop);
    set[g_victim++ % kCacheWays] = CacheEntry{obj, v, tag};
    return v;
}

bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    lv_style_value_t v;
    return get_prop_core(obj, lv_obj_style_get_selector_part(selector), lv_obj_style_get_selector_state(selector), prop,
                         &v) == LV_STYLE_RES_FOUND;
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_set_prop(local_style(obj, selector, true), prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector) {
    lv_style_t* style = local_style(obj, selector, false);
    return style ? lv_style_get_prop(style, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(!obj->styles[i].is_local || obj->styles[i].selector != selector) continue;
        auto* style = const_cast<lv_style_t*>(obj->styles[i].style);
        if(!lv_style_remove_prop(style, prop)) return false;
        if(lv_style_is_empty(style)) erase_style(obj, i);
        lv_obj_refresh_style(obj, selector, prop);
        return true;
    }
    return false;
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = LV_OPA_COVER;
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        const lv_opa_t o_opa = lv_obj_get_style_opa(o, o == obj ? part : static_cast<lv_part_t>(LV_PART_MAIN));
        if(o_opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(o_opa < LV_OPA_MAX) opa = LV_OPA_MIX2(opa, o_opa);
    }
    if(opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
    return static_cast<lv_opa_t>(opa);
}

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : nullptr;
}

void lv_theme_apply_new(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(!th) return;
    apply_theme_recursive(th, obj);
}

void lv_theme_apply(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(!th) return;
    lv_obj_remove_style_all(obj);
    apply_theme_recursive(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : LV_FONT_DEFAULT;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x29548B);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0x29548B);
}
