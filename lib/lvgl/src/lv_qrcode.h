#pragma once

/*
 * QR codes (libqrencode): an object showing the code of the data given last, as large as whole
 * modules allow within its size, centred on a light square. Quiet zones come from the object's
 * padding and background. Same thread and lock rules as every object.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
/* Side in pixels of the code's square: a content-sized code is this plus its padding. */
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
/* Encodes `data` (medium error correction); LV_RESULT_INVALID when it is empty or too long for
 * a QR code, the old code then stays. */
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);

#ifdef __cplusplus
}
#endif
