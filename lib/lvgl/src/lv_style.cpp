/*
 * Styles: property lists in one block (the values, then the property ids) with a bit mask of the
 * property groups they hold, so an object's cascade skips styles that cannot have a property.
 */

#include "lv_internal.h"

namespace {

// Property flags indexed by property id, filled at compile time from LV_STYLE_PROPS. Ids the list
// skips, such as 3, keep 0, so every uint8_t id is a valid index.
struct PropFlags {
    uint8_t table[256];
    constexpr PropFlags() : table{} {
#define LV_STYLE_PROP_FLAGS_(ID, NAME, name, type, member, flags) table[ID] = static_cast<uint8_t>(flags);
        LV_STYLE_PROPS(LV_STYLE_PROP_FLAGS_)
#undef LV_STYLE_PROP_FLAGS_
    }
};
constexpr PropFlags kPropFlags;

lv_style_value_t* values_of(const lv_style_t* style) { return static_cast<lv_style_value_t*>(style->values_and_props); }

// The ids start right after the last value, so their address depends on prop_cnt. Read them before
// prop_cnt changes.
lv_style_prop_t* props_of(const lv_style_t* style) {
    return reinterpret_cast<lv_style_prop_t*>(values_of(style) + style->prop_cnt);
}

int32_t find_prop(const lv_style_t* style, lv_style_prop_t prop) {
    // The group bit only says the property may be held: TEXT_FONT (90) tests bit 11, which ids 88
    // to 95 share, so a hit still needs the scan. An empty style has no bits and returns here,
    // before its null block is used.
    if(!(style->has_group & (1u << lv_style_get_prop_group(prop)))) return -1;
    const lv_style_prop_t* props = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(props[i] == prop) return static_cast<int32_t>(i);
    }
    return -1;
}

/* Re-packs the style with `count` properties from `values` and `props`. */
void repack(lv_style_t* style, const lv_style_value_t* values, const lv_style_prop_t* props, uint32_t count) {
    // Values come first because they need the stricter alignment; the one-byte ids fit at any
    // address. With 4-byte values, 3 properties take 3 * (4 + 1) = 15 bytes.
    const size_t size = count * (sizeof(lv_style_value_t) + sizeof(lv_style_prop_t));
    void* block = count ? lv_malloc(size) : nullptr;
    if(count) LV_ASSERT_MALLOC(block);
    auto* new_values = static_cast<lv_style_value_t*>(block);
    auto* new_props = reinterpret_cast<lv_style_prop_t*>(new_values + count);
    // Rebuilt from nothing, so a group's bit goes away when its last property is removed.
    uint32_t groups = 0;
    for(uint32_t i = 0; i < count; i++) {
        new_values[i] = values[i];
        new_props[i] = props[i];
        groups |= 1u << lv_style_get_prop_group(props[i]);
    }
    // Freed only after the copy, so `values` and `props` may point into the old block.
    lv_free(style->values_and_props);
    style->values_and_props = block;
    style->prop_cnt = static_cast<uint8_t>(count);
    style->has_group = groups;
    lv_obj_style_cache_invalidate();
}

}  // namespace

// Overwrites the block pointer without freeing it, so a style that already holds values needs
// lv_style_reset() instead.
void lv_style_init(lv_style_t* style) {
    style->values_and_props = nullptr;
    style->has_group = 0;
    style->prop_cnt = 0;
    lv_obj_style_cache_invalidate();
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->values_and_props);
    lv_style_init(style);
}

void lv_style_copy(lv_style_t* dst, const lv_style_t* src) {
    // Resetting dst would free the source's values if both were the same style.
    if(dst == src) return;
    lv_style_reset(dst);
    if(src->prop_cnt) repack(dst, values_of(src), props_of(src), src->prop_cnt);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT(prop != LV_STYLE_PROP_INV && prop != LV_STYLE_PROP_ANY);
    const int32_t i = find_prop(style, prop);
    if(i >= 0) {
        // The property set stays the same, so the count, ids and group bits need no rebuild.
        values_of(style)[i] = value;
        lv_obj_style_cache_invalidate();
        return;
    }
    // prop_cnt is a uint8_t: a 256th property would wrap it to 0.
    LV_ASSERT(style->prop_cnt < 255);
    const uint32_t n = style->prop_cnt;
    lv_style_value_t values[256];
    lv_style_prop_t props[256];
    for(uint32_t k = 0; k < n; k++) {
        values[k] = values_of(style)[k];
        props[k] = props_of(style)[k];
    }
    values[n] = value;
    props[n] = prop;
    repack(style, values, props, n + 1);
}

// Leaves *value untouched when the property is not found.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    const int32_t i = find_prop(style, prop);
    if(i < 0) return LV_STYLE_RES_NOT_FOUND;
    *value = values_of(style)[i];
    return LV_STYLE_RES_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    const int32_t i = find_prop(style, prop);
    if(i < 0) return false;
    lv_style_value_t values[256];
    lv_style_prop_t props[256];
    uint32_t n = 0;
    for(uint32_t k = 0; k < style->prop_cnt; k++) {
        if(static_cast<int32_t>(k) == i) continue;
        values[n] = values_of(style)[k];
        props[n] = props_of(style)[k];
        n++;
    }
    // Removing the last property passes a count of 0, which leaves a null block and no group bits,
    // as after lv_style_init().
    repack(style, values, props, n);
    return true;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

uint8_t lv_style_prop_get_flags(lv_style_prop_t prop) { return kPropFlags.table[prop]; }

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    // Properties not listed below default to 0, so BG_OPA, for one, starts fully transparent.
    v.num = 0;
    switch(prop) {
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
        case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_IMAGE_RECOLOR:
        case LV_STYLE_TEXT_COLOR: v.color = lv_color_black(); break;
        case LV_STYLE_BG_GRAD_STOP:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_OPA:
        case LV_STYLE_TEXT_OPA: v.num = LV_OPA_COVER; break;
        // Sets the whole pointer, as num covers only part of the union where pointers are 64-bit.
        case LV_STYLE_BG_GRAD: v.ptr = nullptr; break;
        case LV_STYLE_TEXT_FONT: v.ptr = LV_FONT_DEFAULT; break;
        default: break;
    }
    return v;
}
