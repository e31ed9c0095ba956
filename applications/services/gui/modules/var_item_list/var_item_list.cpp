/*
 * Builds a list of editable values as a tree of LVGL objects, in which each item holds a cursor, a
 * label and an editor that owns the value, its range and its copied texts. Adding an item checks
 * the range, creates the objects, fills in the editor and only then shows the value. Keys arrive
 * in list_input, which goes by list->edited: null leaves them to the focus group, otherwise they
 * step or close that editor. A step by the user stores, reports and redraws, while a value set by
 * the caller is clamped and redrawn without a report. Deleting the list object runs the
 * destructors that free the group and the texts.
 */
#include "var_item_list_private.h"

#include <focus_list.h>

#include <core/check.h>

#include <cstdlib>
#include <cstring>

namespace {

// Declared ahead because the class records below need their addresses, while the constructors in
// turn need the class records to create their children.
void list_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void list_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void item_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void editor_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj);

// instance_size makes LVGL allocate the whole VarItemList as the object itself, so the handle and
// the object are one pointer and there is no separate record to free.
const lv_obj_class_t kListClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = list_constructor,
    .destructor_cb = list_destructor,
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(VarItemList),
};

// Has no destructor: an item owns nothing but child objects, which LVGL deletes with it.
const lv_obj_class_t kItemClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = item_constructor,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItem),
};

// The destructor is needed for the suffix and choices, which live on the heap outside the object
// tree.
const lv_obj_class_t kEditorClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = editor_constructor,
    .destructor_cb = editor_destructor,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItemEditor),
};

// Adds no fields to a label; the separate class only tells the cursor apart from other labels.
// kArrowClass does the same for the arrows.
const lv_obj_class_t kCursorClass = {
    .base_class = &lv_label_class,
    .name = "var-item-cursor",
    .instance_size = sizeof(lv_label_t),
};

const lv_obj_class_t kArrowClass = {
    .base_class = &lv_label_class,
    .name = "var-item-arrow",
    .instance_size = sizeof(lv_label_t),
};

// Valid only while the Widget stays the first member of VarItemList. The casts from lv_obj_t* in
// this code likewise need the object to come first in each record.
VarItemList* list_of(Widget* widget) {
    return reinterpret_cast<VarItemList*>(widget);
}

// The size includes the terminating NUL. The copy belongs to the editor and is released with
// std::free in editor_destructor.
char* copy_text(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

// Needs type, range and, for a selector, choices to be set already, since the text is made from
// them. Text beyond 63 bytes is cut. An arrow is disabled when the value sits at its end, so an
// item with min equal to max has both disabled.
void show_value(VarItemEditor* editor) {
    char text[64];
    var_item_value_text(editor, text, sizeof(text));
    lv_label_set_text(editor->text, text);
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
}

// The editor is created as a direct child of its item, so the LVGL parent serves as the way back.
// Putting a container between them would break this cast.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base));
}

void report(VarItemEditor* editor) {
    if (editor->callback != nullptr) {
        editor->callback(item_of(editor), editor->context);
    }
}

// Returns early at the end of the range, so a key press that changes nothing is not reported. This
// also covers step 0, which is valid only when min equals max.
void step(VarItemEditor* editor, bool up) {
    if (up ? editor->value >= editor->max : editor->value <= editor->min) {
        return;
    }
    editor->value = var_item_step_value(editor->value, editor->min, editor->max, editor->step, up);
    // Reported after the value is stored, so the callback reads the new one, and before the
    // redraw, so a value or flags it sets itself are what gets shown. The item must still exist
    // when the callback returns.
    report(editor);
    show_value(editor);
}

// Moves the FOCUSED state to EDITED or back, without touching the group's focus, so leaving
// returns to the same item. The edited pointer set at the end is what list_input uses to choose
// where keys go.
void set_editing(VarItemList* list, VarItem* item, bool editing) {
    lv_obj_set_state(&item->editor->base, LV_STATE_EDITED, editing);
    lv_obj_set_state(item->cursor, LV_STATE_EDITED, editing);
    lv_obj_set_state(&item->base, LV_STATE_FOCUSED, !editing);
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, !editing);
    list->edited = editing ? item->editor : nullptr;
}

