/*
 * Event callback lists and the accessors of events. A list may change while it is being walked
 * (a callback removes itself or another one): removed descriptors are only blanked then and
 * dropped when the outermost walk ends.
 */

#include "lv_internal.h"

namespace {

// Makes room for n pointers, doubling from 4: a full list of 4 grows to 8 for the fifth. Only the
// pointer array moves; the descriptors are separate allocations, so those handed out by
// lv_event_add() stay where they are.
void list_reserve(lv_event_list_t* list, uint32_t n) {
    if(n <= list->capacity) return;
    uint32_t cap = list->capacity ? list->capacity * 2 : 4;
    if(cap < n) cap = n;
    auto* p = static_cast<lv_event_dsc_t**>(lv_realloc(list->dsc, cap * sizeof(lv_event_dsc_t*)));
    LV_ASSERT_MALLOC(p);
    list->dsc = p;
    list->capacity = cap;
}

// Frees the blanked descriptors and closes the gaps, keeping the order of the rest. Inside a walk
// it does nothing, since shifting entries would make the walk skip callbacks.
void list_compact(lv_event_list_t* list) {
    if(list->traversing || !list->has_removed) return;
    uint32_t kept = 0;
    for(uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t* d = list->dsc[i];
        if(d->cb) list->dsc[kept++] = d;
        else lv_free(d);
    }
    list->cnt = kept;
    list->has_removed = 0;
}

// The index is the raw position in the array, blanked entries included. During a walk cnt stays
// the same, which lv_event_remove_cb() uses to tell the two cases apart.
void remove_at(lv_event_list_t* list, uint32_t index) {
    if(list->traversing) {
        list->dsc[index]->cb = nullptr;
        list->has_removed = 1;
        return;
    }
    lv_free(list->dsc[index]);
    std::memmove(list->dsc + index, list->dsc + index + 1, (list->cnt - index - 1) * sizeof(lv_event_dsc_t*));
    list->cnt--;
}

/* The index among the live descriptors, or -1. */
int32_t live_index(const lv_event_list_t* list, uint32_t index) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(!list->dsc[i]->cb) continue;
        if(index-- == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

// A null callback is refused because null marks a removed descriptor. The list owns the returned
// descriptor and frees it on removal, so it must not be used after that.
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(cb);
    auto* d = static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t)));
    LV_ASSERT_MALLOC(d);
    d->cb = cb;
    d->user_data = user_data;
    d->filter = filter;
    list_reserve(list, list->cnt + 1);
    list->dsc[list->cnt++] = d;
    return d;
}

bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        // The descriptor is read only after it was found in the list. One already blanked during a
        // walk counts as gone, so a second removal returns false.
        if(list->dsc[i] == dsc && dsc->cb) {
            remove_at(list, i);
            return true;
        }
    }
    return false;
}

bool lv_event_remove(lv_event_list_t* list, uint32_t index) {
    const int32_t i = live_index(list, index);
    if(i < 0) return false;
    remove_at(list, static_cast<uint32_t>(i));
    return true;
}

// Removes up to limit matching callbacks, the earliest added first, and returns how many. A null
// cb matches any callback, and user_data counts only with match_user_data set.
uint32_t lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb, bool match_user_data, void* user_data,
                            uint32_t limit) {
    uint32_t removed = 0;
    for(uint32_t i = 0; i < list->cnt && removed < limit;) {
        lv_event_dsc_t* d = list->dsc[i];
        const bool match = d->cb && (cb == nullptr || d->cb == cb) && (!match_user_data || d->user_data == user_data);
        if(!match) {
            i++;
            continue;
        }
        removed++;
        const uint32_t before = list->cnt;
        remove_at(list, i);
        // An unchanged count means the entry was only blanked, so step past it. Otherwise the next
        // descriptor has moved into position i and must be looked at there.
        if(list->cnt == before) i++;
    }
    return removed;
}

uint32_t lv_event_get_count(const lv_event_list_t* list) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < list->cnt; i++) n += list->dsc[i]->cb ? 1 : 0;
    return n;
}

lv_event_dsc_t* lv_event_get_dsc(const lv_event_list_t* list, uint32_t index) {
    const int32_t i = live_index(list, index);
    return i < 0 ? nullptr : list->dsc[i];
}

