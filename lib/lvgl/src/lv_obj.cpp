/*
 * Objects: the base class and its event handling, creation through a class, flags and states,
 * events on objects, and invalidation.
 */

#include "lv_internal.h"

namespace {

// Runs the life of the toolkit's objects and their reactions to change. Creation takes two steps:
// lv_obj_class_create_obj allocates an object and links it into the tree, then
// lv_obj_class_init_obj runs the constructors from base to final class. Deletion clears the
// children first, then runs the destructors in the opposite order. An event passes through
// preprocessing callbacks, class handlers and the remaining callbacks, and may then climb to the
// parent. Changes to flags, states or the tree mark layouts dirty and send areas through a
// visibility check that clips them before the display gets them. Callbacks, children and scroll
// data sit in spec_attr, allocated on first need.
void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent) {
        /* An empty area at the start of the parent's content until the layout sizes it. */
        obj->coords.y1 = parent->coords.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - lv_obj_get_scroll_top(parent);
        // Both edges of an area belong to it, so the height is y2 - y1 + 1: with y1 = 20, y2
        // becomes 19 and the height 0. The width below works the same way.
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = parent->coords.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - lv_obj_get_scroll_left(parent);
        obj->coords.x2 = obj->coords.x1 - 1;
    }
    // This is an assignment, so any flag set before the base constructor ran is lost. Constructors
    // of derived classes run later and can add or remove flags freely.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // Screens have no parent to chain scrolling or pass gestures to, so they go without these.
    if(parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

void obj_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Events still running on this object must learn that it is going: lv_obj_event_base turns
    // their deleted mark into LV_RESULT_INVALID, which stops event_send_core from touching the
    // object again.
    lv_event_mark_deleted(obj);
    lv_obj_style_remove_all_for_delete(obj);
    lv_anim_delete(obj, nullptr);
    // The group pointer lives in spec_attr, so leaving the group has to come before that block is
    // freed below.
    if(lv_obj_get_group(obj)) lv_group_remove_obj(obj);
    if(obj->spec_attr) {
        lv_free(obj->spec_attr->children);
        obj->spec_attr->children = nullptr;
        lv_event_remove_all(&obj->spec_attr->event_list);
        lv_free(obj->spec_attr);
        obj->spec_attr = nullptr;
    }
}

// Only the direct children are marked here.
void mark_children_dirty(lv_obj_t* obj) {
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) lv_obj_mark_layout_as_dirty(lv_obj_child(obj, i));
}

void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    const lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(code) {
        case LV_EVENT_STYLE_CHANGED: mark_children_dirty(obj); break;
        case LV_EVENT_FOCUSED: {
            if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            // The group's editing mode decides whether focus also shows as edited. The other
            // branch removes LV_STATE_EDITED explicitly, because the object may still carry it
            // from an earlier editing session.
            const bool editing = lv_group_get_editing(lv_obj_get_group(obj));
            if(editing) {
                lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
            }
            else {
                lv_obj_add_state(obj, LV_STATE_FOCUSED);
                lv_obj_remove_state(obj, LV_STATE_EDITED);
            }
            break;
        }
        case LV_EVENT_DEFOCUSED: lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY); break;
        case LV_EVENT_SCROLL_BEGIN: lv_obj_add_state(obj, LV_STATE_SCROLLED); break;
        case LV_EVENT_SCROLL_END: {
            lv_obj_remove_state(obj, LV_STATE_SCROLLED);
            // In the active mode a scrollbar shows only during scrolling, so its area has to be
            // redrawn once the scrolled state is gone.
            if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_ACTIVE) lv_obj_scrollbar_invalidate(obj);
            break;
        }
        case LV_EVENT_SIZE_CHANGED: {
            // An object that has a layout or an alignment must be placed again for its new size.
            // The children are marked in either case, since their own size or position may depend
            // on this one.
            if(lv_obj_get_style_layout(obj, LV_PART_MAIN) || lv_obj_get_style_align(obj, LV_PART_MAIN))
                lv_obj_mark_layout_as_dirty(obj);
            mark_children_dirty(obj);
            break;
        }
        case LV_EVENT_CHILD_CHANGED: {
            const int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
            const int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
            // A child matters to this object's geometry only if the object arranges its children,
            // is aligned, or takes its size from its content. With a fixed size and none of these,
            // the event costs no layout pass.
            if(lv_obj_get_style_layout(obj, LV_PART_MAIN) || lv_obj_get_style_align(obj, LV_PART_MAIN) ||
               w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT)
                lv_obj_mark_layout_as_dirty(obj);
            break;
        }
        case LV_EVENT_CHILD_DELETED:
            // With a child gone the content may be shorter than the current scroll offset, so the
            // offset is looked at again once the layout is done. This event always bubbles, so
            // ancestors get the same treatment unless a handler stops it.
            obj->readjust_scroll_after_layout = 1;
            lv_obj_mark_layout_as_dirty(obj);
            break;
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_COVER_CHECK: lv_obj_draw(e); break;
        default: break;
    }
}