// Given to focus_list_input as its action. The cast holds because add_item puts only VarItem
// objects into the group.
void start_editing(lv_obj_t* focused, void* context) {
    set_editing(static_cast<VarItemList*>(context), reinterpret_cast<VarItem*>(focused), true);
}

// Called only with an editor open. Up and Down count as consumed even at the end of the range, so
// they never reach the layer below during an edit.
bool editing_input(VarItemList* list, const InputEvent* event) {
    VarItemEditor* editor = list->edited;
    switch (event->key) {
    case InputKeyUp:
        step(editor, true);
        return true;
    case InputKeyDown:
        step(editor, false);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        set_editing(list, item_of(editor), false);
        return true;
    case InputKeyBack:
        // Closes before reporting, so the callback already finds the list out of editing. The
        // local editor pointer is needed because set_editing clears list->edited.
        set_editing(list, item_of(editor), false);
        report(editor);
        return true;
    default:
        return false;
    }
}

bool list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = list_of(widget);
    if (list->edited == nullptr) {
        return focus_list_input(list->group, event, start_editing, list);
    }
    // Long and Repeat events are turned down here before the key is looked at, so holding Up does
    // not step the value repeatedly.
    return event->type == InputTypeShort && editing_input(list, event);
}

void list_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = list_of(reinterpret_cast<Widget*>(obj));
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    list->group = focus_list_group_alloc(obj);
    // Hooks the list into its base widget; from here on its keys go to list_input.
    list->base.input_feed_callback = list_input;
}

void list_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is not a child object, so deleting the tree would not release it.
    lv_group_delete(list_of(reinterpret_cast<Widget*>(obj))->group);
}

// The children are created in the order they stand in the row: cursor, label, editor.
void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<VarItem*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->cursor = widget_create_object(&kCursorClass, obj);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6");
    focus_list_follow_focus(item->cursor);
    item->label = focus_list_label_create(obj);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_CLIP);
    // The label takes all the width the cursor and editor leave, which pushes the editor to the
    // far end. Clipping keeps a long label on one line.
    lv_obj_set_flex_grow(item->label, 1);
    // editor_constructor runs inside this call, so the arrows and text label exist by the time
    // add_item uses the editor.
    item->editor = reinterpret_cast<VarItemEditor*>(widget_create_object(&kEditorClass, obj));
}

void editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    editor->arrow_left = widget_create_object(&kArrowClass, obj);
    lv_label_set_text(editor->arrow_left, "\xE2\x80\xB9");
    editor->text = focus_list_label_create(obj);
    editor->arrow_right = widget_create_object(&kArrowClass, obj);
    lv_label_set_text(editor->arrow_right, "\xE2\x80\xBA");
}

// Only selectors have choices. Each text goes first, then the array that holds the pointers, then
// the record. The suffix may be null, which std::free accepts.
void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    std::free(editor->suffix);
    if (editor->choices != nullptr) {
        for (uint32_t i = 0; i < editor->choices->count; ++i) {
            std::free(editor->choices->text[i]);
        }
        std::free(editor->choices->text);
        std::free(editor->choices);
    }
}

// Shared by all the add functions. It leaves the value unshown, because a selector has no choices
// yet at this point; each caller must call show_value once its editor is complete.
VarItem* add_item(VarItemList* list, const char* label, VarItemType type, const char* suffix, int32_t min,
                  int32_t max, int32_t step_size, VarItemChangeCallback callback, void* context) {
    vexo_check(list != nullptr && label != nullptr);
    const char* error = nullptr;
    // Checked before any object is created, with the error text passed on as the stop message.
    if (!var_item_range_is_valid(min, max, step_size, &error)) {
        vexo_crash(error);
    }
    auto* item = reinterpret_cast<VarItem*>(widget_create_object(&kItemClass, &list->base.base));
    lv_label_set_text(item->label, label);
    // flags and choices are not set here: they rely on LVGL handing out the object's memory
    // zeroed.
    VarItemEditor* editor = item->editor;
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step_size;
    editor->value = min;
    editor->callback = callback;
    editor->context = context;
    editor->suffix = suffix != nullptr ? copy_text(suffix) : nullptr;
    focus_list_add_item(list->group, &item->base);
    return item;
}

