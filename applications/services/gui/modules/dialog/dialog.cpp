/*
 * Builds a message with two options as a tree of LVGL objects and turns key presses into a chosen
 * index. dialog_alloc creates the object, and its constructor reads the flex flow once, arranges a
 * text and an options container by it and puts both options into a focus group. After that the
 * setters change only texts, colours, focus and callback. Keys enter at dialog_input, move the
 * focus or confirm it through the focus list, and a confirmed option comes back through choose to
 * the owner's callback. Deleting the object takes its children along, while the destructor deletes
 * the group.
 */
#include "dialog_private.h"

#include <focus_list.h>

#include <core/check.h>

namespace {

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void option_constructor(const lv_obj_class_t*, lv_obj_t* obj);

// instance_size makes LVGL allocate a whole Dialog for the object. Dialog begins with its Widget,
// and that with its lv_obj_t, so the casts between the three pointers in this module hold only
// while those members stay first.
const lv_obj_class_t kDialogClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = dialog_constructor,
    .destructor_cb = dialog_destructor,
    .name = "widget-dialog",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Dialog),
};

const lv_obj_class_t kOptionClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = option_constructor,
    .name = "dialog-option",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(DialogOption),
};

// Adds no behaviour to a label. This class and the two below differ in identity, so that styles
// can be chosen by class for the main text, the sub line and the cursor.
const lv_obj_class_t kTextClass = {
    .base_class = &lv_label_class,
    .name = "dialog-text",
    .instance_size = sizeof(lv_label_t),
};

const lv_obj_class_t kTextSubClass = {
    .base_class = &lv_label_class,
    .name = "dialog-text-sub",
    .instance_size = sizeof(lv_label_t),
};

const lv_obj_class_t kCursorClass = {
    .base_class = &lv_label_class,
    .name = "dialog-cursor",
    .instance_size = sizeof(lv_label_t),
};

// A container for layout only: nothing of the theme's on it.
lv_obj_t* container(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    // Has to come before callers set anything: it drops every style on the object, local ones
    // included.
    lv_obj_remove_style_all(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

// Called by the focus list with the focused object when the choice is confirmed. The group holds
// only options, and DialogOption starts with its lv_obj_t, so the cast gives back the option and
// its index.
void choose(lv_obj_t* focused, void* context) {
    auto* dialog = static_cast<Dialog*>(context);
    if (dialog->callback != nullptr) {
        dialog->callback(reinterpret_cast<DialogOption*>(focused)->index, dialog->context);
    }
}

// The result says whether the key was consumed; keys the focus list does not take stay available
// to the caller.
bool dialog_input(Widget* widget, const InputEvent* event) {
    auto* dialog = reinterpret_cast<Dialog*>(widget);
    return focus_list_input(dialog->options_group, event, choose, dialog);
}

void option_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* option = reinterpret_cast<DialogOption*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Created before the label, because the row places children in creation order and the cursor
    // belongs in front of the text.
    option->arrow = widget_create_object(&kCursorClass, obj);
    lv_label_set_text(option->arrow, "\xE2\x96\xB6");
    // Passes the option's focus state on to this child. The colours from dialog_set_option_colors
    // are bound to that state on the arrow and the label, not on the option, and would not show
    // without it.
    focus_list_follow_focus(option->arrow);
    option->label = focus_list_label_create(obj);
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_MODE_SCROLL);
    // The label grows with its text, so the scrolling set above matters only where something else
    // limits its width.
    lv_obj_set_width(option->label, LV_SIZE_CONTENT);
    lv_label_set_text(option->label, "");
    focus_list_follow_focus(option->label);
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    // Read once, at construction: changing the flow later would leave the containers arranged for
    // the old one. LVGL applies the theme before it runs constructors, so the theme's value is
    // already there.
    const bool column = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN;

    dialog->text_cont = container(obj);
    lv_obj_set_style_pad_all(dialog->text_cont, 0, LV_PART_MAIN);
    lv_obj_set_layout(dialog->text_cont, LV_LAYOUT_FLEX);
    // In a column the text takes the full width and its own height, with main text and sub line
    // side by side. In a row it takes the full height, with the sub line below.
    if (column) {
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_ROW);
        lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    } else {
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_height(dialog->text_cont, LV_PCT(100));
        // The text gets the width that the content-sized options leave over, so longer option
        // texts narrow it.
        lv_obj_set_flex_grow(dialog->text_cont, 1);
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    }
    dialog->text_main = widget_create_object(&kTextClass, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_text(dialog->text_main, "");
    dialog->text_sub = widget_create_object(&kTextSubClass, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_sub, LV_LABEL_LONG_MODE_DOTS);
    // Dots appear only when the text is higher than its label, so the height is capped at one
    // line. The line height is taken from the font in force now; a font set later does not change
    // the cap.
    lv_obj_set_style_max_height(dialog->text_sub,
                                lv_font_get_line_height(lv_obj_get_style_text_font(dialog->text_sub, LV_PART_MAIN)),
                                LV_PART_MAIN);
    // A hidden object is left out of the flex layout, so without a sub line the main text has the
    // container to itself.
    lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);

    dialog->options_cont = container(obj);
    lv_obj_set_flex_flow(dialog->options_cont, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_size(dialog->options_cont, column ? LV_PCT(100) : LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    dialog->options_group = lv_group_create();
    // Without wrap, Up on option 1 and Down on option 0 leave the focus where it is.
    lv_group_set_wrap(dialog->options_group, false);
    for (uint8_t i = 0; i < 2; ++i) {
        auto* option = reinterpret_cast<DialogOption*>(widget_create_object(&kOptionClass, dialog->options_cont));
        // The index follows creation order, which is also the order on the screen and in the
        // group.
        option->index = i;
        dialog->options[i] = option;
        focus_list_add_item(dialog->options_group, &option->base);
    }
    dialog->base.input_feed_callback = dialog_input;
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // A group is not part of the object tree, so deleting the dialog's objects would leave it
    // behind.
    lv_group_delete(reinterpret_cast<Dialog*>(obj)->options_group);
}

Dialog* checked(Dialog* dialog) {
    vexo_check(dialog != nullptr);
    return dialog;
}

// Bound to the focused state, so an option without focus keeps the theme's colour. Only r, g and b
// are used; the alpha has no effect.
void set_focused_color(lv_obj_t* obj, Color color) {
    lv_obj_set_style_text_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN | LV_STATE_FOCUSED);
}

} // namespace