/* CHILD_CREATED and CHILD_DELETED always go on to the parent; the events about an object's own
 * structure and drawing never do. */
bool event_is_bubbled(lv_event_t* e) {
    if(e->stop_bubbling) return false;
    switch(e->code) {
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED: return true;
        default: break;
    }
    // The flag is read from the current target, not the original one, so each level decides for
    // itself whether the event goes one step further up.
    if(!lv_obj_has_flag(static_cast<lv_obj_t*>(e->current_target), LV_OBJ_FLAG_EVENT_BUBBLE)) return false;
    switch(e->code) {
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE: return false;
        default: return true;
    }
}

// Delivers the event to its current target and then, by recursion, to the ancestors. Any result
// other than OK means the target may be freed, so the function returns at once without reading it.
// Setting stop_processing also ends the climb, as the return comes before the bubbling step.
lv_result_t event_send_core(lv_event_t* e) {
    auto* target = static_cast<lv_obj_t*>(e->current_target);
    lv_event_list_t* list = target->spec_attr ? &target->spec_attr->event_list : nullptr;
    lv_result_t res = lv_event_send(list, e, true);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(nullptr, e);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    // Looked up again because a handler may have added the first callback and so allocated
    // spec_attr since the first lookup.
    list = target->spec_attr ? &target->spec_attr->event_list : nullptr;
    res = lv_event_send(list, e, false);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    // Read only after the handlers ran, so an object moved by one of them bubbles to its new
    // parent.
    lv_obj_t* parent = target->parent;
    if(parent && event_is_bubbled(e)) {
        e->current_target = parent;
        res = event_send_core(e);
    }
    return res;
}

// Recurses to the root class first, so each constructor can build on what its base has set up.
// While a constructor runs, class_p names that constructor's class, and it reaches the final class
// with the last step. The remembered style values are dropped at each step because the class has
// changed under them.
void construct(lv_obj_t* obj, const lv_obj_class_t* final_class, const lv_obj_class_t* c) {
    if(c->base_class) construct(obj, final_class, c->base_class);
    obj->class_p = c;
    lv_obj_style_cache_invalidate();
    if(c->constructor_cb) c->constructor_cb(final_class, obj);
}

// A class that leaves instance_size at 0 adds no fields and takes the size of its nearest base
// that gives one.
uint32_t instance_size(const lv_obj_class_t* c) {
    for(; c; c = c->base_class) {
        if(c->instance_size) return c->instance_size;
    }
    return 0;
}

