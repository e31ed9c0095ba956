#pragma once

// What the Label shares with the modules built on an inner toolkit label (the countdown).

#include <font_registry.h>
#include <toolbox/color.h>

#include <lvgl.h>

extern "C" const lv_obj_class_t label_lvgl_class;

// An inner text label that the display themes do not style: it takes the colour and font of the
// module around it.
lv_obj_t* label_inner_create(lv_obj_t* parent);

// The size rule of a module that shows its text through `inner`: each side of `inner` is 100 %
// when that side of `outer` is fixed or set by its parent's layout, content-sized otherwise.
void label_inner_fit(lv_obj_t* outer, lv_obj_t* inner);

// Applies the registry's font for `path` to `inner` and gives `previous` (may be NULL) back.
// Returns the font now held.
const lv_font_t* label_font_swap(FontRegistry* registry, const lv_font_t* previous, const char* path, lv_obj_t* inner);

lv_color_t label_color(Color color);