// Frees everything at once, even during a walk. A lv_event_send() walking this list returns
// untouched only if its event already has owner_deleted set, so lv_event_mark_deleted() has to
// come first.
void lv_event_remove_all(lv_event_list_t* list) {
    for(uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    list->dsc = nullptr;
    list->cnt = 0;
    list->capacity = 0;
    list->has_removed = 0;
}

// Tells whether some live callback would take the code, in either the preprocess or the normal
// phase.
bool lv_event_list_takes(const lv_event_list_t* list, lv_event_code_t code) {
    if(!list) return false;
    for(uint32_t i = 0; i < list->cnt; i++) {
        const lv_event_dsc_t* d = list->dsc[i];
        if(!d->cb) continue;
        const uint32_t filter = d->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if(filter == LV_EVENT_ALL || filter == static_cast<uint32_t>(code)) return true;
    }
    return false;
}

// Runs one phase of an event: the callbacks whose preprocess flag equals the argument.
// LV_RESULT_INVALID tells the caller that a target was deleted meanwhile; stopping the processing
// still returns LV_RESULT_OK.
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    if(!list) return LV_RESULT_OK;
    list->traversing++;
    /* Callbacks added during the walk wait for the next event. */
    const uint32_t count = list->cnt;
    for(uint32_t i = 0; i < count; i++) {
        // Read from the list on every turn, because a callback that adds another may have moved
        // the array.
        lv_event_dsc_t* d = list->dsc[i];
        if(!d->cb) continue;
        const bool is_pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        const uint32_t code = d->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if(code != LV_EVENT_ALL && code != static_cast<uint32_t>(e->code)) continue;
        // The event is shared by all callbacks, so each one's own user data is put in just before
        // its call.
        e->user_data = d->user_data;
        d->cb(e);
        /* The list went with its owner: leave it alone. */
        if(e->owner_deleted) return LV_RESULT_INVALID;
        // Here the list still exists, even if the original target is gone, so the walk ends
        // through the clean-up below.
        if(e->deleted || e->stop_processing) break;
    }
    // The counter must drop first, or list_compact() would still see a walk. With nested sends
    // only the outermost brings it to 0.
    list->traversing--;
    list_compact(list);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

// Links the event into the chain of events being sent, newest first, where lv_event_mark_deleted()
// finds it. The event must stay in memory until it is popped.
void lv_event_push(lv_event_t* e) {
    e->prev = lv_global.event_last;
    lv_global.event_last = e;
}

// Pops must come in the reverse order of the pushes, as the chain is simply set back to the event
// before this one.
void lv_event_pop(lv_event_t* e) { lv_global.event_last = e->prev; }

// Goes through all events in progress, as a nested one may delete the target of an outer one.
// While a child's event runs the parent's callbacks, deleting the child sets only deleted;
// deleting the parent also sets owner_deleted, because the list being walked goes with it.
void lv_event_mark_deleted(void* target) {
    for(lv_event_t* e = lv_global.event_last; e; e = e->prev) {
        if(e->current_target == target) e->owner_deleted = 1;
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}

void* lv_event_get_target(lv_event_t* e) { return e->original_target; }
void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
// A plain cast, so it fits only events sent to objects, not those sent to displays.
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }
lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return static_cast<lv_event_code_t>(e->code & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS));
}
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

// The type of param depends on the code, so this and the following accessors cast it only for the
// codes that carry their type and return null for others.
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END: return static_cast<lv_layer_t*>(e->param);
        default: return nullptr;
    }
}

lv_area_t* lv_event_get_invalidated_area(lv_event_t* e) {
    return e->code == LV_EVENT_INVALIDATE_AREA ? static_cast<lv_area_t*>(e->param) : nullptr;
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    return e->code == LV_EVENT_SIZE_CHANGED ? static_cast<const lv_area_t*>(e->param) : nullptr;
}

// Null comes back for a null descriptor and also for one blanked during a walk.
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc ? dsc->cb : nullptr; }
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc ? dsc->user_data : nullptr; }