// Deletes a subtree without telling the parent; lv_obj_delete and lv_obj_clean send those events
// themselves, so a whole branch causes one notification instead of one for each object.
void delete_core(lv_obj_t* obj) {
    // A DELETE handler may call for the deletion of the same object again; this guard ends that
    // recursion.
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    if(lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr) != LV_RESULT_OK) {
        obj->is_deleting = 0;
        return;
    }
    // DELETE is the last event the user's callbacks see. Deleting the children and running the
    // destructors can no longer reach them.
    if(obj->spec_attr) lv_event_remove_all(&obj->spec_attr->event_list);
    while(lv_obj_child_cnt(obj)) delete_core(lv_obj_child(obj, 0));
    lv_obj_destruct(obj);
    if(obj->parent) {
        // The parent's spec_attr exists here: it was allocated when this child was linked, and a
        // parent is destructed only after its children are gone.
        lv_obj_spec_attr_t* sa = obj->parent->spec_attr;
        for(uint32_t i = 0; i < sa->child_cnt; i++) {
            if(sa->children[i] != obj) continue;
            // Closes the gap and keeps the order of the rest: with 5 children and i = 1, the 3
            // pointers behind it move down by one. The array keeps its size until the next child
            // is added.
            std::memmove(sa->children + i, sa->children + i + 1, (sa->child_cnt - i - 1) * sizeof(lv_obj_t*));
            sa->child_cnt--;
            break;
        }
    }
    else {
        lv_display_remove_screen(obj);
    }
    lv_free(obj);
}

// Compares addresses and reads only objects reached from the root, so obj itself is never
// dereferenced.
bool tree_contains(const lv_obj_t* root, const lv_obj_t* obj) {
    if(root == obj) return true;
    for(uint32_t i = 0; i < lv_obj_child_cnt(root); i++) {
        if(tree_contains(lv_obj_child(root, i), obj)) return true;
    }
    return false;
}

void delete_timer_cb(lv_timer_t* t) { lv_obj_delete(static_cast<lv_obj_t*>(lv_timer_get_user_data(t))); }

}  // namespace

// The end of every chain that has it as base: walks over base_class stop at its null. It states
// false rather than inherit for editing and the default group, so those lookups find an answer
// here at the latest.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = obj_destructor,
    .event_cb = obj_event,
    .user_data = nullptr,
    .name = "lv_obj",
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
        LV_ASSERT_MALLOC(obj->spec_attr);
        // Zeroed memory would mean no scroll direction and no scrollbar, so the two real defaults
        // are written by hand.
        obj->spec_attr->scroll_dir = LV_DIR_ALL;
        obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    }
    return obj->spec_attr;
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    LV_ASSERT_NULL(obj);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Allocates and links the object but runs no constructor and sends no event; lv_obj_class_init_obj
// must follow before the object is used. The memory is zeroed, so fields that no constructor sets
// start as 0 or null.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_INIT();
    LV_ASSERT_NULL(class_p);
    const uint32_t size = instance_size(class_p);
    LV_ASSERT(size >= sizeof(lv_obj_t));
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(size));
    LV_ASSERT_MALLOC(obj);
    obj->class_p = class_p;
    obj->parent = parent;
    /* A new object may sit where a deleted one kept remembered style values. */
    lv_obj_style_cache_invalidate();
    if(parent == nullptr) {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT(disp != nullptr);
        disp->screens.push(obj);
        // A screen covers the whole display; the edges are inclusive, so a width of 320 gives x2 =
        // 319.
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    }
    else {
        lv_obj_spec_attr_t* sa = lv_obj_allocate_spec_attr(parent);
        // For the first child the array is null, which lv_realloc treats as a plain allocation.
        auto* children = static_cast<lv_obj_t**>(lv_realloc(sa->children, (sa->child_cnt + 1) * sizeof(lv_obj_t*)));
        LV_ASSERT_MALLOC(children);
        sa->children = children;
        sa->children[sa->child_cnt++] = obj;
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    if(obj == nullptr) return;
    lv_obj_mark_layout_as_dirty(obj);
    // Style refreshes stay off while the theme and the constructors add their styles; the single
    // lv_obj_refresh_style below then covers them all.
    lv_obj_enable_style_refresh(false);
    // The theme runs before construct, while class_p still names the final class that
    // lv_obj_class_create_obj stored. During construct it would show a base class for a time.
    lv_theme_apply_new(obj);
    construct(obj, obj->class_p, obj->class_p);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_group_t* def_group = lv_group_get_default();
    if(def_group && lv_obj_is_group_def(obj)) lv_group_add_obj(def_group, obj);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        /* The parent's class marks its layout for the new child. */
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

// Walks from the final class to the root, the reverse of construct, so a derived destructor can
// still use what its base owns. The base destructor frees spec_attr and therefore has to come
// last.
void lv_obj_destruct(lv_obj_t* obj) {
    const lv_obj_class_t* c = obj->class_p;
    for(; c; c = c->base_class) {
        obj->class_p = c;
        lv_obj_style_cache_invalidate();
        if(c->destructor_cb) c->destructor_cb(c, obj);
    }
}

// Passes an event to the next handler up the class chain. A null class_p starts at the object's
// own class, as event_send_core does; a class handler passes its own class to go on with its base.
// Only one handler is called here, so base classes are reached only if each handler calls this in
// turn.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base =
        class_p ? class_p->base_class : static_cast<lv_obj_t*>(e->current_target)->class_p;
    /* Skip classes without a handler, and ones that reuse the caller's, which would run twice. */
    while(base && (!base->event_cb || (class_p && base->event_cb == class_p->event_cb))) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

// Tells whether anyone may react to a drawing event, so that sending it can be spared. The
// callback list is checked for the code itself, but a class handler can't be asked what it
// handles, so any class outside the five named here counts as listening. If one of those five
// starts to handle such a stage, it must leave this list.
bool lv_obj_draw_stage_is_heard(const lv_obj_t* obj, lv_event_code_t code) {
    if(obj->spec_attr && lv_event_list_takes(&obj->spec_attr->event_list, code)) return true;
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(!c->event_cb) continue;
        if(c == &lv_obj_class || c == &lv_label_class || c == &lv_image_class || c == &lv_bar_class ||
           c == &lv_spangroup_class)
            continue;
        return true;
    }
    return false;
}

