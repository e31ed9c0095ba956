#pragma once

/*
 * The software renderer's building blocks, shared by the object renderer, labels, images and
 * canvases: blending one pixel into a layer, the coverage of a rounded rectangle, temporary
 * layers. Internal to the toolkit; GUI thread (lock held).
 */

#include "lv_draw.h"
#include "lv_internal.h"

#include <algorithm>

/* Blends colour `c` at opacity `opa` into the layer's pixel (x, y) (screen coordinates) with the
 * blend mode; outside the clip area nothing happens. */
void lv_draw_sw_blend_px(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa,
                         lv_blend_mode_t mode);

/* How much of pixel (x, y) the rectangle `a` with corner radius `r` covers, 0..255. */
uint8_t lv_draw_sw_round_cov(const lv_area_t* a, int32_t r, int32_t x, int32_t y);

/* The radius actually drawn: at most half the shorter side. */
int32_t lv_draw_sw_clamp_radius(const lv_area_t* a, int32_t r);

/* A transparent ARGB8888 layer over `area` (screen coordinates), clipped to it. */
void lv_draw_sw_layer_create(lv_layer_t* layer, const lv_area_t* area);
/*
 * Blends the layer onto `dest` with `opa` and `mode`; with `mask_r` >= 0 only inside `mask`
 * rounded by `mask_r` (clip corner). Frees the layer's buffer.
 */
void lv_draw_sw_layer_finish(lv_layer_t* layer, lv_layer_t* dest, lv_opa_t opa, lv_blend_mode_t mode,
                             const lv_area_t* mask, int32_t mask_r);

/* Draws the image in `src` stretched over `coords` (nearest neighbour). */
void lv_draw_sw_image_buf(lv_layer_t* layer, const lv_draw_buf_t* src, const lv_draw_image_dsc_t* dsc,
                          const lv_area_t* coords);

/* The render callback every display gets: draws its layers into the display buffer. */
void lv_draw_sw_render(lv_display_t* disp, const lv_area_t* area);

/* A 255-scaled product of two opacities. */
inline lv_opa_t lv_opa_mix(uint32_t a, uint32_t b) { return static_cast<lv_opa_t>((a * b + 127) / 255); }
