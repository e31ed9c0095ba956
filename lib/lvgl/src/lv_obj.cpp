/*
 * Objects: the base class, creation through a class, deletion, the tree, flags and states,
 * events on objects, and invalidation.
 */

#include "lv_internal.h"

namespace {

void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags = LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SNAPPABLE;
}

void obj_event_cb(const lv_obj_class_t*, lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(e->current_target);
    /* Focus belongs to the object that got it, not to ancestors it bubbles to. */
    if(e->current_target != e->original_target) return;
    if(e->code == LV_EVENT_FOCUSED) {
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) {
            lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            if(e->deleted) return;
        }
        lv_group_t* group = lv_obj_get_group(obj);
        if(group && lv_group_get_editing(group)) lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
        else {
            lv_obj_add_state(obj, LV_STATE_FOCUSED);
            lv_obj_remove_state(obj, LV_STATE_EDITED);
        }
    }
    else if(e->code == LV_EVENT_DEFOCUSED) {
        lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
    }
}

/* Structural events concern the object they are sent to only. */
bool event_bubbles(lv_event_code_t code) {
    switch(code) {
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_LAYOUT_CHANGED:
        case LV_EVENT_GET_SELF_SIZE: return false;
        default: return true;
    }
}

lv_result_t event_send_core(lv_event_t* e) {
    auto* target = static_cast<lv_obj_t*>(e->current_target);
    lv_result_t res = lv_event_list_send(target->spec_attr ? &target->spec_attr->event_list : nullptr, e, true);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(nullptr, e);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_event_list_send(target->spec_attr ? &target->spec_attr->event_list : nullptr, e, false);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_bubbling && target->parent && lv_obj_has_flag(target, LV_OBJ_FLAG_EVENT_BUBBLE) &&
       event_bubbles(e->code)) {
        e->current_target = target->parent;
        e->stop_processing = 0;
        return event_send_core(e);
    }
    return LV_RESULT_OK;
}

void construct(lv_obj_t* obj, const lv_obj_class_t* final_class, const lv_obj_class_t* c) {
    if(c->base_class) construct(obj, final_class, c->base_class);
    obj->class_p = c;
    if(c->constructor_cb) c->constructor_cb(final_class, obj);
}

void destruct(lv_obj_t* obj) {
    const lv_obj_class_t* final_class = obj->class_p;
    for(const lv_obj_class_t* c = final_class; c; c = c->base_class) {
        obj->class_p = c;
        if(c->destructor_cb) c->destructor_cb(c, obj);
    }
    obj->class_p = final_class;
}

void notify_parent(lv_obj_t* parent, lv_obj_t* child, lv_event_code_t code) {
    lv_obj_mark_layout_as_dirty(parent);
    if(lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, child) != LV_RESULT_OK) return;
    lv_obj_send_event(parent, code, child);
}

void delete_core(lv_obj_t* obj) {
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while(lv_obj_child_count(obj)) delete_core(lv_obj_child(obj, 0));
    if(lv_obj_get_group(obj)) lv_group_remove_obj(obj);
    lv_anim_delete(obj, nullptr);
    lv_event_mark_deleted(obj);
    destruct(obj);
    lv_obj_style_free_all(obj);
    if(obj->spec_attr) {
        lv_event_list_free(&obj->spec_attr->event_list);
        obj->spec_attr->children.reset();
        lv_free(obj->spec_attr);
        obj->spec_attr = nullptr;
    }
    if(obj->parent) obj->parent->spec_attr->children.remove(obj);
    else lv_display_remove_root(obj);
    lv_free(obj);
}

void dfs_contains(const lv_obj_t* root, const lv_obj_t* obj, bool* found) {
    if(root == obj) *found = true;
    for(uint32_t i = 0; i < lv_obj_child_count(root) && !*found; i++) dfs_contains(lv_obj_child(root, i), obj, found);
}

}  // namespace

const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = obj_event_cb,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_spec_attr_t* lv_obj_allocate_spec_attr(lv_obj_t* obj) {
    if(!obj->spec_attr) {
        obj->spec_attr = static_cast<lv_obj_spec_attr_t*>(lv_malloc_zeroed(sizeof(lv_obj_spec_attr_t)));
        obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
        obj->spec_attr->scroll_dir = LV_DIR_ALL;
    }
    return obj->spec_attr;
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_INIT();
    LV_ASSERT_NULL(class_p);
    uint32_t size = 0;
    for(const lv_obj_class_t* c = class_p; c && size == 0; c = c->base_class) size = c->instance_size;
    LV_ASSERT(size >= sizeof(lv_obj_t));
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(size));
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent) {
        lv_obj_allocate_spec_attr(parent)->children.push(obj);
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1,
                    parent->coords.y1 - 1);
    }
    else {
        lv_display_add_screen(obj);
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_enable_style_refresh(false);
    lv_theme_apply_new(obj);
    construct(obj, obj->class_p, obj->class_p);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refr_size(obj);
    lv_obj_refr_pos(obj);
    if(obj->parent) notify_parent(obj->parent, obj, LV_EVENT_CHILD_CREATED);
    lv_obj_invalidate(obj);
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if(obj->is_deleting) return;
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if(parent && !parent->is_deleting) notify_parent(parent, nullptr, LV_EVENT_CHILD_DELETED);
}