// The nearest class that does not say inherit decides, so a derived class overrides its bases.
bool lv_obj_is_editable(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    }
    return false;
}

bool lv_obj_is_group_def(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->group_def != LV_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
    }
    return false;
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if(obj->is_deleting) return;
    // Must come first: the area is worked out from coordinates and ancestors that are gone after
    // delete_core.
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    lv_display_t* disp = nullptr;
    bool act_scr_del = false;
    if(!parent) {
        // The display has to be found before delete_core, which takes the screen off its display.
        // A root that belongs to no display is left alone.
        disp = lv_display_of_root(obj);
        if(!disp) return;
        act_scr_del = disp->act_scr == obj;
    }
    delete_core(obj);
    // A parent that is itself being deleted, for example when its DELETE handler deletes a child,
    // needs no new layout or scrollbar.
    if(parent && !parent->is_deleting) {
        lv_obj_scrollbar_invalidate(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
    if(act_scr_del) disp->act_scr = nullptr;
}

void lv_obj_clean(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_invalidate(obj);
    // Counted before the loop, so that cleaning an object without children sends no events.
    const uint32_t cnt = lv_obj_child_cnt(obj);
    while(lv_obj_child_cnt(obj)) delete_core(lv_obj_child(obj, 0));
    /* Nothing is left to scroll. */
    lv_obj_scroll_to(obj, 0, 0, LV_ANIM_OFF);
    if(obj->spec_attr) obj->spec_attr->scroll = {0, 0};
    /* The parent hears of the change once. */
    if(cnt) {
        lv_obj_scrollbar_invalidate(obj);
        lv_obj_send_event(obj, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(obj, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms) {
    lv_timer_t* t = lv_timer_create(delete_timer_cb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_delete_anim_completed_cb(lv_anim_t* a) { lv_obj_delete(static_cast<lv_obj_t*>(a->var)); }

void lv_obj_delete_async(lv_obj_t* obj) { lv_obj_delete_delayed(obj, 0); }

// Moves an object, with its subtree, to the end of another parent's children. A screen can't be
// moved, as the old parent must not be null. The old place is invalidated before the move and the
// new one after it, because both areas depend on the ancestors at that moment.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(parent);
    lv_obj_t* old_parent = obj->parent;
    LV_ASSERT_NULL(old_parent);
    if(old_parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_allocate_spec_attr(parent);
    lv_obj_spec_attr_t* osa = old_parent->spec_attr;
    for(uint32_t i = 0; i < osa->child_cnt; i++) {
        if(osa->children[i] != obj) continue;
        std::memmove(osa->children + i, osa->children + i + 1, (osa->child_cnt - i - 1) * sizeof(lv_obj_t*));
        osa->child_cnt--;
        break;
    }
    lv_obj_spec_attr_t* nsa = parent->spec_attr;
    auto* children = static_cast<lv_obj_t**>(lv_realloc(nsa->children, (nsa->child_cnt + 1) * sizeof(lv_obj_t*)));
    LV_ASSERT_MALLOC(children);
    nsa->children = children;
    nsa->children[nsa->child_cnt++] = obj;
    obj->parent = parent;
    // Inherited style values came from the old ancestors and may differ under the new ones.
    lv_obj_style_cache_invalidate();
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_DELETED, nullptr);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    LV_ASSERT_NULL(obj);
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    const int32_t cnt = static_cast<int32_t>(lv_obj_child_cnt(parent));
    // Negative indexes count from the end: with 4 children, -1 becomes 3. Whatever is still out of
    // range is ignored.
    if(index < 0) index += cnt;
    const int32_t old_index = lv_obj_get_index(obj);
    if(index < 0 || index >= cnt || index == old_index) return;
    lv_obj_t** children = parent->spec_attr->children;
    if(index < old_index) {
        // Siblings between the two places shift by one to make room: in A, B, C, D, moving D to
        // index 1 shifts B and C up and gives A, D, B, C. The other branch shifts them down.
        std::memmove(children + index + 1, children + index, static_cast<size_t>(old_index - index) * sizeof(lv_obj_t*));
    }
    else {
        std::memmove(children + old_index, children + old_index + 1, static_cast<size_t>(index - old_index) * sizeof(lv_obj_t*));
    }
    children[index] = obj;
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
    // The order of children is also their drawing order, so overlapping siblings may look
    // different even if none has moved.
    lv_obj_invalidate(parent);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj->parent) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_display_of_root(lv_obj_get_screen(obj)); }

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : nullptr; }

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const int32_t cnt = static_cast<int32_t>(lv_obj_child_cnt(obj));
    // With 5 children, -1 becomes 4, the last one, while -6 becomes -1 and gives null.
    if(idx < 0) idx += cnt;
    if(idx < 0 || idx >= cnt) return nullptr;
    return lv_obj_child(obj, static_cast<uint32_t>(idx));
}

lv_obj_t* lv_obj_get_child_by_type(const lv_obj_t* obj, int32_t idx, const lv_obj_class_t* class_p) {
    const uint32_t cnt = lv_obj_child_cnt(obj);
    if(idx >= 0) {
        for(uint32_t i = 0; i < cnt; i++) {
            // The class must match exactly; objects of derived classes are not counted. The index
            // drops only on a match, because && skips the decrement for other children.
            lv_obj_t* child = lv_obj_child(obj, i);
            if(child->class_p == class_p && idx-- == 0) return child;
        }
    }
    else {
        // Turns a negative index into the number of matches to skip from the end: -1 gives 0, the
        // last match, and -3 gives 2.
        idx = -idx - 1;
        for(uint32_t i = cnt; i-- > 0;) {
            lv_obj_t* child = lv_obj_child(obj, i);
            if(child->class_p == class_p && idx-- == 0) return child;
        }
    }
    return nullptr;
}

lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx) {
    if(!obj->parent) return nullptr;
    return lv_obj_get_child(obj->parent, lv_obj_get_index(obj) + idx);
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj ? lv_obj_child_cnt(obj) : 0; }

uint32_t lv_obj_get_child_count_by_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < lv_obj_child_cnt(obj); i++) n += lv_obj_child(obj, i)->class_p == class_p ? 1 : 0;
    return n;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return -1;
    for(uint32_t i = 0; i < lv_obj_child_cnt(parent); i++) {
        if(lv_obj_child(parent, i) == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

// Counts only siblings of exactly this class, so the result fits lv_obj_get_child_by_type. An
// object of a different class is never matched and gives -1.
int32_t lv_obj_get_index_by_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return -1;
    int32_t n = 0;
    for(uint32_t i = 0; i < lv_obj_child_cnt(parent); i++) {
        lv_obj_t* child = lv_obj_child(parent, i);
        if(child->class_p != class_p) continue;
        if(child == obj) return n;
        n++;
    }
    return -1;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    // Taken before the flags change, so the comparison further down notices that the object joined
    // or left its parent's layout, whichever flag caused it.
    const bool was_on_layout = lv_obj_is_layout_positioned(obj);
    /* Hidden objects invalidate nothing: the area goes before it disappears. */
    const bool hide = (f & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN);
    if(hide) lv_obj_invalidate(obj);
    obj->flags |= f;
    if(hide) {
        // A hidden object should not keep the focus, so the group moves on. This happens after the
        // flag is set, so the search for the next object already sees this one as hidden.
        if(lv_obj_has_state(obj, LV_STATE_FOCUSED)) {
            lv_group_t* group = lv_obj_get_group(obj);
            if(group) lv_group_focus_next(group);
        }
    }
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    const bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // The scrollbar area is invalidated while the object still counts as scrollable;
    // lv_obj_add_flag does it after the change for the same reason.
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
    /* Showing an object that is shown already changes nothing and redraws nothing. */
    const bool unhide = (f & LV_OBJ_FLAG_HIDDEN) && (obj->flags & LV_OBJ_FLAG_HIDDEN);
    obj->flags &= ~f;
    if(unhide) {
        lv_obj_invalidate(obj);
        /* Its layout is brought up to date at the next refresh, even where nothing is drawn. */
        if(obj->parent && lv_obj_is_layout_positioned(obj)) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_set_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}

// All bits of f must be set; lv_obj_has_flag_any is content with one.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    if(v) lv_obj_add_state(obj, state);
    else lv_obj_remove_state(obj, state);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    const lv_state_t new_state = obj->state | state;
    // Adding bits that are already set ends here, so handlers may repeat a state without causing
    // style work.
    if(obj->state == new_state) return;
    const lv_state_t prev = obj->state;
    obj->state = new_state;
    lv_obj_style_cache_invalidate();
    /* A focused object that becomes disabled keeps the focus (LVGL 9.4); moving the focus on
     * skips it from then on. */
    lv_obj_style_state_changed(obj, prev, new_state);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    const lv_state_t new_state = obj->state & ~state;
    if(obj->state == new_state) return;
    const lv_state_t prev = obj->state;
    // The new state is stored and the remembered styles are dropped before the change is handled,
    // so that lookups made from there give values for the new state.
    obj->state = new_state;
    lv_obj_style_cache_invalidate();
    lv_obj_style_state_changed(obj, prev, new_state);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->group_p : nullptr; }

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) { return obj && obj->class_p == class_p; }

