#pragma once

/*
 * TitleCard: an icon and a title side by side, centred in the whole of its parent; the display's
 * theme gives the title its font and the gap.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle or argument stops the
 * system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* title_card);
Widget* title_card_get_base(TitleCard* title_card);

/** The icon's picture from card path `path` (as image_set_source). */
void title_card_set_icon(TitleCard* title_card, const char* path);
/** Copies `title`. */
void title_card_set_title(TitleCard* title_card, const char* title);

#ifdef __cplusplus
}
#endif
