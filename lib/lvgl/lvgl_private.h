#pragma once

/*
 * The records behind the handles that class and theme authors need: objects, classes and themes.
 * A class instance record begins with the record of its base class (lv_obj_t for classes based
 * on lv_obj_class), so a pointer to it is an lv_obj_t*. Fields are read and written only under
 * the same rules as the functions of lvgl.h; the ones marked internal belong to the toolkit.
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

struct lv_obj_spec_attr_t;
struct lv_obj_style_entry_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    struct lv_obj_spec_attr_t* spec_attr;  /* internal: children, events, scrolling, group */
    struct lv_obj_style_entry_t* styles;   /* internal */
    lv_area_t coords;                      /* absolute, in display pixels */
    void* user_data;
    lv_obj_flag_t flags;
    lv_state_t state;
    uint16_t style_cnt;                    /* internal */
    uint16_t layout_inv : 1;               /* internal: its size, position or layout is stale */
    uint16_t scr_layout_inv : 1;           /* internal: (roots) something in the tree is stale */
    uint16_t w_layout : 1;                 /* the parent's layout sets its width (flex grow) */
    uint16_t h_layout : 1;                 /* the parent's layout sets its height (flex grow) */
    uint16_t is_deleting : 1;              /* internal */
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
    int32_t offset;      /* internal: how far the scrolling modes moved the text (left is negative) */
    int32_t scroll_len;  /* internal: the distance the running scroll animation covers */
    uint8_t long_mode;   /* lv_label_long_mode_t */
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
} lv_label_t;

typedef struct {
    lv_obj_t obj;
    const void* src;     /* a copy of a path, or the caller's image descriptor */
    uint16_t w;          /* the picture's size */
    uint16_t h;
    uint32_t scale;      /* 256 = 1:1 */
    uint8_t align;       /* lv_image_align_t */
    uint8_t src_is_path : 1;
} lv_image_t;

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf; /* what it shows and draws into */
    lv_draw_buf_t static_buf; /* the record over a buffer given with lv_canvas_set_buffer() */
} lv_canvas_t;

typedef struct {
    lv_obj_t obj;
    uint8_t* modules;   /* one byte per module, 1 = dark; NULL before the first update */
    int32_t width;      /* modules per side */
    int32_t size;       /* pixels per side */
    lv_color_t dark_color;
    lv_color_t light_color;
} lv_qrcode_t;

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
} lv_bar_t;

#ifdef __cplusplus
}
#endif
