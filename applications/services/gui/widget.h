#pragma once

/*
 * Widget: the base of every GUI module and application view, a toolkit object of the class
 * "widget" carrying its own input handler. The GUI offers input to the widgets directly under
 * each layer root; widget_input carries an event down a widget tree. A module's record begins
 * with a Widget (so a Widget* is an lv_obj_t*), its class derives from widget_lvgl_class, and
 * deleting a widget deletes every module below it.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL widget or an enumeration value
 * out of range stops the system.
 */

#include <toolbox/color.h>
#include <input.h>

#include <lvgl.h>
#include <lvgl_private.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/** True when the event is consumed: the widget's children do not see it. */
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback;
};

/** Base class "widget": 100 % x 100 % of the parent, scroll bar off. */
extern const lv_obj_class_t widget_lvgl_class;

/* Numbered as the toolkit's alignments. */
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

typedef enum {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

/** An object of `cls` under `parent` with the constructors of its whole class chain run: how every
 * module makes its record and its inner objects. A NULL parent stops the system. */
lv_obj_t* widget_create_object(const lv_obj_class_t* cls, lv_obj_t* parent);

/** A plain container under `parent` (a layer root or any widget). */
Widget* widget_alloc(Widget* parent);
/** Deletes the widget with all its children (and their modules' resources). */
void widget_free(Widget* widget);

/** A hidden widget and its whole subtree get no input and are not drawn. */
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
/** Leaves the widget out of its parent's flex layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);

/** Pixels or the toolkit's size units (LV_PCT, LV_SIZE_CONTENT). */
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
/** Current size in pixels (after the last layout). */
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);

void widget_set_align(Widget* widget, Align align);
/** Which sides an alignment holds to: Default and TopLeft are Left + Top. */
AlignBitmask widget_align_to_bitmask(Align align);

/** Off also stops scrolling; any other mode scrolls vertically. */
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
/** Background colour from r, g, b and its opacity from a. */
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

/** The widget's own handler; NULL clears it. */
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

/** Feeds one event into the widget's tree: a hidden widget takes nothing; its own handler first
 * (consuming hides the event from the children); then every widget child in child order, each
 * even after a sibling consumed; then, when nothing consumed, a scrollable widget scrolls by an
 * eighth of its display's height on a short Up (next) or Down (previous). True when consumed. */
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}

/** A module's record of class `cls` under the widget `parent`. */
template <typename T>
T* widget_create(const lv_obj_class_t* cls, Widget* parent) {
    return reinterpret_cast<T*>(widget_create_object(cls, reinterpret_cast<lv_obj_t*>(parent)));
}
#endif
