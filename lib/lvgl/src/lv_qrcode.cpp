// QR codes: modules from libqrencode drawn as squares of whole pixels.

#include "lv_qrcode.h"

#include "lv_draw_sw.h"

#include <qrencode.h>

namespace {

lv_qrcode_t* as_qr(lv_obj_t* obj) { return reinterpret_cast<lv_qrcode_t*>(obj); }

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_qrcode_t* q = as_qr(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int32_t side = std::min(lv_area_get_width(&content), lv_area_get_height(&content));
    lv_area_t square = {content.x1 + (lv_area_get_width(&content) - side) / 2,
                        content.y1 + (lv_area_get_height(&content) - side) / 2, 0, 0};
    square.x2 = square.x1 + side - 1;
    square.y2 = square.y1 + side - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = q->light_color;
    lv_draw_rect(layer, &dsc, &square);
    if(!q->modules || q->width <= 0) return;
    int32_t px = std::max<int32_t>(1, side / q->width);
    int32_t ofs = (side - px * q->width) / 2;
    dsc.bg_color = q->dark_color;
    for(int32_t my = 0; my < q->width; my++) {
        for(int32_t mx = 0; mx < q->width; mx++) {
            if(!q->modules[my * q->width + mx]) continue;
            lv_area_t m = {square.x1 + ofs + mx * px, square.y1 + ofs + my * px, 0, 0};
            m.x2 = m.x1 + px - 1;
            m.y2 = m.y1 + px - 1;
            lv_draw_rect(layer, &dsc, &m);
        }
    }
}

void qr_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) draw_main(obj, static_cast<lv_layer_t*>(lv_event_get_param(e)));
    if(lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t* p = lv_event_get_self_size_info(e);
        p->x = std::max(p->x, as_qr(obj)->size);
        p->y = std::max(p->y, as_qr(obj)->size);
    }
}

void qr_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = as_qr(obj);
    q->dark_color = lv_color_black();
    q->light_color = lv_color_white();
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_qrcode_set_size(obj, 100);
}

void qr_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_free(as_qr(obj)->modules);
    as_qr(obj)->modules = nullptr;
}

}  // namespace

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = qr_constructor,
    .destructor_cb = qr_destructor,
    .event_cb = qr_event,
    .user_data = nullptr,
    .name = "qrcode",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    as_qr(obj)->size = size;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->dark_color = color;
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->light_color = color;
    lv_obj_invalidate(obj);
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    if(!data || data_len == 0) return LV_RESULT_INVALID;
    QRcode* code = QRcode_encodeData(static_cast<int>(data_len), static_cast<const unsigned char*>(data), 0, QR_ECLEVEL_M);
    if(!code) return LV_RESULT_INVALID;
    lv_qrcode_t* q = as_qr(obj);
    lv_free(q->modules);
    q->width = code->width;
    q->modules = static_cast<uint8_t*>(lv_malloc(static_cast<size_t>(code->width) * code->width));
    for(int32_t i = 0; i < code->width * code->width; i++) q->modules[i] = code->data[i] & 1;
    QRcode_free(code);
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}