// text_at reads the i-th text from either layout, a plain array of strings or key-value records,
// so one loop copies both. A null text stops the system.
VarItemSelectorChoices* copy_choices(uint32_t count, const char* (*text_at)(const void*, uint32_t),
                                     const void* choices) {
    auto* copy = static_cast<VarItemSelectorChoices*>(std::calloc(1, sizeof(VarItemSelectorChoices)));
    copy->count = count;
    copy->text = static_cast<char**>(std::calloc(count, sizeof(char*)));
    for (uint32_t i = 0; i < count; ++i) {
        const char* text = text_at(choices, i);
        vexo_check(text != nullptr);
        copy->text[i] = copy_text(text);
    }
    return copy;
}

VarItem* add_selector(VarItemList* list, const char* label, const char* suffix, uint32_t count,
                      const char* (*text_at)(const void*, uint32_t), const void* choices,
                      VarItemChangeCallback callback, void* context) {
    // count > 0 has to be tested before count - 1, which would otherwise wrap round. The last
    // index must also fit the int32_t value: 3 choices give the range 0..2.
    vexo_check(choices != nullptr && count > 0 && count - 1 <= INT32_MAX);
    VarItem* item = add_item(list, label, VarItemTypeSelector, suffix, 0, static_cast<int32_t>(count - 1), 1,
                             callback, context);
    // Must come before show_value, which looks up the current choice in this array.
    item->editor->choices = copy_choices(count, text_at, choices);
    show_value(item->editor);
    return item;
}

// Gives the setters and the getter their shared null check.
VarItemEditor* editor_of(VarItem* item) {
    vexo_check(item != nullptr);
    return item->editor;
}

} // namespace

extern "C" {

VarItemList* var_item_list_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return reinterpret_cast<VarItemList*>(widget_create_object(&kListClass, &parent->base));
}

void var_item_list_free(VarItemList* list) {
    vexo_check(list != nullptr);
    // Deletes the items along with the list, so any VarItem pointer the caller kept is no longer
    // valid.
    lv_obj_delete(&list->base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    vexo_check(list != nullptr);
    return &list->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSpinbox, suffix, min, max, step, callback, context);
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeTimebox, nullptr, min_mn, max_mn, step_mn, callback, context);
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count, VarItemChangeCallback callback,
                                    void* context) {
    // Captures nothing, so it converts to the plain function pointer add_selector takes.
    auto text_at = [](const void* all, uint32_t i) { return static_cast<const char* const*>(all)[i]; };
    return add_selector(list, label, suffix, count, text_at, choices, callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t count,
                                              VarItemChangeCallback callback, void* context) {
    auto text_at = [](const void* all, uint32_t i) -> const char* {
        return static_cast<const VarItemKeyValue*>(all)[i].key;
    };
    return add_selector(list, label, suffix, count, text_at, choices, callback, context);
}

// With the range 0..1, Up turns the switch on and Down turns it off; neither key toggles it.
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSwitch, nullptr, 0, 1, 1, callback, context);
    show_value(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = editor_of(item);
    // Clamped but not moved onto the grid: 57 in 0..100 with step 10 stays 57, and the next Up
    // brings it to 60.
    const int32_t clamped = value < editor->min ? editor->min : (value > editor->max ? editor->max : value);
    if (clamped != editor->value) {
        editor->value = clamped;
        show_value(editor);
    }
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value) {
    VarItemEditor* editor = editor_of(item);
    // The item's value is used as an index into choices, so a negative min is refused. The array
    // needs at least max + 1 entries.
    vexo_check(choices != nullptr && editor->min >= 0);
    // Starting from max makes the last choice the result when no entry matches.
    int32_t index = editor->max;
    for (int32_t i = editor->min; i <= editor->max; ++i) {
        if (choices[i].value == value) {
            index = i;
            break;
        }
    }
    var_item_set_value(item, index);
}

int32_t var_item_get_value(VarItem* item) {
    return editor_of(item)->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = editor_of(item);
    // Any bit other than the two known flags stops the system.
    vexo_check((flags & ~static_cast<uint32_t>(VarItemFlagMinIsInf | VarItemFlagMaxIsInf)) == 0);
    editor->flags = flags;
    // Always redrawn, because a flag can change the text while the value stays the same.
    show_value(editor);
}

void var_item_set_visible(VarItem* item, bool visible) {
    vexo_check(item != nullptr);
    lv_obj_update_flag(&item->base, LV_OBJ_FLAG_HIDDEN, !visible);
}

} // extern "C"
