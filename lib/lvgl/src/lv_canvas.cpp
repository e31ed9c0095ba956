/*
 * Canvases: images over a draw buffer the caller draws into, by pixels or through a layer. The
 * buffer changes under the same address, so every change drops the cache's decoded copy.
 */

#include "lv_internal.h"

namespace {

// The cast is valid only for objects of lv_canvas_class or a class built on it, because their
// memory is laid out as lv_canvas_t; nothing here checks the class.
lv_canvas_t* as_canvas(lv_obj_t* obj) { return reinterpret_cast<lv_canvas_t*>(obj); }

// The drop has to come while draw_buf is still readable, and it matters most for static_buf: that
// record lies inside the object, so its address goes away with it. The pixels are not freed, as
// they belong to the caller.
void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_canvas_t* c = as_canvas(obj);
    if(c->draw_buf) lv_image_cache_drop(c->draw_buf);
}

// Ends every pixel, palette or layer change made below. The cached copy goes first, so that the
// redraw asked for by the invalidation reads the new content.
void changed(lv_obj_t* obj) {
    lv_canvas_t* c = as_canvas(obj);
    if(c->draw_buf) lv_image_cache_drop(c->draw_buf);
    lv_obj_invalidate(obj);
}

}  // namespace

// There is no constructor, so the null checks on draw_buf rely on the instance starting out
// zeroed.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "lv_canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    LV_ASSERT_NULL(draw_buf);
    lv_canvas_t* c = as_canvas(obj);
    // The old buffer leaves the canvas here, and after this call nothing would drop its cached
    // copy.
    if(c->draw_buf) lv_image_cache_drop(c->draw_buf);
    c->draw_buf = draw_buf;
    // The new buffer may have been decoded earlier under the same address, for example when
    // lv_canvas_set_buffer runs twice and fills static_buf again. Its copy is dropped before the
    // image source is set, so the image starts from current pixels.
    lv_image_cache_drop(draw_buf);
    lv_image_set_src(obj, draw_buf);
}

// Only the record lives in the canvas, as static_buf; the memory at `buf` is used in place and
// must outlive its use here. A second call overwrites the record of the first.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    LV_ASSERT_NULL(buf);
    lv_canvas_t* c = as_canvas(obj);
    const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf);
    uint32_t size = lv_color_format_get_palette_size(cf) + stride * static_cast<uint32_t>(h);
    // The alpha plane has one byte per pixel against two for colour, hence half the stride per
    // row. With a stride of 20 and 4 rows the size is 80 + 40 = 120 bytes.
    if(cf == LV_COLOR_FORMAT_RGB565A8) size += stride / 2 * static_cast<uint32_t>(h);
    lv_draw_buf_init(&c->static_buf, static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, stride, buf, size);
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return as_canvas(obj)->draw_buf; }

/* LVGL 9.4's canvas reads and writes ARGB8888 pixels as they are stored, whether or not the
 * buffer says they are premultiplied. */
static lv_draw_buf_t as_stored(const lv_draw_buf_t* b) {
    // The copy is shallow: it has its own flags but shares the pixel memory, so writes through it
    // land in the real buffer while the buffer's own flag stays set.
    lv_draw_buf_t raw = *b;
    raw.header.flags &= ~LV_IMAGE_FLAGS_PREMULTIPLIED;
    return raw;
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if(!b) return;
    lv_draw_buf_t raw = as_stored(b);
    lv_draw_buf_set_pixel(&raw, x, y, lv_color_to_32(color, opa));
    changed(obj);
}

void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if(!b) return;
    lv_draw_buf_set_palette(b, index, color);
    changed(obj);
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    const lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    // Without a buffer the answer is transparent black, which a caller can't tell from a pixel
    // that really has that value.
    if(!b) return lv_color32_t{0, 0, 0, 0};
    const lv_draw_buf_t raw = as_stored(b);
    return lv_draw_buf_get_pixel(&raw, x, y);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if(!b) return;
    const lv_color32_t c = lv_color_to_32(color, opa);
    lv_draw_buf_t raw = as_stored(b);
    for(int32_t y = 0; y < static_cast<int32_t>(b->header.h); y++) {
        for(int32_t x = 0; x < static_cast<int32_t>(b->header.w); x++) lv_draw_buf_set_pixel(&raw, x, y, c);
    }
    // One drop and one invalidation serve the whole fill, where calling lv_canvas_set_px in the
    // loop would repeat both for each pixel.
    changed(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(b);
    lv_layer_init(layer);
    // These fields are set after lv_layer_init so that its defaults don't replace them. The layer
    // draws straight into the canvas's buffer, without a copy.
    layer->draw_buf = b;
    layer->color_format = static_cast<lv_color_format_t>(b->header.cf);
    // Area corners are inclusive, hence the minus one: a 240 x 100 buffer spans 0..239 by 0..99.
    // Both clip areas start as the whole buffer.
    layer->buf_area = {0, 0, static_cast<int32_t>(b->header.w) - 1, static_cast<int32_t>(b->header.h) - 1};
    layer->phy_clip_area = layer->buf_area;
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    // With no task queued there is nothing to draw, so the cached copy and the screen are left as
    // they are.
    if(layer->draw_task_head == nullptr) return;
    lv_draw_layer_finish(layer);
    changed(obj);
}
