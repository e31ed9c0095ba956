/*
 * Focus groups.
 */

#include "lv_internal.h"

namespace {

bool focusable(const lv_obj_t* obj) {
    return !lv_obj_is_hidden_in_tree(obj) && !lv_obj_has_state(obj, LV_STATE_DISABLED);
}

void focus_change(lv_group_t* group, lv_obj_t* next) {
    if(group->frozen || next == group->focused) return;
    lv_obj_t* prev = group->focused;
    group->focused = next;
    if(prev) lv_obj_send_event(prev, LV_EVENT_DEFOCUSED, nullptr);
    /* A defocus callback may have moved the focus on already. */
    if(next && group->focused == next) lv_obj_send_event(next, LV_EVENT_FOCUSED, nullptr);
}

void focus_step(lv_group_t* group, int32_t dir, bool wrap) {
    const int32_t n = static_cast<int32_t>(group->objs.count);
    if(group->frozen || n == 0) return;
    const int32_t start = group->focused ? group->objs.find(group->focused) : (dir > 0 ? -1 : n);
    int32_t i = start;
    for(int32_t k = 0; k < n; k++) {
        i += dir;
        if(i >= n || i < 0) {
            if(!wrap && group->focused) return;
            i = i >= n ? 0 : n - 1;
        }
        if(i == start) return;
        if(focusable(group->objs[static_cast<uint32_t>(i)])) {
            focus_change(group, group->objs[static_cast<uint32_t>(i)]);
            return;
        }
    }
}

}  // namespace

lv_group_t* lv_group_create(void) {
    LV_ASSERT_INIT();
    auto* group = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    group->wrap = true;
    lv_global.groups.push(group);
    return group;
}

void lv_group_delete(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    lv_group_remove_all_objs(group);
    group->objs.reset();
    lv_global.groups.remove(group);
    lv_free(group);
}

void lv_group_delete_all(void) {
    while(lv_global.groups.count) lv_group_delete(lv_global.groups[lv_global.groups.count - 1]);
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    LV_ASSERT_NULL(group);
    LV_ASSERT_NULL(obj);
    if(lv_obj_get_group(obj) == group) return;
    if(lv_obj_get_group(obj)) lv_group_remove_obj(obj);
    lv_obj_allocate_spec_attr(obj)->group_p = group;
    group->objs.push(obj);
    if(group->objs.count == 1) focus_change(group, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_group_t* group = lv_obj_get_group(obj);
    if(!group) return;
    if(group->focused == obj) {
        group->frozen = false;
        if(group->objs.count == 1) focus_change(group, nullptr);
        else focus_step(group, 1, true);
        if(group->focused == obj) focus_change(group, nullptr);
    }
    group->objs.remove(obj);
    obj->spec_attr->group_p = nullptr;
}

void lv_group_remove_all_objs(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    if(group->focused) {
        group->frozen = false;
        focus_change(group, nullptr);
    }
    for(lv_obj_t* obj : group->objs) obj->spec_attr->group_p = nullptr;
    group->objs.count = 0;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_group_t* group = lv_obj_get_group(obj);
    if(group) focus_change(group, obj);
}

void lv_group_focus_next(lv_group_t* group) { focus_step(group, 1, group->wrap); }

void lv_group_focus_prev(lv_group_t* group) { focus_step(group, -1, group->wrap); }

void lv_group_focus_freeze(lv_group_t* group, bool en) { group->frozen = en; }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) { return group ? group->focused : nullptr; }

void lv_group_set_wrap(lv_group_t* group, bool en) { group->wrap = en; }

bool lv_group_get_wrap(const lv_group_t* group) { return group->wrap; }

void lv_group_set_editing(lv_group_t* group, bool edit) {
    if(group->editing == edit) return;
    group->editing = edit;
    /* The focused object restates its focus, now with or without the edited state. */
    if(group->focused) lv_obj_send_event(group->focused, LV_EVENT_FOCUSED, nullptr);
}

bool lv_group_get_editing(const lv_group_t* group) { return group->editing; }

uint32_t lv_group_get_obj_count(const lv_group_t* group) { return group->objs.count; }

lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index) {
    return index < group->objs.count ? group->objs[index] : nullptr;
}
