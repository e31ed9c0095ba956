#pragma once

/*
 * Internals of drawing: draw tasks and their descriptors, and the software renderer's entry
 * points. Tasks are made in the GUI thread and run in the renderer's thread while the GUI thread
 * waits, so neither side locks anything in them.
 */

#include "lv_internal.h"

struct lv_draw_fill_dsc_t {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
};

struct lv_draw_border_dsc_t {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
};

struct lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    /* What the task draws over (absolute), and the clip of the layer when it was made. */
    lv_area_t area;
    lv_area_t clip_area;
    lv_layer_t* target_layer;
    union {
        lv_draw_fill_dsc_t fill;
        lv_draw_border_dsc_t border;
        lv_draw_label_dsc_t label;
        lv_draw_image_dsc_t image;
        lv_draw_mask_rect_dsc_t mask;
    } dsc;
    /* An image task's pixels, decoded when the task was made (in the GUI thread). */
    lv_image_decoded_t decoded;
    /* A scaled image is resampled in bands of rows of at most this many bytes (four lines of the
     * refreshing display, as LVGL 9.4 sizes them; the sampling steps restart with each band). */
    uint32_t image_band_bytes;
};

/* lv_draw_layer_finish for a refresh's last area: nothing more comes to the renderer until the
 * next refresh, milliseconds away, so it goes to sleep at once instead of watching for work. */
void lv_draw_layer_finish_last(lv_layer_t* layer);

/* The software renderer (lv_draw_sw_*.cpp): runs one task into its target layer. */
void lv_draw_sw_fill(lv_draw_task_t* t, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_border(lv_draw_task_t* t, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_label(lv_draw_task_t* t, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
/* Draws the task's decoded image. */
void lv_draw_sw_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
/* Blends the child layer in dsc->src (already drawn) into the task's layer. */
void lv_draw_sw_layer(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_mask_rect(lv_draw_task_t* t, const lv_draw_mask_rect_dsc_t* dsc);
/* Frees what the renderer caches (the circle tables of rounded corners, the glyph buffer). */
void lv_draw_sw_cache_deinit(void);
void lv_draw_sw_label_deinit(void);
