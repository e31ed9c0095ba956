#pragma once

/*
 * NamedLabelView: "title: value" on one centred row of the back display (class
 * "widget-named-label-view-back", 100 % wide, content high). A value too long for the row's
 * remaining width scrolls there; a short one takes its own width. Both texts are in the shared
 * 7-pixel font.
 *
 * GUI thread or under the GUI lock; NULL handles or texts stop the system.
 */

#include <toolbox/color.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NamedLabelView NamedLabelView;

NamedLabelView* named_label_view_alloc(Widget* parent);
void named_label_view_free(NamedLabelView* view);
Widget* named_label_view_get_base(NamedLabelView* view);
void named_label_view_set_title(NamedLabelView* view, const char* title);
void named_label_view_set_text(NamedLabelView* view, const char* text);
/** Both texts; the colour's alpha is their opacity. */
void named_label_view_set_color(NamedLabelView* view, Color color);

#ifdef __cplusplus
}
#endif