const char* lv_event_code_get_name(lv_event_code_t code) {
    // The flag is masked off first, so a filter of LV_EVENT_PREPROCESS | LV_EVENT_CLICKED is named
    // like LV_EVENT_CLICKED.
    switch(static_cast<int>(code) & ~LV_EVENT_PREPROCESS) {
// The # operator spells the enumerator itself, so each name matches its code.
#define NAME_(c) \
    case c: return #c;
        // A new code needs its line here, or it is reported as "unknown".
        NAME_(LV_EVENT_ALL)
        NAME_(LV_EVENT_PRESSED)
        NAME_(LV_EVENT_PRESSING)
        NAME_(LV_EVENT_PRESS_LOST)
        NAME_(LV_EVENT_SHORT_CLICKED)
        NAME_(LV_EVENT_SINGLE_CLICKED)
        NAME_(LV_EVENT_DOUBLE_CLICKED)
        NAME_(LV_EVENT_TRIPLE_CLICKED)
        NAME_(LV_EVENT_LONG_PRESSED)
        NAME_(LV_EVENT_LONG_PRESSED_REPEAT)
        NAME_(LV_EVENT_CLICKED)
        NAME_(LV_EVENT_RELEASED)
        NAME_(LV_EVENT_SCROLL_BEGIN)
        NAME_(LV_EVENT_SCROLL_THROW_BEGIN)
        NAME_(LV_EVENT_SCROLL_END)
        NAME_(LV_EVENT_SCROLL)
        NAME_(LV_EVENT_GESTURE)
        NAME_(LV_EVENT_KEY)
        NAME_(LV_EVENT_ROTARY)
        NAME_(LV_EVENT_FOCUSED)
        NAME_(LV_EVENT_DEFOCUSED)
        NAME_(LV_EVENT_LEAVE)
        NAME_(LV_EVENT_HIT_TEST)
        NAME_(LV_EVENT_INDEV_RESET)
        NAME_(LV_EVENT_HOVER_OVER)
        NAME_(LV_EVENT_HOVER_LEAVE)
        NAME_(LV_EVENT_COVER_CHECK)
        NAME_(LV_EVENT_REFR_EXT_DRAW_SIZE)
        NAME_(LV_EVENT_DRAW_MAIN_BEGIN)
        NAME_(LV_EVENT_DRAW_MAIN)
        NAME_(LV_EVENT_DRAW_MAIN_END)
        NAME_(LV_EVENT_DRAW_POST_BEGIN)
        NAME_(LV_EVENT_DRAW_POST)
        NAME_(LV_EVENT_DRAW_POST_END)
        NAME_(LV_EVENT_DRAW_TASK_ADDED)
        NAME_(LV_EVENT_VALUE_CHANGED)
        NAME_(LV_EVENT_INSERT)
        NAME_(LV_EVENT_REFRESH)
        NAME_(LV_EVENT_READY)
        NAME_(LV_EVENT_CANCEL)
        NAME_(LV_EVENT_STATE_CHANGED)
        NAME_(LV_EVENT_CREATE)
        NAME_(LV_EVENT_DELETE)
        NAME_(LV_EVENT_CHILD_CHANGED)
        NAME_(LV_EVENT_CHILD_CREATED)
        NAME_(LV_EVENT_CHILD_DELETED)
        NAME_(LV_EVENT_SCREEN_UNLOAD_START)
        NAME_(LV_EVENT_SCREEN_LOAD_START)
        NAME_(LV_EVENT_SCREEN_LOADED)
        NAME_(LV_EVENT_SCREEN_UNLOADED)
        NAME_(LV_EVENT_SIZE_CHANGED)
        NAME_(LV_EVENT_STYLE_CHANGED)
        NAME_(LV_EVENT_LAYOUT_CHANGED)
        NAME_(LV_EVENT_GET_SELF_SIZE)
        NAME_(LV_EVENT_INVALIDATE_AREA)
        NAME_(LV_EVENT_RESOLUTION_CHANGED)
        NAME_(LV_EVENT_COLOR_FORMAT_CHANGED)
        NAME_(LV_EVENT_REFR_REQUEST)
        NAME_(LV_EVENT_REFR_START)
        NAME_(LV_EVENT_REFR_READY)
        NAME_(LV_EVENT_RENDER_START)
        NAME_(LV_EVENT_RENDER_READY)
        NAME_(LV_EVENT_FLUSH_START)
        NAME_(LV_EVENT_FLUSH_FINISH)
        NAME_(LV_EVENT_FLUSH_WAIT_START)
        NAME_(LV_EVENT_FLUSH_WAIT_FINISH)
        NAME_(LV_EVENT_UPDATE_LAYOUT_COMPLETED)
        NAME_(LV_EVENT_VSYNC)
#undef NAME_
        default: return "unknown";
    }
}
