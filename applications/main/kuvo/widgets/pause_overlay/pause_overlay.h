#pragma once

/*
 * PauseOverlay: covers the front display while a timer is paused with a blurred, dimmed still of
 * what was shown, a blinking pause sign and "PAUSED".
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PauseOverlay PauseOverlay;

/** Class "widget-pause-overlay", filling its parent; hidden until shown. */
PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);

/** true: captures the display as it is and shows the overlay over it; false: fades it out. */
void pause_overlay_show(PauseOverlay* overlay, bool show);

#ifdef __cplusplus
}
#endif