// Accepts derived classes as well, unlike lv_obj_check_type, which wants the exact class.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(!obj) return false;
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

// Searches the trees of all displays for the address, so it may be given a pointer to an object
// already deleted. If a new object has since taken the same address, the answer is true for that
// one. The cost grows with the number of objects.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    if(!obj || !lv_global.inited) return false;
    for(lv_display_t* d : lv_global.displays) {
        for(lv_obj_t* root : d->screens) {
            if(tree_contains(root, obj)) return true;
        }
    }
    return false;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    return lv_event_add(&lv_obj_allocate_spec_attr(obj)->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return obj->spec_attr ? lv_event_get_count(&obj->spec_attr->event_list) : 0;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return obj->spec_attr ? lv_event_get_dsc(&obj->spec_attr->event_list, index) : nullptr;
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) {
    return obj->spec_attr ? lv_event_remove(&obj->spec_attr->event_list, index) : false;
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    if(!obj->spec_attr) return false;
    // At most one registration is removed, so a callback added twice needs two calls. The variant
    // with user data removes every match.
    return lv_event_remove_cb(&obj->spec_attr->event_list, event_cb, false, nullptr, 1) == 1;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    return obj->spec_attr ? lv_event_remove_dsc(&obj->spec_attr->event_list, dsc) : false;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    if(!obj->spec_attr) return 0;
    return lv_event_remove_cb(&obj->spec_attr->event_list, event_cb, true, user_data, UINT32_MAX);
}

