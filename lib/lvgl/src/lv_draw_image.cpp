// Drawing images from their sources.

#include "lv_draw_sw.h"
#include "lv_image_source.h"

// Opens the source, paints the decoded buffer into the layer and closes it again; if opening
// fails, nothing is drawn.
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->src || dsc->opa <= LV_OPA_MIN) return;
    lv_image_decoded_t dec;
    if(!lv_image_source_open(dsc->src, &dec)) return;
    lv_draw_sw_image_buf(layer, &dec.buf, dsc, coords);
    lv_image_source_close(&dec);
}
