#pragma once

/*
 * What joins the graphics toolkit to this system: a theme per display that styles every class of
 * the GUI's modules, the "C:" file-system driver over the storage service, and (in lv_os_vexo.cpp,
 * linked in place of the toolkit's POSIX layer through the target `lvgl_vexo`) the toolkit's
 * threads, mutexes and thread synchronisation on the runtime.
 *
 * Themes are made and applied in the GUI thread under the GUI lock. The driver runs in whichever
 * thread the toolkit reads files from; each call blocks until the storage service answers.
 */

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The back (160 x 80 grey) display's theme: opens "font_registry" (blocking until it exists),
 * loads its fonts and builds its styles once. Lives as long as the display; never freed. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);
/** The front (72 x 16 colour) display's theme, as above. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

/** Opens the "storage" record and registers the driver with letter 'C': "C:/ext/a.font" is the
 * storage path "/ext/a.font". Files are never created through it; no read cache. Call once,
 * after lv_init(). */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
