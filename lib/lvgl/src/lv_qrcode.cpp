/*
 * QR codes: a canvas over a one-bit buffer of size x size pixels, the modules drawn as squares of
 * whole pixels, centred. libqrcodegen, the generator LVGL embeds, encodes the data in byte mode
 * in the smallest version that holds it at medium error correction, the correction raised as far
 * as that version allows and the mask chosen by LVGL's penalty score, as LVGL 9.4 does.
 */

#include "lv_internal.h"

#include <qrcodegen/qrcodegen.h>

#include <vector>

namespace {

lv_qrcode_t* as_qr(lv_obj_t* obj) { return reinterpret_cast<lv_qrcode_t*>(obj); }

/* The palette's alpha says whether a code is shown: none until the first update. */
lv_opa_t shown_opa(lv_obj_t* obj) {
    const lv_draw_buf_t* b = lv_canvas_get_draw_buf(obj);
    return b ? b->data[3] : LV_OPA_TRANSP;
}

/*
 * The standard's penalty of a masked symbol, as the generator LVGL 9.4 embeds scores it (an older
 * release than the system's, which scores finder-like patterns differently and so picks other
 * masks): runs of five or more alike, 2 x 2 blocks alike, finder-like 1:1:3:1:1 runs with four
 * light modules on either side (the symbol's edge not counting as light), and the share of dark
 * modules away from half.
 */
long mask_penalty(const uint8_t* code) {
    const int size = qrcodegen_getSize(code);
    long penalty = 0;
    for(int line = 0; line < 2 * size; line++) {
        const bool rows = line < size;
        const int fixed = line % size;
        int history[7] = {};
        const auto add_run = [&history](int run) {
            std::memmove(&history[1], &history[0], 6 * sizeof(history[0]));
            history[0] = run;
        };
        const auto finder_like = [&history] {
            const int n = history[1];
            return n > 0 && history[2] == n && history[3] == n * 3 && history[4] == n && history[5] == n &&
                   (history[0] >= n * 4 || history[6] >= n * 4);
        };
        bool colour = false;
        int run = 0;
        for(int i = 0; i < size; i++) {
            const bool dark = rows ? qrcodegen_getModule(code, i, fixed) : qrcodegen_getModule(code, fixed, i);
            if(dark == colour) {
                run++;
                if(run == 5) penalty += 3;
                else if(run > 5) penalty++;
                continue;
            }
            add_run(run);
            if(!colour && finder_like()) penalty += 40;
            colour = dark;
            run = 1;
        }
        add_run(run);
        if(colour) add_run(0);
        if(finder_like()) penalty += 40;
    }
    long dark = 0;
    for(int y = 0; y < size; y++) {
        for(int x = 0; x < size; x++) {
            const bool c = qrcodegen_getModule(code, x, y);
            dark += c;
            if(x + 1 < size && y + 1 < size && c == qrcodegen_getModule(code, x + 1, y) &&
               c == qrcodegen_getModule(code, x, y + 1) && c == qrcodegen_getModule(code, x + 1, y + 1)) {
                penalty += 3;
            }
        }
    }
    const long total = static_cast<long>(size) * size;
    for(long k = 0; dark * 20 < (9 - k) * total || dark * 20 > (11 + k) * total; k++) penalty += 10;
    return penalty;
}

void set_palette(lv_draw_buf_t* buf, const lv_qrcode_t* q, lv_opa_t opa) {
    lv_draw_buf_set_palette(buf, 0, lv_color_to_32(q->dark_color, opa));
    lv_draw_buf_set_palette(buf, 1, lv_color_to_32(q->light_color, opa));
}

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
    /* A code of no size shows nothing: one pixel that no code fits in. */
    size = LV_MAX(size, 1);
    lv_draw_buf_t* buf = lv_draw_buf_create(static_cast<uint32_t>(size), static_cast<uint32_t>(size), LV_COLOR_FORMAT_I1, 0);
    if(!buf) {
        LV_LOG_WARN("no memory for a %d px QR code", static_cast<int>(size));
        return;
    }
    /* Nothing is drawn until a code is set. */
    set_palette(buf, q, LV_OPA_TRANSP);
    lv_canvas_set_draw_buf(obj, buf);
    if(old) {
        lv_image_cache_drop(old);
        lv_draw_buf_destroy(old);
    }
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->dark_color = color;
    lv_canvas_set_palette(obj, 0, lv_color_to_32(color, shown_opa(obj)));
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->light_color = color;
    lv_canvas_set_palette(obj, 1, lv_color_to_32(color, shown_opa(obj)));
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(obj);
    if(!buf) return LV_RESULT_INVALID;
    lv_qrcode_t* q = as_qr(obj);
    const int32_t size = buf->header.w;
    uint8_t* px = buf->data + 8; /* after the two palette entries */
    std::memset(px, 0xFF, buf->data_size - 8);
    lv_image_cache_drop(buf);
    lv_obj_invalidate(obj);
    if(data_len > qrcodegen_BUFFER_LEN_MAX) return LV_RESULT_INVALID;

    std::vector<uint8_t> tmp(qrcodegen_BUFFER_LEN_MAX);
    const auto encode = [&](uint8_t* code, int max_version, qrcodegen_Mask mask, bool boost) {
        if(data_len) std::memcpy(tmp.data(), data, data_len);
        return qrcodegen_encodeBinary(tmp.data(), data_len, code, qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                                      max_version, mask, boost);
    };
    /* The version: the smallest that holds the data at medium error correction, in byte mode. */
    std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX);
    if(!encode(code.data(), qrcodegen_VERSION_MAX, qrcodegen_Mask_0, false)) return LV_RESULT_INVALID;
    const int version = (qrcodegen_getSize(code.data()) - 17) / 4;
    /* In it, the error correction raised as far as it allows, and the mask of least penalty
     * (the first of equals). */
    std::vector<uint8_t> candidate(qrcodegen_BUFFER_LEN_MAX);
    long best = -1;
    for(int m = qrcodegen_Mask_0; m <= qrcodegen_Mask_7; m++) {
        if(!encode(candidate.data(), version, static_cast<qrcodegen_Mask>(m), true)) return LV_RESULT_INVALID;
        const long penalty = mask_penalty(candidate.data());
        if(best < 0 || penalty < best) {
            best = penalty;
            code.swap(candidate);
        }
    }

    const int modules = qrcodegen_getSize(code.data());
    const int scale = size / modules;
    /* A code larger than the object is encoded but not drawn. */
    if(scale <= 0) return LV_RESULT_OK;
    set_palette(buf, q, LV_OPA_COVER);
    const int margin = (size - modules * scale) / 2;
    const uint32_t stride = buf->header.stride;
    for(int my = 0; my < modules; my++) {
        uint8_t* row = px + stride * static_cast<uint32_t>(margin + my * scale);
        for(int mx = 0; mx < modules; mx++) {
            if(!qrcodegen_getModule(code.data(), mx, my)) continue;
            for(int s = 0; s < scale; s++) {
                const int x = margin + mx * scale + s;
                row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
            }
        }
        for(int s = 1; s < scale; s++) std::memcpy(row + stride * static_cast<uint32_t>(s), row, stride);
    }
    lv_image_cache_drop(buf);
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}
