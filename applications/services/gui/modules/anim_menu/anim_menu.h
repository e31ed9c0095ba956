#pragma once

/*
 * AnimMenu: an AnimPlayer whose file holds one looping section per item ("item-N") and one per
 * step between neighbours ("transition-P-to-C"); short Up and Down move between items (no wrap),
 * short Ok and Start report the item shown. Without the step's transition the item shows at once.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or required argument
 * stops the system.
 */

#include <anim_player.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;

/** Called in the GUI thread with the index of the item shown when Ok or Start is pressed. */
typedef void (*AnimMenuCallback)(size_t index, void* context);

/** Class "widget-anim-menu", based on the player's. */
extern const lv_obj_class_t anim_menu_class;
AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);
/** Loads the menu's file with `options` items (above 0) and shows the first. */
void anim_menu_set_source(AnimMenu* menu, const char* path, size_t options);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);

#ifdef __cplusplus
}
#endif
