#pragma once

/*
 * MirrorCard: a white card for the back display that frames a live copy of the front display
 * (class "widget-mirror-card", 100 % x 100 %): a header line between two indicator images, the
 * mirror, and a footer of a primary and a secondary text. Hiding the header or the footer keeps
 * their room, so the mirror does not move.
 *
 * Opens "gui" and "font_registry" (blocks until they exist). GUI thread or under the GUI lock.
 * NULL handles or texts stop the system.
 */

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MirrorCard MirrorCard;

MirrorCard* mirror_card_alloc(Widget* parent);
void mirror_card_free(MirrorCard* card);
Widget* mirror_card_get_base(MirrorCard* card);

/** Texts are copied. */
void mirror_card_set_header_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text);

void mirror_card_set_show_header(MirrorCard* card, bool show);
void mirror_card_set_show_footer(MirrorCard* card, bool show);

#ifdef __cplusplus
}
#endif
