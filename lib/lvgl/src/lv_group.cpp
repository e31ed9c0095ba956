/*
 * Focus groups. The focus moves along the group's order, skipping disabled objects and hidden
 * ones (or ones with a hidden ancestor); with wrapping off it stops at the ends.
 */

#include "lv_internal.h"

namespace {

// focus_idx is an index into obj_ll, or -1 when nothing has the focus. Code that reorders or
// shortens the list must adjust it too, or the focus silently passes to another object.
lv_obj_t* focused_obj(const lv_group_t* g) { return g->focus_idx >= 0 ? g->obj_ll[static_cast<uint32_t>(g->focus_idx)] : nullptr; }

bool can_focus(lv_obj_t* obj) {
    if(lv_obj_get_state(obj) & LV_STATE_DISABLED) return false;
    // An object whose own flag is clear is still out of sight when a parent is hidden, so the walk
    // goes up to the top of the tree.
    for(lv_obj_t* p = obj; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
    }
    return true;
}

/* Moves the focus one candidate forward (or back); true when it moved. */
bool focus_next_core(lv_group_t* g, bool forward) {
    if(g->frozen) return false;
    const int32_t n = static_cast<int32_t>(g->obj_ll.count);
    if(n == 0) return false;
    const int32_t step = forward ? 1 : -1;
    int32_t idx = g->focus_idx;
    int32_t candidate = -1;
    // n tries are enough to reach each index once. With four objects, the focus on 2 and wrapping
    // on, a forward search visits 3, 0 and 1, then meets 2 again and ends without a candidate.
    for(int32_t tries = 0; tries < n; tries++) {
        // With no focus yet, the search starts on the end itself, so index 0 (or n - 1 going back)
        // is tested rather than stepped over.
        if(idx < 0) idx = forward ? 0 : n - 1;
        else {
            idx += step;
            if(idx < 0 || idx >= n) {
                /* Past an end: go round, or stay where the focus is. */
                if(!g->wrap && g->focus_idx >= 0) return false;
                idx = forward ? 0 : n - 1;
            }
        }
        // Back at the start: no other object can take the focus. A wrapping group whose single
        // object is focused ends here on the first try.
        if(idx == g->focus_idx) break;
        if(can_focus(g->obj_ll[static_cast<uint32_t>(idx)])) {
            candidate = idx;
            break;
        }
    }
    if(candidate < 0 || candidate == g->focus_idx) return false;
    if(g->focus_idx >= 0) {
        lv_obj_t* old = focused_obj(g);
        // The old object hears of the loss while it is still the focused one. A result other than
        // OK means a handler deleted it, so it is not touched again and the move ends.
        if(lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RESULT_OK) return false;
        lv_obj_invalidate(old);
    }
    g->focus_idx = candidate;
    lv_obj_t* now = focused_obj(g);
    // The index already names the new object, so a handler asking the group for its focus gets
    // this one. focus_cb follows only after the event.
    if(lv_obj_send_event(now, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) return false;
    lv_obj_invalidate(now);
    if(g->focus_cb) g->focus_cb(g);
    return true;
}

/* Moving on from a focused object that leaves may go round, whatever the group says. */
void refocus(lv_group_t* g) {
    // With wrapping off and a NEXT policy, the search would stop at the end of the list and leave
    // the group without a focus. In A, B, C with C leaving, the focus goes to A instead.
    const uint8_t wrap = g->wrap;
    g->wrap = 1;
    if(g->refocus_policy == LV_GROUP_REFOCUS_POLICY_NEXT) lv_group_focus_next(g);
    else lv_group_focus_prev(g);
    g->wrap = wrap;
}

}  // namespace

lv_group_t* lv_group_create(void) {
    LV_ASSERT_INIT();
    // Zeroed memory already means not frozen, not editing and no callbacks.
    auto* g = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    LV_ASSERT_MALLOC(g);
    // 0 would name the first object of a list that is still empty.
    g->focus_idx = -1;
    g->refocus_policy = LV_GROUP_REFOCUS_POLICY_PREV;
    g->wrap = 1;
    lv_global.groups.push(g);
    return g;
}

void lv_group_delete(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    if(group->focus_idx >= 0) {
        lv_obj_t* f = focused_obj(group);
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_invalidate(f);
    }
    // The objects live on without the group, so their pointers back to it must be cleared before
    // it is freed.
    for(lv_obj_t* obj : group->obj_ll) {
        if(obj->spec_attr) obj->spec_attr->group_p = nullptr;
    }
    if(lv_global.group_default == group) lv_global.group_default = nullptr;
    group->obj_ll.reset();
    lv_global.groups.remove(group);
    lv_free(group);
}

// Each deletion takes the group out of the global list, which is what ends the loop.
void lv_group_delete_all(void) {
    while(lv_global.groups.count) lv_group_delete(lv_global.groups[lv_global.groups.count - 1]);
    lv_global.groups.reset();
}

void lv_group_set_default(lv_group_t* group) { lv_global.group_default = group; }

lv_group_t* lv_group_get_default(void) { return lv_global.group_default; }

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    if(group == nullptr) return;
    LV_ASSERT_NULL(obj);
    // An object belongs to one group at a time. Adding it again to the same group therefore moves
    // it to the end of the order.
    lv_group_remove_obj(obj);
    if(group->obj_ll.find(obj) >= 0) return;
    lv_obj_allocate_spec_attr(obj)->group_p = group;
    group->obj_ll.push(obj);
    /* The first object takes the focus. */
    if(group->obj_ll.count == 1) refocus(group);
}

