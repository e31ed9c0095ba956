#pragma once

/*
 * Fonts compiled into the firmware, so that text shows before (and without) the card. Each is the
 * same font as a card file of the asset tree; the font registry serves it for that file's path.
 * They are made before main runs and never freed; any thread may read them.
 */

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** "/ext/apps_assets/shared/fonts/kuvo_regular_5.font". */
extern const lv_font_t lv_font_kuvo_regular_5;

#ifdef __cplusplus
}
#endif
