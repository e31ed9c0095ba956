#pragma once

/*
 * Internals shared by the toolkit's own files and its tests: the module record, the records behind
 * the remaining handles, checks, logging, and the functions the files call in each other. C++;
 * never included from outside the toolkit.
 */

#include "../lvgl_private.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

[[noreturn]] void lv_assert_failed(const char* what, const char* file, int line);
#define LV_ASSERT(expr)                                                                        \
    do {                                                                                       \
        if(!(expr)) lv_assert_failed(#expr, __FILE__, __LINE__);                               \
    } while(0)
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != nullptr)
#define LV_ASSERT_MALLOC(p) LV_ASSERT((p) != nullptr)
#define LV_ASSERT_INIT() LV_ASSERT(lv_global.inited)

void lv_log_add(lv_log_level_t level, const char* func, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __func__, __VA_ARGS__)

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
        T* p = static_cast<T*>(lv_realloc(data, cap * sizeof(T)));
        LV_ASSERT_MALLOC(p);
        data = p;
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

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    int paused;
    uint32_t auto_delete : 1;
    lv_timer_t* next; /* internal: the run order, newest first */
};

struct lv_group_t {
    LvArray<lv_obj_t*> obj_ll;
    int32_t focus_idx; /* -1: none */
    lv_group_focus_cb_t focus_cb;
    lv_group_edge_cb_t edge_cb;
    void* user_data;
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
};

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
    lv_draw_buf_t buf_1;
    lv_draw_buf_t buf_2;
    lv_draw_buf_t* buf_act; /* NULL until buffers are set */
    bool has_buf_2;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;
    lv_layer_t layer; /* the refresh's layer over buf_act */
    int flushing;     /* atomic: flush_ready may come from another thread */
    int flushing_last;
    uint32_t last_area : 1;
    uint32_t last_part : 1;
    uint32_t rendering_in_progress : 1;
    lv_event_list_t event_list;
    void* user_data;
    void* driver_data;
};

struct lv_anim_timeline_dsc_t;
struct lv_anim_timeline_t {
    struct lv_anim_timeline_dsc_t* anim_dsc;
    uint32_t anim_dsc_cnt;
    uint32_t act_time;
    bool reverse;
    uint32_t repeat_count;
    uint32_t repeat_delay;
    uint32_t delay;
    void* user_data;
};

/* The toolkit's record: everything it keeps between calls. */
struct lv_global_t {
    bool inited;
    uint32_t sys_tick;        /* atomic */
    lv_tick_get_cb_t tick_cb; /* atomic */
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;
    lv_mutex_t lock;

    /* timers */
    lv_timer_t* timer_head;
    bool timer_run;       /* false while lv_timer_enable(false) */
    bool already_running; /* atomic: the handler runs */
    bool timer_deleted;   /* a timer was deleted during a run */
    bool timer_created;   /* a timer was created during a run */
    uint32_t timer_time_until_next;
    uint32_t periodic_last_tick;
    lv_timer_handler_resume_cb_t resume_cb;
    void* resume_data;

    /* animations: a list newest first (see lv_anim.cpp) */
    void* anim_head;
    lv_timer_t* anim_timer;
    bool anim_list_changed;
    bool anim_run_round;

    /* displays and focus groups */
    LvArray<lv_display_t*> displays;
    lv_display_t* disp_default;
    lv_display_t* disp_refresh;
    LvArray<lv_group_t*> groups;
    lv_group_t* group_default;

    /* file-system drivers, newest first */
    LvArray<lv_fs_drv_t*> fs_drvs;

    /* events being sent, innermost first, so a deletion can mark them */
    lv_event_t* event_last;

    bool layout_update_running;
    bool style_refr; /* lv_obj_enable_style_refresh() */

    /* drawing (lv_draw_sw.cpp), image cache (lv_image_decoder.cpp) */
    void* draw_state;
    void* image_cache;
};

extern lv_global_t lv_global;

/* Events (lv_event.cpp). */
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
bool lv_event_remove(lv_event_list_t* list, uint32_t index);
/* Removes descriptors with `cb` (NULL: any); with `match_user_data` only those with `user_data`.
 * At most `limit` of them; returns how many. */
uint32_t lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb, bool match_user_data, void* user_data,
                            uint32_t limit);
uint32_t lv_event_get_count(const lv_event_list_t* list);
lv_event_dsc_t* lv_event_get_dsc(const lv_event_list_t* list, uint32_t index);
/* Frees every descriptor (also while the list is walked: the walk stops). */
void lv_event_remove_all(lv_event_list_t* list);
/* Whether a callback in the list would take `code` (preprocess or not). */
bool lv_event_list_takes(const lv_event_list_t* list, lv_event_code_t code);
/* Runs the list's callbacks whose filter matches (the preprocess ones or the others). */
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);
void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
/* Marks the events being sent to `target` as deleted. */
void lv_event_mark_deleted(void* target);

