#pragma once

/*
 * Internals shared by the toolkit's own files and its tests: the module record, the records behind
 * the remaining handles, memory, checks, and the functions the files call in each other. C++;
 * never included from outside the toolkit.
 */

#include "../lvgl_private.h"
#include "lv_draw_seam.h"
#include "lv_os_private.h"

#include <cstring>
#include <initializer_list>

/* Memory. Every allocation of the toolkit goes through these, so the device's heap can take them
 * over in one place. Allocation failures stop the program. */
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* p, size_t size);
void lv_free(void* p);

/* Values shared with other threads (the tick, the flush handshake). The compiler's builtins keep
 * <atomic>, which is heavy to compile, out of every file. */
template <typename T>
inline T lv_atomic_load(const T* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void lv_atomic_store(T* p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

[[noreturn]] void lv_assert_failed(const char* what, const char* file, int line);
#define LV_ASSERT(expr)                                                                        \
    do {                                                                                       \
        if(!(expr)) lv_assert_failed(#expr, __FILE__, __LINE__);                               \
    } while(0)
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != nullptr)
#define LV_ASSERT_INIT() LV_ASSERT(lv_global.inited)

void lv_log_add(lv_log_level_t level, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)

/* A growable array of trivially copyable values over lv_realloc. Zero-initialised it is empty;
 * reset() frees it (it has no destructor, so it can live in C records). */
template <typename T>
struct LvArray {
    T* data;
    uint32_t count;
    uint32_t capacity;

    T& operator[](uint32_t i) { return data[i]; }
    const T& operator[](uint32_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }

    void reserve(uint32_t n) {
        if(n <= capacity) return;
        uint32_t cap = capacity ? capacity * 2 : 4;
        if(cap < n) cap = n;
        data = static_cast<T*>(lv_realloc(data, cap * sizeof(T)));
        capacity = cap;
    }
    void push(const T& v) { insert(count, v); }
    void insert(uint32_t index, const T& v) {
        reserve(count + 1);
        std::memmove(data + index + 1, data + index, (count - index) * sizeof(T));
        data[index] = v;
        count++;
    }
    void erase(uint32_t index) {
        std::memmove(data + index, data + index + 1, (count - index - 1) * sizeof(T));
        count--;
    }
    /* Index of the first element equal to `v`, or -1. */
    int32_t find(const T& v) const {
        for(uint32_t i = 0; i < count; i++) {
            if(data[i] == v) return static_cast<int32_t>(i);
        }
        return -1;
    }
    bool remove(const T& v) {
        int32_t i = find(v);
        if(i < 0) return false;
        erase(static_cast<uint32_t>(i));
        return true;
    }
    void reset() {
        lv_free(data);
        data = nullptr;
        count = 0;
        capacity = 0;
    }
};

struct lv_event_dsc_t {
    lv_event_cb_t cb; /* NULL once removed while the list is being walked */
    void* user_data;
    uint32_t filter;
};

struct lv_event_list_t {
    LvArray<lv_event_dsc_t*> dsc;
    uint8_t traversing;  /* nesting depth of sends walking the list */
    uint8_t has_removed; /* descriptors to drop once nobody walks the list */
};

struct lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev; /* the event being sent when this one started */
    uint8_t deleted : 1;         /* the target or the current target was deleted */
    uint8_t owner_deleted : 1;   /* the current target (whose callbacks run) was deleted */
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

struct lv_obj_spec_attr_t {
    LvArray<lv_obj_t*> children;
    lv_group_t* group_p;
    lv_event_list_t event_list;
    lv_point_t scroll; /* how far the content is scrolled: positive shows what is right / below */
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t scroll_dir : 4;
};

struct lv_obj_style_entry_t {
    const lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
};

struct lv_timer_t {
    lv_timer_t* next;
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    bool paused;
    bool auto_delete;
};

#define LV_INV_BUF_SIZE 32

struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    LvArray<lv_obj_t*> screens;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    lv_display_flush_cb_t flush_cb;
    lv_display_render_cb_t render_cb;
    bool flushing; /* atomic: flush_ready may come from another thread */
    bool flushing_last;
    void* buf1;
    void* buf2;
    void* buf_act;
    uint32_t buf_size;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint16_t inv_p;
    bool inv_en;
    bool refreshing;
    lv_event_list_t event_list;
    void* user_data;
};

struct lv_group_t {
    LvArray<lv_obj_t*> objs;
    lv_obj_t* focused;
    bool wrap;
    bool editing;
    bool frozen;
};

/* Reads a whole file through its driver into lv_malloc'ed memory (the caller frees it). False when
 * it cannot be opened or read, or is unreasonably large. */
bool lv_fs_load_file(const char* path, uint8_t** data, uint32_t* size);

struct lv_fs_drv_t;

/* Frees what the drawing layer keeps between refreshes (decoded images). */
void lv_draw_core_deinit();

/* The toolkit's record: everything it keeps between calls. */
struct lv_global_t {
    bool inited;
    uint32_t sys_tick;         /* atomic */
    lv_tick_get_cb_t tick_cb;  /* atomic */
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;
    lv_mutex_t lock;

    /* timers */
    lv_timer_t* timer_head;
    bool timer_handler_running; /* atomic */
    bool timer_list_changed; /* created or deleted during a run: the run starts over */
    bool timer_deleted;      /* the timer being run was deleted by its callback */
    uint32_t periodic_last;
    uint32_t periodic_wait;

    /* animations */
    LvArray<lv_anim_t*> anims;
    lv_timer_t* anim_timer;
    uint32_t anim_list_version; /* counts starts and deletions */
    bool anim_run_round;

    /* displays and focus groups */
    LvArray<lv_display_t*> displays;
    lv_display_t* disp_default;
    LvArray<lv_group_t*> groups;

    /* drawing: file-system drivers (newest first) */
    LvArray<lv_fs_drv_t*> fs_drvs;

    /* events being sent, innermost first, so a deletion can mark them */
    lv_event_t* event_last;

    bool layout_running; /* a layout pass runs: requests from its events use what is there */
    uint16_t style_refresh_disabled; /* nesting depth of object initialisations */
};

extern lv_global_t lv_global;

/* The common part of two areas; false when they do not overlap. */
inline bool lv_area_intersect(lv_area_t* out, const lv_area_t* a, const lv_area_t* b) {
    out->x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    out->y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    out->x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    out->y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    return out->x1 <= out->x2 && out->y1 <= out->y2;
}

/* Events (lv_event.cpp). */
lv_event_dsc_t* lv_event_list_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                                  void* user_data);
bool lv_event_list_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
/* Removes descriptors with `cb` (NULL: any); with `match_user_data` only those with `user_data`.
 * At most `limit` of them. */