void lv_obj_clean(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    while(lv_obj_child_count(obj)) lv_obj_delete(lv_obj_child(obj, lv_obj_child_count(obj) - 1));
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base =
        class_p ? class_p->base_class : static_cast<lv_obj_t*>(e->current_target)->class_p;
    /* Skip classes without a handler, and ones that reuse the caller's, which would run twice. */
    while(base && (!base->event_cb || (class_p && base->event_cb == class_p->event_cb))) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(!obj) return false;
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

bool lv_obj_is_valid(const lv_obj_t* obj) {
    if(!obj || !lv_global.inited) return false;
    bool found = false;
    for(lv_display_t* d : lv_global.displays) {
        for(lv_obj_t* root : d->screens) dfs_contains(root, obj, &found);
        for(lv_obj_t* root : {d->bottom_layer, d->top_layer, d->sys_layer}) {
            if(root) dfs_contains(root, obj, &found);
        }
        if(found) return true;
    }
    return false;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    if((f & LV_OBJ_FLAG_HIDDEN) && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
    const lv_obj_flag_t before = obj->flags;
    obj->flags |= f;
    if((before ^ obj->flags) & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    const lv_obj_flag_t before = obj->flags;
    obj->flags &= ~f;
    if((before ^ obj->flags) & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if((before & ~obj->flags) & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    LV_ASSERT_NULL(obj);
    const lv_state_t prev = obj->state;
    const lv_state_t next = v ? (prev | state) : (prev & ~state);
    if(next == prev) return;
    obj->state = next;
    lv_obj_style_state_changed(obj, prev);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, true); }

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, false); }

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : nullptr; }

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(parent);
    LV_ASSERT(obj->parent != nullptr);
    if(obj->parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_t* old_parent = obj->parent;
    old_parent->spec_attr->children.remove(obj);
    lv_obj_allocate_spec_attr(parent)->children.push(obj);
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(obj);
    notify_parent(old_parent, nullptr, LV_EVENT_CHILD_DELETED);
    notify_parent(parent, obj, LV_EVENT_CHILD_CREATED);
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const int32_t count = static_cast<int32_t>(lv_obj_child_count(obj));
    if(idx < 0) idx += count;
    if(idx < 0 || idx >= count) return nullptr;
    return lv_obj_child(obj, static_cast<uint32_t>(idx));
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return lv_obj_child_count(obj); }

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(!obj->parent) return -1;
    return obj->parent->spec_attr->children.find(const_cast<lv_obj_t*>(obj));
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    LV_ASSERT_NULL(obj);
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    const int32_t count = static_cast<int32_t>(lv_obj_child_count(parent));
    if(index < 0) index += count;
    if(index < 0) index = 0;
    if(index >= count) index = count - 1;
    const int32_t current = lv_obj_get_index(obj);
    if(current == index) return;
    LvArray<lv_obj_t*>& children = parent->spec_attr->children;
    children.erase(static_cast<uint32_t>(current));
    children.insert(static_cast<uint32_t>(index), obj);
    lv_obj_invalidate(obj);
    notify_parent(parent, obj, LV_EVENT_CHILD_CHANGED);
}

void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }

void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj->parent) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_display_of_root(lv_obj_get_screen(obj)); }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->group_p : nullptr; }

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data) {
    LV_ASSERT_NULL(obj);
    return lv_event_list_add(&lv_obj_allocate_spec_attr(obj)->event_list, event_cb, filter, user_data);
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    if(!obj->spec_attr) return false;
    return lv_event_list_remove(&obj->spec_attr->event_list, event_cb, false, nullptr, 1) == 1;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    if(!obj->spec_attr) return 0;
    return lv_event_list_remove(&obj->spec_attr->event_list, event_cb, true, user_data, UINT32_MAX);
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    if(!obj->spec_attr) return false;
    return lv_event_list_remove_dsc(&obj->spec_attr->event_list, dsc);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return obj->spec_attr ? lv_event_list_count(&obj->spec_attr->event_list) : 0;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return obj->spec_attr ? lv_event_list_get(&obj->spec_attr->event_list, index) : nullptr;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(!obj) return LV_RESULT_OK;
    return lv_event_dispatch(obj, event_code, param, event_send_core);
}

bool lv_obj_is_hidden_in_tree(const lv_obj_t* obj) {
    for(; obj; obj = obj->parent) {
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return true;
    }
    return false;
}

bool lv_obj_get_visible_area(const lv_obj_t* obj, lv_area_t* area) {
    lv_obj_t* root = lv_obj_get_screen(obj);
    lv_display_t* disp = lv_display_of_root(root);
    if(!disp) return false;
    if(root != disp->act_scr && root != disp->top_layer && root != disp->sys_layer && root != disp->bottom_layer)
        return false;
    lv_area_t a;
    lv_area_set(&a, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    if(!lv_area_intersect(&a, &a, &obj->coords)) return false;
    for(const lv_obj_t* p = obj; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        if(p != obj && !lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(&a, &a, &p->coords))
            return false;
    }
    *area = a;
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t area;
    return lv_obj_get_visible_area(obj, &area);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_area_t area;
    if(lv_obj_get_visible_area(obj, &area)) lv_inv_area(lv_obj_get_display(obj), &area);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    LV_ASSERT_NULL(obj);
    lv_area_t visible;
    lv_area_t a;
    if(lv_obj_get_visible_area(obj, &visible) && lv_area_intersect(&a, area, &visible))
        lv_inv_area(lv_obj_get_display(obj), &a);
}
