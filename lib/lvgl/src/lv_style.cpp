/*
 * Styles, the styles of objects with their cascade, and themes. An object's style entries keep
 * the local styles first and the added styles newest first, so that a walk in order meets the
 * winner of a tie first.
 */

#include "lv_internal.h"

namespace {

struct StyleProp {
    lv_style_prop_t prop;
    lv_style_value_t value;
};

#define LV_STYLE_PROP_FLAGS_(NAME, name, type, member, flags) flags,
constexpr uint8_t kPropFlags[] = {0, LV_STYLE_PROPS(LV_STYLE_PROP_FLAGS_)};
#undef LV_STYLE_PROP_FLAGS_
static_assert(sizeof(kPropFlags) == LV_STYLE_PROP_COUNT);

StyleProp* props_of(const lv_style_t* style) { return static_cast<StyleProp*>(style->props); }

int32_t find_prop(const lv_style_t* style, lv_style_prop_t prop) {
    const StyleProp* props = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(props[i].prop == prop) return static_cast<int32_t>(i);
    }
    return -1;
}

bool style_has_layout_prop(const lv_style_t* style) {
    const StyleProp* props = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(kPropFlags[props[i].prop] & LV_STYLE_PROP_FLAG_LAYOUT) return true;
    }
    return false;
}

/* The value of `prop` for `part` among the object's own styles, by the cascade rules. */
bool find_in_obj(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    int32_t best = -1;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_entry_t& entry = obj->styles[i];
        if(lv_obj_style_get_selector_part(entry.selector) != part) continue;
        const lv_state_t state = lv_obj_style_get_selector_state(entry.selector);
        if(state & ~obj->state) continue;
        if(static_cast<int32_t>(state) <= best) continue;
        lv_style_value_t v;
        if(lv_style_get_prop(entry.style, prop, &v) != LV_STYLE_RES_FOUND) continue;
        best = state;
        *out = v;
        if(state == obj->state) break;
    }
    return best >= 0;
}

int32_t class_default_size(const lv_obj_t* obj, bool width) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        int32_t v = width ? c->width_def : c->height_def;
        if(v != 0) return v;
    }
    return LV_SIZE_CONTENT;
}

void mark_subtree_dirty(lv_obj_t* obj) {
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_child(obj, i);
        lv_obj_mark_layout_as_dirty(child);
        mark_subtree_dirty(child);
    }
}

void insert_entry(lv_obj_t* obj, uint32_t index, const lv_style_t* style, lv_style_selector_t selector,
                  bool is_local) {
    obj->styles = static_cast<lv_obj_style_entry_t*>(
        lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_entry_t)));
    std::memmove(obj->styles + index + 1, obj->styles + index, (obj->style_cnt - index) * sizeof(lv_obj_style_entry_t));
    obj->styles[index].style = style;
    obj->styles[index].selector = selector;
    obj->styles[index].is_local = is_local ? 1 : 0;
    obj->style_cnt++;
}

void erase_entry(lv_obj_t* obj, uint32_t index) {
    lv_obj_style_entry_t& entry = obj->styles[index];
    if(entry.is_local) {
        lv_style_t* local = const_cast<lv_style_t*>(entry.style);
        lv_style_reset(local);
        lv_free(local);
    }
    std::memmove(obj->styles + index, obj->styles + index + 1, (obj->style_cnt - index - 1) * sizeof(lv_obj_style_entry_t));
    obj->style_cnt--;
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector)
            return const_cast<lv_style_t*>(obj->styles[i].style);
    }
    if(!create) return nullptr;
    auto* style = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
    insert_entry(obj, 0, style, selector, true);
    return style;
}

void report_in_tree(lv_obj_t* obj, const lv_style_t* style) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(style == nullptr || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(obj->styles[i].selector), LV_STYLE_PROP_ANY);
            break;
        }
    }
    for(uint32_t i = 0; i < lv_obj_child_count(obj); i++) report_in_tree(lv_obj_child(obj, i), style);
}

void apply_theme_chain(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent) apply_theme_chain(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

}  // namespace

