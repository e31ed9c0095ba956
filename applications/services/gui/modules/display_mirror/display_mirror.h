#pragma once

/*
 * DisplayMirror: the live front display shown twice as large (144 x 32), centred in its parent,
 * for the back display. It shows the front frame buffer itself, without a copy, and redraws after
 * each front refresh, at most once every 33 ms.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle stops the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DisplayMirror DisplayMirror;

/** Opens "gui" (blocks until it exists). */
DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* display_mirror);
Widget* display_mirror_get_base(DisplayMirror* display_mirror);

#ifdef __cplusplus
}
#endif