// Sends an event synchronously; the record lives on this stack frame. Push and pop enclose the
// delivery so that a deletion inside a handler can find the record and mark it. After any result
// but OK the caller must not touch obj again.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(obj == nullptr) return LV_RESULT_OK;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    lv_event_push(&e);
    const lv_result_t res = event_send_core(&e);
    lv_event_pop(&e);
    return res;
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->ext_draw_size : 0; }

void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    int32_t s = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    // Most objects draw nothing outside their area, so a size of 0 allocates nothing; it is still
    // stored where spec_attr exists, to replace an older value.
    if(s != 0) lv_obj_allocate_spec_attr(obj);
    if(obj->spec_attr) obj->spec_attr->ext_draw_size = s;
}

uint8_t lv_obj_get_layer_type(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->layer_type : 0; }

// Shrinks area in place to the part that can be seen and returns false if nothing is left; area
// may then already be changed, so callers who need the original pass a copy.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    /* Only what the display shows: its active screen and its layers. */
    lv_obj_t* scr = lv_obj_get_screen(obj);
    lv_display_t* disp = lv_display_of_root(scr);
    if(!disp) return false;
    if(scr != disp->act_scr && scr != disp->bottom_layer && scr != disp->top_layer && scr != disp->sys_layer) return false;
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        lv_area_t obj_coords = obj->coords;
        const int32_t ext = lv_obj_get_ext_draw_size(obj);
        lv_area_increase(&obj_coords, ext, ext);
        if(!lv_area_intersect(area, area, &obj_coords)) return false;
    }
    for(const lv_obj_t* parent = obj->parent; parent; parent = parent->parent) {
        if(lv_obj_has_flag(parent, LV_OBJ_FLAG_HIDDEN)) return false;
        // Each ancestor clips to its plain coordinates, without its extra draw size: an area from
        // x = 90 to 130 under a parent from 0 to 99 becomes 90 to 99. An ancestor with visible
        // overflow doesn't clip, but those above it still can.
        if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(area, area, &parent->coords))
            return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t area = obj->coords;
    const int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&area, ext, ext);
    return lv_obj_area_is_visible(obj, &area);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    LV_ASSERT_NULL(obj);
    lv_display_t* disp = lv_obj_get_display(obj);
    if(!disp || !lv_display_is_invalidation_enabled(disp)) return;
    // The visibility check writes to its argument, and the caller's area is const.
    lv_area_t a = *area;
    if(!lv_obj_area_is_visible(obj, &a)) return;
    lv_inv_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_area_t area = obj->coords;
    const int32_t ext = lv_obj_get_ext_draw_size(obj);
    // Shadows and the like reach beyond the coordinates: x from 10 to 29 with an extra size of 5
    // becomes 5 to 34.
    lv_area_increase(&area, ext, ext);
    lv_obj_invalidate_area(obj, &area);
}