void lv_style_init(lv_style_t* style) {
    style->props = nullptr;
    style->prop_cnt = 0;
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT(prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_COUNT);
    int32_t i = find_prop(style, prop);
    if(i < 0) {
        style->props = lv_realloc(style->props, (style->prop_cnt + 1) * sizeof(StyleProp));
        i = static_cast<int32_t>(style->prop_cnt++);
        props_of(style)[i].prop = prop;
    }
    props_of(style)[i].value = value;
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    int32_t i = find_prop(style, prop);
    if(i < 0) return LV_STYLE_RES_NOT_FOUND;
    *value = props_of(style)[i].value;
    return LV_STYLE_RES_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    int32_t i = find_prop(style, prop);
    if(i < 0) return false;
    StyleProp* props = props_of(style);
    std::memmove(props + i, props + i + 1, (style->prop_cnt - i - 1) * sizeof(StyleProp));
    style->prop_cnt--;
    return true;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

uint8_t lv_style_prop_get_flags(lv_style_prop_t prop) {
    return prop < LV_STYLE_PROP_COUNT ? kPropFlags[prop] : LV_STYLE_PROP_FLAG_NONE;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    v.num = 0;
    switch(prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT: v.num = LV_SIZE_CONTENT; break;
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
        case LV_STYLE_BG_GRAD:
        case LV_STYLE_TEXT_FONT: v.ptr = nullptr; break;
        default: break;
    }
    return v;
}

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    uint32_t index = 0;
    while(index < obj->style_cnt && obj->styles[index].is_local) index++;
    insert_entry(obj, index, style, selector, false);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    bool removed = false;
    for(uint32_t i = 0; i < obj->style_cnt;) {
        const lv_obj_style_entry_t& entry = obj->styles[i];
        const bool match = (style == nullptr || entry.style == style) &&
                           (part == LV_PART_ANY || lv_obj_style_get_selector_part(entry.selector) == part) &&
                           (state == LV_STATE_ANY || lv_obj_style_get_selector_state(entry.selector) == state);
        if(!match) {
            i++;
            continue;
        }
        erase_entry(obj, i);
        removed = true;
    }
    if(removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
    return removed;
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY); }

void lv_obj_style_free_all(lv_obj_t* obj) {
    while(obj->style_cnt) erase_entry(obj, obj->style_cnt - 1);
}

void lv_obj_report_style_change(lv_style_t* style) {
    for(lv_display_t* d : lv_global.displays) {
        for(lv_obj_t* root : d->screens) report_in_tree(root, style);
        for(lv_obj_t* root : {d->bottom_layer, d->top_layer, d->sys_layer}) {
            if(root) report_in_tree(root, style);
        }
    }
}

void lv_obj_enable_style_refresh(bool en) {
    if(en) lv_global.style_refresh_disabled--;
    else lv_global.style_refresh_disabled++;
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    if(lv_global.style_refresh_disabled) return;
    const uint8_t flags = prop == LV_STYLE_PROP_ANY ? 0xFF : lv_style_prop_get_flags(prop);
    const bool main = part == LV_PART_MAIN || part == LV_PART_ANY;
    lv_obj_invalidate(obj);
    if(main && (flags & LV_STYLE_PROP_FLAG_LAYOUT)) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if(main && (flags & LV_STYLE_PROP_FLAG_INHERITABLE) && (flags & LV_STYLE_PROP_FLAG_LAYOUT)) {
        mark_subtree_dirty(obj);
    }
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

void lv_obj_style_state_changed(lv_obj_t* obj, lv_state_t prev_state) {
    const lv_state_t changed = prev_state ^ obj->state;
    bool affected = false;
    bool layout = false;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_entry_t& entry = obj->styles[i];
        if(!(lv_obj_style_get_selector_state(entry.selector) & changed)) continue;
        affected = true;
        if(lv_obj_style_get_selector_part(entry.selector) == LV_PART_MAIN && style_has_layout_prop(entry.style))
            layout = true;
    }
    if(!affected) return;
    lv_obj_invalidate(obj);
    if(layout) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        mark_subtree_dirty(obj);
    }
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    const bool inherit = lv_style_prop_get_flags(prop) & LV_STYLE_PROP_FLAG_INHERITABLE;
    lv_style_value_t v;
    for(const lv_obj_t* o = obj; o;) {
        if(find_in_obj(o, part, prop, &v)) return v;
        if(!inherit) break;
        if(part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    if((prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) && part == LV_PART_MAIN) {
        v.num = class_default_size(obj, prop == LV_STYLE_WIDTH);
        return v;
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_set_prop(local_style(obj, selector, true), prop, value);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector) {
    lv_style_t* style = local_style(obj, selector, false);
    return style ? lv_style_get_prop(style, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_style_t* style = local_style(obj, selector, false);
    if(!style || !lv_style_remove_prop(style, prop)) return false;
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
    return true;
}

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : nullptr;
}

void lv_theme_apply_new(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(!th) return;
    const lv_obj_class_t* own = obj->class_p;
    /* Styled as the base classes first where a class allows it, the base-most first. */
    const lv_obj_class_t* chain[16];
    uint32_t n = 0;
    for(const lv_obj_class_t* c = own; c && n < 16; c = c->base_class) {
        chain[n++] = c;
        if(c->theme_inheritable != LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) break;
    }
    while(n--) {
        obj->class_p = chain[n];
        apply_theme_chain(th, obj);
    }
    obj->class_p = own;
}

void lv_theme_apply(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_remove_style_all(obj);
    lv_theme_apply_new(obj);
}

void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent) { th->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb) { th->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : nullptr;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : nullptr;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : nullptr;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_black();
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_black();
}
