#pragma once

/*
 * The records behind the handles that class and theme authors need: objects, classes, themes,
 * events and the widgets' own records. A class instance record begins with the record of its base
 * class (lv_obj_t for classes based on lv_obj_class), so a pointer to it is an lv_obj_t*. Fields
 * are read and written only under the same rules as the functions of lvgl.h; the ones marked
 * internal belong to the toolkit.
 */

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    /* `class_p` is the class of the object being created; obj->class_p is the class whose
     * constructor (destructor) runs now. */
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    /* `class_p` is the class whose event callback runs; it passes the event on to its base
     * class with lv_obj_event_base(class_p, e). */
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    /* Default size: pixels, LV_PCT() or LV_SIZE_CONTENT; 0 takes the base class's. */
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;          /* lv_obj_class_editable_t */
    uint32_t group_def : 2;         /* lv_obj_class_group_def_t */
    uint32_t instance_size : 16;    /* 0 takes the base class's */
    uint32_t theme_inheritable : 1; /* lv_obj_class_theme_inheritable_t */
};

/* internal: an event callback list */
typedef struct {
    lv_event_dsc_t** dsc;
    uint32_t cnt;
    uint32_t capacity;
    uint8_t traversing;  /* nesting depth of sends walking the list */
    uint8_t has_removed; /* descriptors to drop once nobody walks the list */
} lv_event_list_t;

struct lv_event_dsc_t {
    lv_event_cb_t cb; /* NULL once removed while the list is being walked */
    void* user_data;
    uint32_t filter;
};

struct lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev; /* the event being sent when this one started */
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
    uint8_t owner_deleted : 1; /* internal: the current target (whose callbacks run) is gone */
};

/* internal: what only some objects need */
typedef struct {
    lv_obj_t** children;
    lv_group_t* group_p;
    lv_event_list_t event_list;
    lv_point_t scroll; /* minus how far the content is scrolled */
    int32_t ext_click_pad;
    int32_t ext_draw_size; /* what the object draws outside its coordinates */
    uint16_t child_cnt;
    uint16_t scrollbar_mode : 2;
    uint16_t scroll_snap_x : 2;
    uint16_t scroll_snap_y : 2;
    uint16_t scroll_dir : 4;
    uint16_t layer_type : 2; /* internal: 0 none, 1 simple (opa, blend mode) */
} lv_obj_spec_attr_t;

/* internal: a style of an object and where it applies */
typedef struct {
    const lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
    uint32_t is_trans : 1;
} lv_obj_style_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_spec_attr_t* spec_attr;
    lv_obj_style_t* styles;
    void* user_data;
    lv_area_t coords; /* absolute, in display pixels */
    lv_obj_flag_t flags;
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t readjust_scroll_after_layout : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    uint16_t style_cnt : 6;
    uint16_t h_layout : 1; /* the parent's layout sets its height (flex grow) */
    uint16_t w_layout : 1; /* the parent's layout sets its width (flex grow) */
    uint16_t is_deleting : 1;
};

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent; /* applied before this one */
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

typedef struct {
    lv_obj_t obj;
    char* text;
    union {
        char* tmp_ptr; /* the characters the dots replaced, when more than fit in tmp */
        char tmp[LV_LABEL_DOT_NUM + 1];
    } dot;
    uint32_t dot_end; /* letter index just after the dots; LV_LABEL_DOT_END_INV when none */
    lv_point_t size_cache;
    lv_point_t offset; /* how far the scrolling modes moved the text */
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t expand : 1; /* lay the text out in one line (scrolling modes) */
    uint8_t dot_tmp_alloc : 1;
    uint8_t invalid_size_cache : 1;
} lv_label_t;
#define LV_LABEL_DOT_END_INV 0xFFFFFFFF

typedef struct {
    lv_obj_t obj;
    const void* src;      /* a copy of a path, or the caller's image */
    lv_point_t offset;
    int32_t w;            /* the picture's size */
    int32_t h;
    uint32_t rotation;
    uint32_t scale_x;     /* 256 = 1:1 */
    uint32_t scale_y;
    lv_point_t pivot;
    uint32_t src_type : 2; /* lv_image_src_t */
    uint32_t cf : 5;
    uint32_t antialias : 1;
    uint32_t align : 4;    /* lv_image_align_t */
    uint32_t blend_mode : 4;
} lv_image_t;

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;  /* what it shows and draws into */
    lv_draw_buf_t static_buf; /* the record over a buffer given with lv_canvas_set_buffer() */
} lv_canvas_t;

typedef struct {
    lv_canvas_t canvas;
    lv_color_t dark_color;
    lv_color_t light_color;
} lv_qrcode_t;

typedef struct {
    lv_obj_t* bar;
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state; /* LV_BAR_ANIM_STATE_INV when no animation runs */
} lv_bar_anim_t;
#define LV_BAR_ANIM_STATE_INV -1
#define LV_BAR_ANIM_STATE_START 0
#define LV_BAR_ANIM_STATE_END 256

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area;
    bool val_reversed;
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
} lv_bar_t;

typedef struct {
    lv_obj_t obj;
    int32_t lines;  /* at most this many lines; negative: no limit */
    int32_t indent;
    int32_t cache_w;
    int32_t cache_h;
    lv_span_t** spans; /* internal */
    uint32_t span_cnt;
    uint32_t overflow : 1;
    uint32_t refresh : 1;
} lv_spangroup_t;

#ifdef __cplusplus
}
#endif