/* Objects (lv_obj*.cpp). */
lv_obj_spec_attr_t* lv_obj_allocate_spec_attr(lv_obj_t* obj);
static inline uint32_t lv_obj_child_cnt(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->child_cnt : 0; }
static inline lv_obj_t* lv_obj_child(const lv_obj_t* obj, uint32_t i) { return obj->spec_attr->children[i]; }
/* What the object draws outside its coordinates (LV_EVENT_REFR_EXT_DRAW_SIZE). */
int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj);
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
/* 0: no layer needed, 1: the object is drawn into a layer (opacity, blend mode, clip corner). */
uint8_t lv_obj_get_layer_type(const lv_obj_t* obj);
void lv_obj_destruct(lv_obj_t* obj);
/* The base class's drawing: DRAW_MAIN, DRAW_POST and COVER_CHECK. */
void lv_obj_draw(lv_event_t* e);
/* Whether sending a drawing stage's BEGIN or END event to the object could run anything: a
 * callback of its own for it, or a class callback other than the toolkit's (which ignore them). */
bool lv_obj_draw_stage_is_heard(const lv_obj_t* obj, lv_event_code_t code);

/* Styles (lv_obj_style.cpp, lv_style.cpp). */
/* Restyles after a state change from `prev_state`. */
void lv_obj_style_state_changed(lv_obj_t* obj, lv_state_t prev_state, lv_state_t new_state);
/* Frees every style entry (local styles included) of an object being deleted. */
void lv_obj_style_remove_all_for_delete(lv_obj_t* obj);
/* Applies the display's theme to a new object, as its base classes first where allowed. */
void lv_theme_apply_new(lv_obj_t* obj);
/* Forgets every remembered style value: called by whatever changes what a value resolves to (a
 * style's properties, an object's style list, state, parent or class). */
void lv_obj_style_cache_invalidate(void);

/* Layout (lv_obj_pos.cpp, lv_flex.cpp). */
void lv_flex_update(lv_obj_t* cont);
/* The point where `align` places a w x h box inside (or beside) a bw x bh area. */
lv_point_t lv_align_point(lv_align_t align, int32_t bw, int32_t bh, int32_t w, int32_t h);

/* Scrolling (lv_obj_scroll.cpp). */
/* Moves the content by x, y without animation and sends LV_EVENT_SCROLL. */
lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y);

/* Displays (lv_display.cpp, lv_refr.cpp). */
/* The display whose screen or layer `root` is, or NULL. */
lv_display_t* lv_display_of_root(const lv_obj_t* root);
void lv_display_delete_all(void);
void lv_display_refr_timer(lv_timer_t* timer);
/* Forgets a screen being deleted. */
void lv_display_remove_screen(lv_obj_t* scr);

/* Parts that lv_init()/lv_deinit() start and stop. */
void lv_timer_core_init(void);
void lv_timer_core_deinit(void);
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);
void lv_group_delete_all(void);
void lv_draw_init(void);
void lv_draw_deinit(void);
/* Bytes the pixels of a buffer take at `stride`, palette and alpha plane included. */
uint32_t lv_draw_buf_data_size_of(uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_image_decoder_init(void);
void lv_image_decoder_deinit(void);
void lv_fs_deinit(void);

/* Files read whole through the drivers into lv_malloc'ed memory (the caller frees it), at most
 * LV_FS_MAX_FILE_LOAD bytes. A missing file, a failed read and a file too large for the heap
 * are errors. */
lv_fs_res_t lv_fs_load_file(const char* path, uint8_t** data, uint32_t* size);

/* Fonts (lv_font_fmt_txt.cpp): whether `count` compressed values decode from `bits` bits of
 * `data` without reading past them. */
bool lv_font_fmt_txt_glyph_fits(const uint8_t* data, uint32_t bits, uint32_t bpp, uint32_t count);
/* Fonts (lv_draw_sw_label.cpp): a font is gone; glyphs the renderer kept of it are dropped
 * before it draws text again. */
void lv_draw_sw_font_destroyed(void);

/* Text (lv_text.cpp), LVGL's private measuring (outside code measures with lv_text_get_size):
 * the width of the first `length` bytes of `txt` as one line (letter spacing between letters). */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flags);
/* The bytes of the line starting at `txt` (its '\n' included); `used_width` gets its width. */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag);

/* Where a recolour command stands while text is walked. */
enum lv_text_cmd_state_t {
    LV_TEXT_CMD_STATE_WAIT, /* plain text */
    LV_TEXT_CMD_STATE_PAR,  /* in the colour after the opening mark */
    LV_TEXT_CMD_STATE_IN,   /* in recoloured text */
};
/* Whether `c` belongs to a command (and is not drawn), moving the state on. */
bool lv_text_is_cmd(lv_text_cmd_state_t* state, uint32_t c);
/* Control characters and zero-width marks: in the text but never drawn and 0 wide. */
bool lv_text_is_marker(uint32_t letter);
/* The letter at *i (advancing *i) and the one after it. */
void lv_text_encoded_letter_next_2(const char* txt, uint32_t* letter, uint32_t* letter_next, uint32_t* i);

/* Images (lv_image_decoder.cpp): the pixels of a source in a format the renderer draws (RGB888,
 * XRGB8888, ARGB8888, RGB565, RGB565A8, L8, AL88 or A8). `entry` holds the decoded copy in the
 * cache while the caller uses it; release it (GUI thread) when done. */
struct lv_image_decoded_t {
    lv_draw_buf_t buf;
    void* entry;
};
bool lv_image_decode(const void* src, lv_image_decoded_t* out);
void lv_image_decoded_release(lv_image_decoded_t* decoded);
