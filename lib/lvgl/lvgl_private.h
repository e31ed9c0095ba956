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

#ifdef __cplusplus
}
#endif
