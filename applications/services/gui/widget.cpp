/*
 * Wraps LVGL objects as widgets that carry an input handler, and passes input events down trees of
 * them. Creation goes through widget_create_object, which has LVGL allocate the record and run the
 * class constructors. The setters and getters check the widget pointer and then forward to LVGL,
 * which holds the visibility, layout and style state; the handler pointer is the one thing stored
 * in the widget itself. widget_input joins the two: it reads LVGL's hidden flag and child list to
 * choose the path, calls the stored handlers and falls back to scrolling.
 */
#include "widget.h"

#include <core/check.h>

#include <array>

namespace {

// LVGL runs base class constructors first, so classes derived from "widget" start with the scroll
// bar off too and may change it in their own constructor.
void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

// The common null check. base is the first member of Widget, so the address is the same before and
// after.
lv_obj_t* obj_of(Widget* widget) {
    vexo_check(widget != nullptr);
    return &widget->base;
}

// The default handler: scrolling widgets move by an eighth of their display per short Up or
// Down (Up is "next", so it moves the content up).
bool scroll_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = &widget->base;
    // The scroll bar mode doubles as the switch for key scrolling.
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF || event->type != InputTypeShort) {
        return false;
    }
    // Uses the display's height, not the widget's: 80 pixels give a step of 10, 16 give 2. The
    // division rounds down.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    if (event->key == InputKeyUp) {
        // A negative y moves the content up and so raises the offset, for example from 20 to 30.
        // The move is cut at the end of the content, and the key is consumed even when nothing is
        // left to scroll.
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// instance_size makes LVGL allocate room for the handler behind the lv_obj_t. A derived class with
// a larger record must give its own size.
const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* widget_create_object(const lv_obj_class_t* cls, lv_obj_t* parent) {
    // LVGL would take a null parent as a request for a new screen, so it is refused here.
    vexo_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    // Constructors run in this second step; before it the object is allocated but not set up.
    lv_obj_class_init_obj(obj);
    return obj;
}

Widget* widget_alloc(Widget* parent) {
    // A null parent is caught in widget_create_object, as the template in between only casts.
    return widget_create<Widget>(&widget_lvgl_class, parent);
}

void widget_free(Widget* widget) {
    lv_obj_delete(obj_of(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    // The flag means hidden, hence the negation.
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(obj_of(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(obj_of(widget), height);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(obj_of(widget), x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(obj_of(widget), y);
}

int32_t widget_get_width(Widget* widget) {
    return lv_obj_get_width(obj_of(widget));
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(obj_of(widget));
}

void widget_set_size_content(Widget* widget) {
    lv_obj_set_size(obj_of(widget), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    lv_obj_set_width(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lv_obj_set_height(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = obj_of(widget);
    // The unsigned cast also rejects negative values. LVGL has further alignments after the centre
    // one, for placing outside an object, and they are kept out.
    vexo_check(static_cast<uint32_t>(align) <= AlignCenter);
    lv_obj_set_align(obj, static_cast<lv_align_t>(align));
}

AlignBitmask widget_align_to_bitmask(Align align) {
    // Indexed by the Align value, so the order must follow the enumeration: entry 6,
    // AlignBottomRight, is 4 | 32 = 36.
    static constexpr std::array<uint32_t, AlignMax> kBits = {
        AlignBitmaskLeft | AlignBitmaskTop,          AlignBitmaskLeft | AlignBitmaskTop,
        AlignBitmaskHorCenter | AlignBitmaskTop,     AlignBitmaskRight | AlignBitmaskTop,
        AlignBitmaskLeft | AlignBitmaskBottom,       AlignBitmaskHorCenter | AlignBitmaskBottom,
        AlignBitmaskRight | AlignBitmaskBottom,      AlignBitmaskLeft | AlignBitmaskVerCenter,
        AlignBitmaskRight | AlignBitmaskVerCenter,   AlignBitmaskHorCenter | AlignBitmaskVerCenter,
    };
    vexo_check(static_cast<uint32_t>(align) < kBits.size());
    return static_cast<AlignBitmask>(kBits[align]);
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    lv_obj_t* obj = obj_of(widget);
    vexo_check(static_cast<uint32_t>(mode) < WidgetScrollBarModeCount);
    // The cast relies on both enumerations having the same numbering.
    lv_obj_set_scrollbar_mode(obj, static_cast<lv_scrollbar_mode_t>(mode));
    lv_obj_set_scroll_dir(obj, mode == WidgetScrollBarModeOff ? LV_DIR_NONE : LV_DIR_VER);
}

void widget_set_background_color(Widget* widget, Color color) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_bg_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // LVGL colours have no alpha, so it is set as a separate style property.
    lv_obj_set_style_bg_opa(obj, color.a, LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_t* obj = obj_of(widget);
    vexo_check(static_cast<uint32_t>(mode) < WidgetBlendModesCount);
    // Cast by number as well, so the order of WidgetBlendMode must stay that of LVGL.
    lv_obj_set_style_blend_mode(obj, static_cast<lv_blend_mode_t>(mode), LV_PART_MAIN);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    vexo_check(widget != nullptr);
    widget->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = obj_of(widget);
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return false;
    }
    // After a handler returns false the widget is read again below, so a handler must not free its
    // own widget and then decline the event.
    if (widget->input_feed_callback != nullptr && widget->input_feed_callback(widget, event)) {
        return true;
    }
    bool consumed = false;
    // The count is read again on each pass, so the index stays in range if a handler adds or
    // deletes children.
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); ++i) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Matches derived classes too. A plain object has no handler field, so casting one to
        // Widget would read past its record.
        if (lv_obj_has_class(child, &widget_lvgl_class)) {
            // The |= operator does not short-circuit: the call is made even when consumed is
            // already true.
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    // Scrolling comes after the children, so with nested scrolling widgets the innermost one takes
    // the key and the outer one stays put.
    return consumed || scroll_input(widget, event);
}

} // extern "C"
