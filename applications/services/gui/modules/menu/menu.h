#pragma once

/*
 * Menu: a list of items with an icon, a label and, optionally, a sub-label with a ">" arrow
 * (class "widget-menu", 100 % x 100 %, a flex column). An icon path ending in ".anim" plays as an
 * animation while its item has the focus and pauses when it loses it; any other path is a still
 * image. A Short Up focuses the next item, Down the previous one (nothing at the ends); Ok or
 * Start calls the focused item's callback with its index value.
 *
 * Icon paths are card paths ("/ext/..."). GUI thread or under the GUI lock. NULL handles, a NULL
 * label or icon, or a position past the items stop the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/** Adds an item at the end. A non-NULL `sub_label` shows the ">" arrow, and the text when it is
 * not empty; NULL shows neither. Texts are copied. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);

/** The position of the focused item, or the number of items when none has the focus. */
uint32_t menu_get_selected_item_index(Menu* menu);
/** Focuses the item at `position` and, unless the menu snaps its items into place, scrolls it to
 * the top at once. */
void menu_set_selected_item_index(Menu* menu, uint32_t position);

#ifdef __cplusplus
}
#endif
