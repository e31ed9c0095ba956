#pragma once

/*
 * The software renderer's building blocks: blending a colour or an image area, with an opacity
 * and an optional mask, into a layer in its colour format, and the masks of rounded rectangles.
 * The arithmetic is LVGL's: channels mix as (src * a + dst * (255 - a)) >> 8, opacities multiply
 * as (a * b) >> 8, so the pixels match. Renderer thread only.
 */

#include "lv_draw_private.h"

enum class LvMaskRes : uint8_t {
    Transp,     /* nothing of the line shows */
    FullCover,  /* the mask leaves the line as it is */
    Changed,    /* the mask holds per-pixel opacities */
};

struct LvBlendDsc {
    const lv_area_t* blend_area;
    /* A plain colour (src_buf NULL) or an image area. */
    lv_color_t color;
    const uint8_t* src_buf;
    const lv_area_t* src_area;
    int32_t src_stride;
    lv_color_format_t src_color_format;
    lv_opa_t opa;
    const lv_opa_t* mask_buf;
    const lv_area_t* mask_area;
    int32_t mask_stride; /* 0: the mask area's width */
    LvMaskRes mask_res;
    lv_blend_mode_t blend_mode;
};

void lv_draw_sw_blend(lv_draw_task_t* t, const LvBlendDsc* dsc);

/* A rounded-rectangle mask: what of a line of pixels lies inside (or, outer, outside) `rect`
 * with corners rounded by `radius`, multiplied into `mask_buf`. */
struct LvRadiusMask {
    lv_area_t rect;
    int32_t radius;
    bool outer;
    const struct LvCircle* circle;
};

void lv_draw_sw_mask_radius_init(LvRadiusMask* m, const lv_area_t* rect, int32_t radius, bool outer);
/* Applies the masks (a NULL-terminated list) to len pixels of row abs_y from abs_x on. */
LvMaskRes lv_draw_sw_mask_apply(const LvRadiusMask* const* masks, lv_opa_t* mask_buf, int32_t abs_x, int32_t abs_y,
                                int32_t len);

static inline lv_opa_t lv_opa_mix2(uint32_t a, uint32_t b) { return static_cast<lv_opa_t>((a * b) >> 8); }

/* The renderer thread's working memory: `slot` (0..3) grown to at least `size` bytes and kept for
 * the next task (lv_draw_sw_cache_deinit frees it). NULL when the heap cannot spare it. Within a
 * task each slot serves one purpose at a time. */
void* lv_draw_sw_scratch(uint32_t slot, size_t size);
