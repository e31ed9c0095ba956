/*
 * Gives lists a shared way to handle focus on top of the toolkit's groups. A list first gets its
 * group, then each item joins it; from then on input events move the group's focus, and the focus
 * events of the items carry the state down to their marked parts. Nothing is stored here: the
 * marks are object flags and the rest is held by the group and the event callbacks.
 */
#include "focus_list.h"

#include <core/check.h>

#include <lvgl_private.h>

namespace {

// Parts that follow their item's focus carry this flag: the toolkit leaves it to applications.
constexpr lv_obj_flag_t kFollowsFocus = LV_OBJ_FLAG_USER_1;

void instant_scroll(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    // A scroll without an animation brings no descriptor, and there is nothing to shorten.
    if (anim != nullptr) {
        lv_anim_set_duration(anim, 0);
    }
}

void set_followers(lv_obj_t* obj, bool focused) {
    const uint32_t count = lv_obj_get_child_count(obj);
    for (uint32_t i = 0; i < count; ++i) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        if (lv_obj_has_flag(child, kFollowsFocus)) {
            if (focused) {
                lv_obj_add_state(child, LV_STATE_FOCUSED);
            } else {
                lv_obj_remove_state(child, LV_STATE_FOCUSED);
            }
        }
        // Goes down through unmarked children as well, so a marked part is found at whatever depth
        // it sits.
        set_followers(child, focused);
    }
}

void item_focus_changed(lv_event_t* e) {
    // Serves both events; the current target is the item the callback was added to, even if the
    // event began elsewhere.
    set_followers(lv_event_get_current_target_obj(e), lv_event_get_code(e) == LV_EVENT_FOCUSED);
}

} // namespace

extern "C" {

lv_group_t* focus_list_group_alloc(lv_obj_t* list) {
    vexo_check(list != nullptr);
    lv_group_t* group = lv_group_create();
    // Groups wrap by default, which would carry the focus from the last item back to the first.
    lv_group_set_wrap(group, false);
    lv_obj_add_event_cb(list, instant_scroll, LV_EVENT_SCROLL_BEGIN, nullptr);
    return group;
}

void focus_list_add_item(lv_group_t* group, lv_obj_t* item) {
    vexo_check(group != nullptr && item != nullptr);
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_add_event_cb(item, item_focus_changed, LV_EVENT_FOCUSED, nullptr);
    lv_obj_add_event_cb(item, item_focus_changed, LV_EVENT_DEFOCUSED, nullptr);
    lv_group_add_obj(group, item);
    // The first item is focused as it joins, before its parts were told to follow.
    if (lv_group_get_focused(group) == item) {
        set_followers(item, true);
    }
}

void focus_list_follow_focus(lv_obj_t* part) {
    vexo_check(part != nullptr);
    // Sets the mark alone. A part marked after its item has gained the focus stays uncoloured
    // until the next focus change, so mark the parts before adding the item.
    lv_obj_add_flag(part, kFollowsFocus);
}

lv_obj_t* focus_list_label_create(lv_obj_t* parent) {
    vexo_check(parent != nullptr);
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_remove_style_all(label);
    return label;
}

bool focus_list_input(lv_group_t* group, const InputEvent* event, FocusListChooseCallback choose, void* context) {
    vexo_check(group != nullptr && event != nullptr && choose != nullptr);
    if (event->type != InputTypeShort) {
        return false;
    }
    switch (event->key) {
    case InputKeyUp:
        lv_group_focus_next(group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        lv_obj_t* focused = lv_group_get_focused(group);
        if (focused != nullptr) {
            // Nothing here reads the group or the item after the callback returns, which matters
            // if it closes the list.
            choose(focused, context);
        }
        // The key counts as handled even when the list is empty.
        return true;
    }
    default:
        return false;
    }
}

} // extern "C"
