/*
 * QR codes: a canvas over a one-bit buffer of size x size pixels, the modules drawn as squares of
 * whole pixels, centred. The version is the smallest that holds the data at medium error
 * correction, grown while the larger code still takes the same whole-pixel scale, and the error
 * correction raised as far as the version allows.
 */

#include "lv_internal.h"

#include <qrencode.h>

namespace {

lv_qrcode_t* as_qr(lv_obj_t* obj) { return reinterpret_cast<lv_qrcode_t*>(obj); }

constexpr int kVersionMax = 40;

int version_size(int version) { return version * 4 + 17; }

void qr_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = as_qr(obj);
    q->dark_color = lv_color_black();
    q->light_color = lv_color_white();
    lv_qrcode_set_size(obj, LV_DPI_DEF);
}

void qr_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_draw_buf_t* b = lv_canvas_get_draw_buf(obj);
    if(!b) return;
    lv_image_cache_drop(b);
    lv_draw_buf_destroy(b);
    as_qr(obj)->canvas.draw_buf = nullptr;
}

QRcode* encode(const void* data, uint32_t len, int version, QRecLevel level) {
    return QRcode_encodeData(static_cast<int>(len), static_cast<const unsigned char*>(data), version, level);
}

}  // namespace

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_canvas_class,
    .constructor_cb = qr_constructor,
    .destructor_cb = qr_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "lv_qrcode",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    lv_qrcode_t* q = as_qr(obj);
    lv_draw_buf_t* old = lv_canvas_get_draw_buf(obj);
    lv_draw_buf_t* buf = lv_draw_buf_create(static_cast<uint32_t>(size), static_cast<uint32_t>(size), LV_COLOR_FORMAT_I1, 0);
    if(!buf) {
        LV_LOG_WARN("no memory for a %d px QR code", static_cast<int>(size));
        return;
    }
    lv_draw_buf_set_palette(buf, 0, lv_color_to_32(q->dark_color, LV_OPA_COVER));
    lv_draw_buf_set_palette(buf, 1, lv_color_to_32(q->light_color, LV_OPA_COVER));
    /* All light until a code is set. */
    std::memset(buf->data + 8, 0xFF, buf->data_size - 8);
    lv_canvas_set_draw_buf(obj, buf);
    if(old) {
        lv_image_cache_drop(old);
        lv_draw_buf_destroy(old);
    }
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->dark_color = color;
    lv_canvas_set_palette(obj, 0, lv_color_to_32(color, LV_OPA_COVER));
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->light_color = color;
    lv_canvas_set_palette(obj, 1, lv_color_to_32(color, LV_OPA_COVER));
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(obj);
    if(!buf) return LV_RESULT_INVALID;
    lv_qrcode_t* q = as_qr(obj);
    const int32_t size = buf->header.w;
    uint8_t* px = buf->data + 8; /* after the two palette entries */
    std::memset(px, 0xFF, buf->data_size - 8);
    lv_draw_buf_set_palette(buf, 0, lv_color_to_32(q->dark_color, LV_OPA_COVER));
    lv_draw_buf_set_palette(buf, 1, lv_color_to_32(q->light_color, LV_OPA_COVER));
    lv_image_cache_drop(buf);
    lv_obj_invalidate(obj);
    if(data == nullptr || data_len == 0) return LV_RESULT_INVALID;

    QRcode* fit = encode(data, data_len, 0, QR_ECLEVEL_M);
    if(!fit) return LV_RESULT_INVALID;
    int version = fit->version;
    QRcode_free(fit);
    int scale = size / version_size(version);
    if(scale <= 0) return LV_RESULT_INVALID;
    /* A larger version while the same scale still fits. */
    const int extend = (size - version_size(version) * scale) / (scale << 2);
    if(extend) version = LV_MIN(version + extend, kVersionMax);

    QRcode* code = nullptr;
    for(QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M}) {
        code = encode(data, data_len, version, level);
        if(code && code->version == version) break;
        if(code) QRcode_free(code);
        code = nullptr;
    }
    if(!code) return LV_RESULT_INVALID;

    const int modules = code->width;
    scale = size / modules;
    const int margin = (size - modules * scale) / 2;
    const uint32_t stride = buf->header.stride;
    for(int my = 0; my < modules; my++) {
        uint8_t* row = px + stride * static_cast<uint32_t>(margin + my * scale);
        for(int mx = 0; mx < modules; mx++) {
            if(!(code->data[my * modules + mx] & 1)) continue;
            for(int s = 0; s < scale; s++) {
                const int x = margin + mx * scale + s;
                row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
            }
        }
        for(int s = 1; s < scale; s++) std::memcpy(row + stride * static_cast<uint32_t>(s), row, stride);
    }
    QRcode_free(code);
    lv_image_cache_drop(buf);
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}