void lv_group_swap_obj(lv_obj_t* obj1, lv_obj_t* obj2) {
    lv_group_t* g1 = lv_obj_get_group(obj1);
    lv_group_t* g2 = lv_obj_get_group(obj2);
    if(g1 != g2 || !g1) return;
    const int32_t i1 = g1->obj_ll.find(obj1);
    const int32_t i2 = g1->obj_ll.find(obj2);
    g1->obj_ll[static_cast<uint32_t>(i1)] = obj2;
    g1->obj_ll[static_cast<uint32_t>(i2)] = obj1;
    // The focus stays with the object, not with the place: if obj1 was focused at i1, the index
    // follows it to i2.
    if(g1->focus_idx == i1) g1->focus_idx = i2;
    else if(g1->focus_idx == i2) g1->focus_idx = i1;
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = lv_obj_get_group(obj);
    if(!g) return;
    if(focused_obj(g) == obj) {
        // A frozen group would refuse to move the focus off the leaving object. The freeze is not
        // put back afterwards.
        g->frozen = 0;
        if(g->obj_ll.count == 1) lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr);
        else refocus(g);
    }
    // Still focused here means that no other object could take over, or that it was the last one.
    if(focused_obj(g) == obj) g->focus_idx = -1;
    const int32_t i = g->obj_ll.find(obj);
    if(i >= 0) {
        g->obj_ll.erase(static_cast<uint32_t>(i));
        // Objects behind the gap move down by one. If A at 0 leaves A, B, C and the focus went to
        // C at 2, C is now at 1.
        if(g->focus_idx > i) g->focus_idx--;
        if(obj->spec_attr) obj->spec_attr->group_p = nullptr;
    }
    lv_obj_invalidate(obj);
}

void lv_group_remove_all_objs(lv_group_t* group) {
    if(group->focus_idx >= 0) {
        lv_obj_t* f = focused_obj(group);
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_invalidate(f);
        group->focus_idx = -1;
    }
    for(lv_obj_t* obj : group->obj_ll) {
        if(obj->spec_attr) obj->spec_attr->group_p = nullptr;
    }
    group->obj_ll.reset();
}

// Unlike next and prev, this does not test for hidden or disabled objects. An object that already
// has the focus gets LV_EVENT_FOCUSED again, without a DEFOCUSED before it.
void lv_group_focus_obj(lv_obj_t* obj) {
    if(!obj) return;
    lv_group_t* g = lv_obj_get_group(obj);
    if(!g || g->frozen) return;
    /* Moving the focus leaves edit mode. */
    lv_group_set_editing(g, false);
    const int32_t i = g->obj_ll.find(obj);
    if(i < 0) return;
    if(g->focus_idx >= 0 && obj != focused_obj(g)) {
        lv_obj_t* old = focused_obj(g);
        if(lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RESULT_OK) return;
        lv_obj_invalidate(old);
    }
    // Looked up again, since the DEFOCUSED handler may have changed the list; the object may even
    // have left it.
    g->focus_idx = g->obj_ll.find(obj);
    if(g->focus_idx < 0) return;
    // Here the callback runs before the event, the other way round from next and prev.
    if(g->focus_cb) g->focus_cb(g);
    if(lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) return;
    lv_obj_invalidate(obj);
}

void lv_group_focus_next(lv_group_t* group) {
    const bool changed = focus_next_core(group, true);
    // The callback hears of each call that did not move the focus, so also of one on a frozen or
    // empty group.
    if(group->edge_cb && !changed) group->edge_cb(group, true);
}

void lv_group_focus_prev(lv_group_t* group) {
    const bool changed = focus_next_core(group, false);
    if(group->edge_cb && !changed) group->edge_cb(group, false);
}

void lv_group_focus_freeze(lv_group_t* group, bool en) { group->frozen = en ? 1 : 0; }

void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb) { group->focus_cb = focus_cb; }

void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb) { group->edge_cb = edge_cb; }

void lv_group_set_refocus_policy(lv_group_t* group, lv_group_refocus_policy_t policy) {
    // Values other than NEXT are stored as PREV.
    group->refocus_policy = policy == LV_GROUP_REFOCUS_POLICY_NEXT ? 0 : 1;
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
    if(!group) return;
    const uint8_t v = edit ? 1 : 0;
    // Without a change there is no event, so lv_group_focus_obj() can call this on each move.
    if(v == group->editing) return;
    group->editing = v;
    /* The focused object hears of the new mode as a new focus. */
    lv_obj_t* focused = focused_obj(group);
    if(focused) {
        if(lv_obj_send_event(focused, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) return;
        lv_obj_invalidate(focused);
    }
}

void lv_group_set_wrap(lv_group_t* group, bool en) { group->wrap = en ? 1 : 0; }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) { return group ? focused_obj(group) : nullptr; }

lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t* group) { return group ? group->focus_cb : nullptr; }

lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t* group) { return group ? group->edge_cb : nullptr; }

bool lv_group_get_editing(const lv_group_t* group) { return group ? group->editing != 0 : false; }

bool lv_group_get_wrap(lv_group_t* group) { return group ? group->wrap != 0 : false; }

uint32_t lv_group_get_obj_count(lv_group_t* group) { return group->obj_ll.count; }

lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index) {
    return index < group->obj_ll.count ? group->obj_ll[index] : nullptr;
}

uint32_t lv_group_get_count(void) { return lv_global.groups.count; }

lv_group_t* lv_group_by_index(uint32_t index) {
    return index < lv_global.groups.count ? lv_global.groups[index] : nullptr;
}
