/* The public headers compile as C: every GUI module may include them from C. */
#include "lvgl.h"
#include "lvgl_private.h"

int lv_c_api_check(void) {
    lv_style_t style;
    lv_style_init(&style);
    lv_style_set_pad_all(&style, 2);
    lv_style_set_text_color(&style, lv_color_hex(0x123456));
    lv_style_value_t v;
    int ok = lv_style_get_prop(&style, LV_STYLE_PAD_LEFT, &v) == LV_STYLE_RES_FOUND && v.num == 2;
    lv_style_reset(&style);
    return ok && sizeof(lv_obj_t) > 0 && LV_COORD_IS_PCT(LV_PCT(-50)) && LV_COORD_GET_PCT(LV_PCT(-50)) == -50 &&
           !LV_COORD_IS_PCT(LV_SIZE_CONTENT) && LV_COORD_IS_PX(-5);
}
