#pragma once

/*
 * StatusView: an icon (a still picture or a looping animation) above a header and a line of
 * text, for progress, results and prompts of the settings applications. The themes place and
 * colour its parts by their classes. Under gui_lock; a NULL view or text stops the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusView StatusView;

extern const lv_obj_class_t status_view_class;

StatusView* status_view_alloc(Widget* parent);
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);
/** A card path ending in ".anim" shows that animation looping its "default" section; any other
 * path shows that picture. */
void status_view_set_icon(StatusView* view, const char* path);
void status_view_set_header(StatusView* view, const char* text);
void status_view_set_additional_text(StatusView* view, const char* text);

#ifdef __cplusplus
}
#endif
