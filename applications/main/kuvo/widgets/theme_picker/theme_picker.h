#pragma once

/*
 * ThemePicker: shows one timer theme of a model at a time, its picture or its animation filling
 * the widget, with "<" and ">" edge marks. Up and Down step through the model, wrapping at both
 * ends; Ok, Back and Start hand the shown index to the callback.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <kuvo_theme.h>
#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThemePicker ThemePicker;

typedef void (*ThemePickerCallback)(uint32_t index, void* context);

/** Class "widget-theme-picker". */
ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);

/** Borrows `model` (which must outlive the picker or be replaced) and shows its current entry. */
void theme_picker_set_model(ThemePicker* picker, ThemePickerModel* model);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);
/** Shows entry `index` of the model; an index outside the model stops the system. */
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index);

#ifdef __cplusplus
}
#endif
