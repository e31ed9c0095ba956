#pragma once

/*
 * Submenu: a list of text items, each with the caller's index value (class "widget-submenu",
 * 100 % x 100 %, a flex column). A Short Up focuses the next item, Down the previous one
 * (nothing at the ends); Ok or Start calls the focused item's callback with its index value.
 *
 * GUI thread or under the GUI lock. NULL handles or a NULL label stop the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

/** Adds an item at the end; `label` is copied. A NULL callback makes an item that does nothing. */
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context);

/** Focuses the first item whose index value (not its position) is `index` and shows it at once;
 * nothing happens when no item has it. */
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

#ifdef __cplusplus
}
#endif
