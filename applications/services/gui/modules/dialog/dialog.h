#pragma once

/*
 * Dialog: a message with a sub line and two options (class "widget-dialog", 100 % x 100 %). The
 * theme's flex flow decides the arrangement: a column puts the text above full-width options (the
 * back display), a row puts the text beside the options (the front display). A Short Up focuses
 * option 1, Down option 0; Ok or Start reports the focused option's index.
 *
 * GUI thread or under the GUI lock. NULL handles or an option index above 1 stop the system.
 */

#include <widget.h>

#include <toolbox/color.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dialog Dialog;

typedef void (*DialogCallback)(uint8_t option, void* context);

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);

/** The main text (copied); it wraps. */
void dialog_set_text(Dialog* dialog, const char* text);
/** One line under or beside the main text, cut with dots; NULL hides it. */
void dialog_set_text_sub(Dialog* dialog, const char* text);
/** The texts of options 0 and 1 (copied). */
void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1);
/** Text colour of each option's label and cursor while it has the focus. */
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1);
void dialog_select_option(Dialog* dialog, uint8_t index);
/** NULL clears it: Ok and Start then only stay consumed. */
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);

#ifdef __cplusplus
}
#endif