extern "C" {

Dialog* dialog_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return reinterpret_cast<Dialog*>(widget_create_object(&kDialogClass, &parent->base));
}

void dialog_free(Dialog* dialog) {
    lv_obj_delete(&checked(dialog)->base.base);
}

Widget* dialog_get_base(Dialog* dialog) {
    return &checked(dialog)->base;
}

void dialog_set_text(Dialog* dialog, const char* text) {
    vexo_check(text != nullptr);
    lv_label_set_text(checked(dialog)->text_main, text);
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    lv_obj_t* sub = checked(dialog)->text_sub;
    if (text == nullptr) {
        // The old text stays in the hidden label. It cannot reappear, because showing the line
        // again sets a new text first.
        lv_obj_add_flag(sub, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(sub, text);
    lv_obj_remove_flag(sub, LV_OBJ_FLAG_HIDDEN);
}

void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1) {
    checked(dialog);
    // Both texts are checked before either label changes.
    vexo_check(text_0 != nullptr && text_1 != nullptr);
    lv_label_set_text(dialog->options[0]->label, text_0);
    lv_label_set_text(dialog->options[1]->label, text_1);
}

void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1) {
    checked(dialog);
    const Color colors[2] = {color_0, color_1};
    for (uint8_t i = 0; i < 2; ++i) {
        set_focused_color(dialog->options[i]->label, colors[i]);
        set_focused_color(dialog->options[i]->arrow, colors[i]);
    }
}

void dialog_select_option(Dialog* dialog, uint8_t index) {
    checked(dialog);
    vexo_check(index < 2);
    // Moves the focus through the group, as the keys do, so the next Up or Down continues from
    // this option. It does not call the callback.
    lv_group_focus_obj(&dialog->options[index]->base);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    // The context is stored as it is and handed back at each choice, so it has to stay valid while
    // the callback is set.
    checked(dialog)->callback = callback;
    dialog->context = context;
}

} // extern "C"
