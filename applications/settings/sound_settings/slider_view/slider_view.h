#pragma once

/*
 * SliderView: a value on a bar between two arrows ("<" 35% ">"), with a picture chosen by the
 * value (for example a speaker muted, half or full), moved by the encoder in steps. Short Up adds
 * the step, Short Down takes it away, each held within the range; the callback hears every
 * change. At an end of the range the key is left to others, as is every other key.
 * Class "widget-slider-view" (100 % x 100 %); the themes place its parts by their classes.
 * GUI thread or under gui_lock. A NULL view, a range with max < min or a step of 0 or less stops
 * the system.
 */

#include <toolbox/color.h>
#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SliderView SliderView;

/** Called after the user changed the value. */
typedef void (*SliderViewCallback)(int32_t value, void* context);

extern const lv_obj_class_t slider_view_class;

/** Range 0 to 100, step 1, value 0, no suffix, no pictures. */
SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);

/** The value is clamped into the new range. */
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
void slider_view_set_step(SliderView* view, int32_t step);
/** Clamped to the range; does not call the callback. */
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(SliderView* view);
/** Shown after the number (copied); NULL for none. */
void slider_view_set_suffix(SliderView* view, const char* suffix);
/** The bar's filled part runs from `start` on the left to `end` on the right. */
void slider_view_set_bar_gradient(SliderView* view, Color start, Color end);
/** The picture at card path `path` is shown while the value is at least `level`; pictures are
 * tried in the order added, the first that fits is shown, none when none fits. */
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
