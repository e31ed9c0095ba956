#pragma once

/*
 * NavBar: a header line (class "widget-nav-bar", 100 % wide, as high as its content) with an
 * optional image and a title, or, while locations are pushed, breadcrumbs in place of the title:
 * "> A > B" with the last location in white.
 *
 * The location names are not copied: the caller keeps each text alive while it is on the stack.
 * GUI thread or under the GUI lock. NULL handles, a NULL name, or popping an empty stack stop
 * the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavBar NavBar;

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* nav_bar);
Widget* nav_bar_get_base(NavBar* nav_bar);

/** A card path ("/ext/...") of an image shown before the title; NULL hides it. */
void nav_bar_set_header_image(NavBar* nav_bar, const char* path);
/** The title (copied); NULL gives an empty one. */
void nav_bar_set_header_text(NavBar* nav_bar, const char* text);

void nav_bar_push_location(NavBar* nav_bar, const char* name);
void nav_bar_pop_location(NavBar* nav_bar);
void nav_bar_reset_location(NavBar* nav_bar);

#ifdef __cplusplus
}
#endif
