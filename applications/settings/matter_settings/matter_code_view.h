#pragma once

/*
 * MatterCodeView: the pairing card of the back display, a white rounded panel with the logo and
 * wordmark, "Ready to pair", the manual code under "Manual code" and the QR code on the right
 * (class "widget-matter-code-view", 100 % x 100 %). Its parts carry classes of their own for the
 * themes, each sized by its content: "matter-code-view-logo" (image), "matter-code-view-wordmark",
 * "matter-code-view-man-title", "matter-code-view-man-code" (labels) and "matter-code-view-qr-code".
 *
 * GUI thread or under the GUI lock; NULL handles or texts stop the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MatterCodeView MatterCodeView;

MatterCodeView* matter_code_view_alloc(Widget* parent);
void matter_code_view_free(MatterCodeView* view);
Widget* matter_code_view_get_base(MatterCodeView* view);
void matter_code_view_set_logo_path(MatterCodeView* view, const char* path);
/** The QR code encodes all of `qr`; `manual` is shown as it is. */
void matter_code_view_set_codes(MatterCodeView* view, const char* qr, const char* manual);

#ifdef __cplusplus
}
#endif
