// SnapImage: the display's frame copied into a canvas, with a box blur and a dimming.

#include "snap_image_private.h"

#include <core/check.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The canvas's pixels changed in place: the toolkit's decoded copy goes and the canvas redraws.
void canvas_changed(lv_obj_t* canvas) {
    // The buffer keeps its address from one capture to the next, so a cached entry for it would
    // still match and the old pixels could be drawn.
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
    if (buf != nullptr) {
        lv_image_cache_drop(buf);
    }
    lv_obj_invalidate(canvas);
}

// Works because `base` is the first member of SnapImage, so the object and the record share an
// address.
SnapImage* as_snap(lv_obj_t* obj) {
    return reinterpret_cast<SnapImage*>(obj);
}

// One 3 x 3 box blur of an RGB888 frame: each channel is the sum of the neighbourhood that lies
// inside the frame over 9, so the border darkens as on the device.
void blur(uint8_t* pixels, int32_t width, int32_t height, uint32_t stride) {
    // Sums are read from this copy because the results go into `pixels`. Without it, pixels
    // already blurred would leak into the sums of those to their right and below.
    const std::vector<uint8_t> source(pixels, pixels + stride * static_cast<uint32_t>(height));
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            for (int32_t channel = 0; channel < 3; channel++) {
                uint32_t sum = 0;
                for (int32_t dy = -1; dy <= 1; dy++) {
                    for (int32_t dx = -1; dx <= 1; dx++) {
                        const int32_t sx = x + dx;
                        const int32_t sy = y + dy;
                        // On plain 90 grey a corner has 4 neighbours inside, itself included,
                        // giving 360 / 9 = 40; an edge pixel has 6, giving 60; further in, all 9
                        // give 90 again.
                        if (sx >= 0 && sx < width && sy >= 0 && sy < height) {
                            sum += source[static_cast<uint32_t>(sy) * stride + static_cast<uint32_t>(sx) * 3 +
                                          static_cast<uint32_t>(channel)];
                        }
                    }
                }
                pixels[static_cast<uint32_t>(y) * stride + static_cast<uint32_t>(x) * 3 + static_cast<uint32_t>(channel)] =
                    static_cast<uint8_t>(sum / 9);
            }
        }
    }
}

// Mixes each pixel towards black in place: strength 100 keeps about 155/255 of a channel, so 90
// becomes about 55. Rows are stepped by stride, not by width, because a row may carry padding.
void dim(uint8_t* pixels, int32_t width, int32_t height, uint32_t stride, uint8_t strength) {
    for (int32_t y = 0; y < height; y++) {
        uint8_t* row = pixels + static_cast<uint32_t>(y) * stride;
        for (int32_t x = 0; x < width; x++) {
            uint8_t* px = row + x * 3;
            // lv_color_t holds its channels in the order blue, green, red, the same order as the
            // bytes of an RGB888 pixel, so the three bytes go in and come out in that order.
            const lv_color_t dark = lv_color_darken(lv_color_t{px[0], px[1], px[2]}, strength);
            px[0] = dark.blue;
            px[1] = dark.green;
            px[2] = dark.red;
        }
    }
}

// Creates the canvas and a buffer as large as the display's active frame, and leaves the pixels
// unset until snap_image_capture_display() runs.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    SnapImage* snap = as_snap(obj);
    lv_display_t* display = lv_obj_get_display(obj);
    lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    vexo_check(frame != nullptr);
    snap->canvas = lv_canvas_create(obj);
    // Kept as the upper limit for later copies into the buffer.
    snap->canvas_buf_size = frame->data_size;
    snap->canvas_buf = static_cast<uint8_t*>(malloc(snap->canvas_buf_size));
    // The canvas takes the display's resolution and colour format, so a captured frame is copied
    // as raw bytes without conversion. The canvas only borrows the buffer; this record owns it.
    lv_canvas_set_buffer(snap->canvas, snap->canvas_buf, lv_display_get_horizontal_resolution(display),
                         lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
}

// LVGL deletes an object's children before running its destructor, so the canvas that used the
// buffer is already gone when it is freed.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    SnapImage* snap = as_snap(obj);
    free(snap->canvas_buf);
    snap->canvas_buf = nullptr;
}

} // namespace

const lv_obj_class_t snap_image_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-snap-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SnapImage),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Integer division limits the result to 0, 1 or 2 over the whole uint8_t range: 126 gives 0, 253
// gives 1 and 255 gives 2.
uint8_t snap_image_blur_passes(uint8_t strength) {
    return strength / 127;
}

SnapImage* snap_image_alloc(Widget* parent) {
    return widget_create<SnapImage>(&snap_image_class, parent);
}

void snap_image_free(SnapImage* snap) {
    vexo_check(snap != nullptr);
    lv_obj_delete(&snap->base.base);
}

Widget* snap_image_get_base(SnapImage* snap) {
    vexo_check(snap != nullptr);
    return &snap->base;
}

// Only stores the strength; the picture changes at the next capture. The range check keeps the
// index inside the two-element array.
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    vexo_check(snap != nullptr && effect < SnapImageEffectMax);
    snap->effect_strength[effect] = strength;
}

// Starts from a fresh copy of the frame each time, so effects do not pile up over repeated
// captures.
void snap_image_capture_display(SnapImage* snap) {
    vexo_check(snap != nullptr);
    lv_draw_buf_t* frame = lv_display_get_buf_active(lv_obj_get_display(&snap->base.base));
    vexo_check(frame != nullptr);
    // The buffer was sized at construction and the active frame is looked up anew, so the smaller
    // of the two sizes bounds the copy.
    std::memcpy(snap->canvas_buf, frame->data, std::min<size_t>(snap->canvas_buf_size, frame->data_size));
    const lv_draw_buf_t* canvas = lv_canvas_get_draw_buf(snap->canvas);
    const int32_t width = canvas->header.w;
    const int32_t height = canvas->header.h;
    const uint32_t stride = canvas->header.stride;
    const uint8_t blur_strength = snap->effect_strength[SnapImageEffectBlur];
    const uint8_t dim_strength = snap->effect_strength[SnapImageEffectDim];
    if (blur_strength > 0 || dim_strength > 0) {
        // The effects step three bytes per pixel and would run past the rows of a narrower format.
        // The check depends on the strengths alone, so a blur of 50, which runs no pass, still
        // needs RGB888; a plain copy takes any format.
        vexo_check(canvas->header.cf == LV_COLOR_FORMAT_RGB888);
    }
    // Each pass works on the result of the one before. On plain 90 grey the corner goes to 40,
    // then to (40 + 60 + 60 + 90) / 9 = 27.
    for (uint8_t pass = 0; blur_strength > 0 && pass < snap_image_blur_passes(blur_strength); pass++) {
        blur(snap->canvas_buf, width, height, stride);
    }
    if (dim_strength > 0) {
        dim(snap->canvas_buf, width, height, stride, dim_strength);
    }
    // The pixels were written through the raw pointer, which LVGL does not notice by itself.
    canvas_changed(snap->canvas);
}
