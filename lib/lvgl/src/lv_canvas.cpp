// Canvases: images over a draw buffer that the caller draws into.

#include "lv_canvas.h"

#include "lv_draw_sw.h"
#include "lv_image.h"
#include "lv_image_decoder.h"

namespace {

lv_canvas_t* as_canvas(lv_obj_t* obj) { return reinterpret_cast<lv_canvas_t*>(obj); }

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    /* The buffer's pixels change under the same pointer: never keep a decoded copy. */
    lv_canvas_t* c = as_canvas(obj);
    if(c->draw_buf) lv_image_cache_drop(c->draw_buf);
}

}  // namespace

const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* c = as_canvas(obj);
    c->draw_buf = draw_buf;
    lv_image_set_src(obj, draw_buf);
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    uint32_t stride = lv_draw_buf_width_to_stride(w, cf);
    lv_draw_buf_init(&c->static_buf, w, h, cf, stride, buf, lv_color_format_get_palette_size(cf) + stride * h);
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return as_canvas(obj)->draw_buf; }

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if(b) lv_draw_buf_set_pixel(b, x, y, lv_color_to_32(color, opa));
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    return b ? lv_draw_buf_get_pixel(b, x, y) : lv_color32_t{0, 0, 0, 0};
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if(!b) return;
    for(int32_t y = 0; y < (int32_t)b->header.h; y++) {
        for(int32_t x = 0; x < (int32_t)b->header.w; x++) lv_draw_buf_set_pixel(b, x, y, lv_color_to_32(color, opa));
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(b);
    lv_layer_init_buf(layer, b);
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t*) { lv_obj_invalidate(obj); }