uint32_t lv_event_list_remove(lv_event_list_t* list, lv_event_cb_t cb, bool match_user_data,
                              void* user_data, uint32_t limit);
uint32_t lv_event_list_count(const lv_event_list_t* list);
lv_event_dsc_t* lv_event_list_get(const lv_event_list_t* list, uint32_t index);
void lv_event_list_clear(lv_event_list_t* list);
/* Frees the list of an object or display being deleted, even while it is being walked: every
 * walk of it belongs to an event that lv_event_mark_deleted() marked. */
void lv_event_list_free(lv_event_list_t* list);
/* Runs the list's callbacks whose filter matches (the preprocess ones or the others). */
lv_result_t lv_event_list_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);
void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
/* Marks the events being sent to `target` as deleted. */
void lv_event_mark_deleted(void* target);

/* Sends an event to `target` through `core`, on the stack of events being sent meanwhile. */
template <typename Core>
lv_result_t lv_event_dispatch(void* target, lv_event_code_t code, void* param, Core core) {
    lv_event_t e{};
    e.current_target = target;
    e.original_target = target;
    e.code = code;
    e.param = param;
    lv_event_push(&e);
    lv_result_t res = core(&e);
    lv_event_pop(&e);
    return res;
}

/* Objects (lv_obj.cpp). */
lv_obj_spec_attr_t* lv_obj_allocate_spec_attr(lv_obj_t* obj);
/* The area the object covers on its display, clipped by its ancestors; false when none is. */
bool lv_obj_get_visible_area(const lv_obj_t* obj, lv_area_t* area);
static inline uint32_t lv_obj_child_count(const lv_obj_t* obj) {
    return obj->spec_attr ? obj->spec_attr->children.count : 0;
}
static inline lv_obj_t* lv_obj_child(const lv_obj_t* obj, uint32_t i) { return obj->spec_attr->children[i]; }
/* Whether `obj` or an ancestor is hidden. */
bool lv_obj_is_hidden_in_tree(const lv_obj_t* obj);

/* Styles (lv_style.cpp). */
void lv_obj_style_state_changed(lv_obj_t* obj, lv_state_t prev_state);
/* Frees every style entry (local styles included) of an object being deleted. */
void lv_obj_style_free_all(lv_obj_t* obj);
void lv_obj_enable_style_refresh(bool en);
/* Applies the display's theme to a new object, as its base classes first where allowed. */
void lv_theme_apply_new(lv_obj_t* obj);

/* Layout (lv_layout.cpp). */
/* Sizes the object from its styles; true when the size changed. */
bool lv_obj_refr_size(lv_obj_t* obj);
/* Places the object from its styles unless its parent's layout places it. */
void lv_obj_refr_pos(lv_obj_t* obj);
/* Moves the object so that its top-left corner is at `x`, `y` in its parent's content area. */
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y);
/* Moves the children by dx, dy (the floating ones too unless `ignore_floating`). */
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy, bool ignore_floating);
/* Brings a tree's layout up to date. */
void lv_obj_update_layout_root(lv_obj_t* root);
void lv_flex_update(lv_obj_t* cont);
/* The object's own content size (LV_EVENT_GET_SELF_SIZE), without padding. */
lv_point_t lv_obj_get_self_size(lv_obj_t* obj);
int32_t lv_obj_get_border_width(const lv_obj_t* obj);

/* Scrolling (lv_obj_scroll.cpp). */
/* Moves the content by x, y without animation and sends LV_EVENT_SCROLL. */
lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y);

/* Displays (lv_display.cpp). */
/* The display whose screen or layer `root` is, or NULL. */
lv_display_t* lv_display_of_root(const lv_obj_t* root);
/* Adds a new root to the default display's screens. */
void lv_display_add_screen(lv_obj_t* scr);
/* Forgets a root being deleted. */
void lv_display_remove_root(lv_obj_t* root);
void lv_display_delete_all(void);

/* Core parts that lv_init()/lv_deinit() start and stop. */
void lv_timer_core_deinit(void);
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);
void lv_group_delete_all(void);
