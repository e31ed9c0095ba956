/*
 * Event callback lists and the accessors of events. A list may change while it is being walked
 * (a callback removes itself or another one): removed descriptors are only blanked then and
 * dropped when the outermost walk ends.
 */

#include "lv_internal.h"

namespace {

void list_compact(lv_event_list_t* list) {
    if(list->traversing || !list->has_removed) return;
    uint32_t kept = 0;
    for(uint32_t i = 0; i < list->dsc.count; i++) {
        lv_event_dsc_t* d = list->dsc[i];
        if(d->cb) list->dsc[kept++] = d;
        else lv_free(d);
    }
    list->dsc.count = kept;
    list->has_removed = 0;
}

void dsc_remove_at(lv_event_list_t* list, uint32_t index) {
    if(list->traversing) {
        list->dsc[index]->cb = nullptr;
        list->has_removed = 1;
        return;
    }
    lv_free(list->dsc[index]);
    list->dsc.erase(index);
}

}  // namespace

lv_event_dsc_t* lv_event_list_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                                  void* user_data) {
    LV_ASSERT_NULL(cb);
    auto* d = static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t)));
    d->cb = cb;
    d->user_data = user_data;
    d->filter = filter;
    list->dsc.push(d);
    return d;
}

bool lv_event_list_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    int32_t i = list->dsc.find(dsc);
    if(i < 0 || !dsc->cb) return false;
    dsc_remove_at(list, static_cast<uint32_t>(i));
    return true;
}

uint32_t lv_event_list_remove(lv_event_list_t* list, lv_event_cb_t cb, bool match_user_data,
                              void* user_data, uint32_t limit) {
    uint32_t removed = 0;
    for(uint32_t i = 0; i < list->dsc.count && removed < limit;) {
        lv_event_dsc_t* d = list->dsc[i];
        bool match = d->cb && (cb == nullptr || d->cb == cb) && (!match_user_data || d->user_data == user_data);
        if(!match) {
            i++;
            continue;
        }
        removed++;
        const uint32_t before = list->dsc.count;
        dsc_remove_at(list, i);
        if(list->dsc.count == before) i++;
    }
    return removed;
}

uint32_t lv_event_list_count(const lv_event_list_t* list) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < list->dsc.count; i++) n += list->dsc[i]->cb ? 1 : 0;
    return n;
}

lv_event_dsc_t* lv_event_list_get(const lv_event_list_t* list, uint32_t index) {
    for(uint32_t i = 0; i < list->dsc.count; i++) {
        if(!list->dsc[i]->cb) continue;
        if(index-- == 0) return list->dsc[i];
    }
    return nullptr;
}

void lv_event_list_clear(lv_event_list_t* list) {
    if(list->traversing) {
        for(uint32_t i = 0; i < list->dsc.count; i++) list->dsc[i]->cb = nullptr;
        list->has_removed = 1;
        return;
    }
    for(uint32_t i = 0; i < list->dsc.count; i++) lv_free(list->dsc[i]);
    list->dsc.reset();
    list->has_removed = 0;
}

void lv_event_list_free(lv_event_list_t* list) {
    for(uint32_t i = 0; i < list->dsc.count; i++) lv_free(list->dsc[i]);
    list->dsc.reset();
    list->traversing = 0;
    list->has_removed = 0;
}

lv_result_t lv_event_list_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    if(!list) return LV_RESULT_OK;
    list->traversing++;
    /* Callbacks added during the walk wait for the next event. */
    const uint32_t count = list->dsc.count;
    lv_result_t res = LV_RESULT_OK;
    for(uint32_t i = 0; i < count; i++) {
        lv_event_dsc_t* d = list->dsc[i];
        if(!d->cb) continue;
        const bool is_pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        const uint32_t code = d->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if(code != LV_EVENT_ALL && code != static_cast<uint32_t>(e->code)) continue;
        e->user_data = d->user_data;
        d->cb(e);
        /* The list went with its owner: leave it alone. */
        if(e->owner_deleted) return LV_RESULT_INVALID;
        if(e->deleted) {
            res = LV_RESULT_INVALID;
            break;
        }
        if(e->stop_processing) break;
    }
    list->traversing--;
    list_compact(list);
    return res;
}

void lv_event_push(lv_event_t* e) {
    e->prev = lv_global.event_last;
    lv_global.event_last = e;
}

void lv_event_pop(lv_event_t* e) { lv_global.event_last = e->prev; }

void lv_event_mark_deleted(void* target) {
    for(lv_event_t* e = lv_global.event_last; e; e = e->prev) {
        if(e->current_target == target) e->owner_deleted = 1;
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}

void* lv_event_get_target(lv_event_t* e) { return e->original_target; }
void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }
lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return static_cast<lv_event_code_t>(e->code & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS));
}
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc->cb; }
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc->user_data; }
