/*
 * Implements a text widget as an outer toolkit object that carries the size and an inner toolkit
 * label that draws the text. Creating the outer object runs the constructor, which allocates the
 * string, opens the font registry and adds the inner label; deleting it, directly or with its
 * parent, runs the destructor, which undoes this. Text setters write the owned string and then
 * hand its buffer to the inner label again, while style setters go straight to the inner label.
 * Size and style events on the outer object rerun the size rule, so the inner label switches
 * between filling it and determining its size. The inner label, font swap and colour helpers are
 * shared through the private header.
 */
#include "label.h"

#include "label_private.h"

#include <font_registry.h>

#include <core/check.h>
#include <core/record.h>
#include <core/string.h>

#include <cstdarg>

struct Label {
    // Must stay the first member: label_of casts the toolkit's object pointer straight to a Label.
    Widget base;
    lv_obj_t* label;
    VexoString* text;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
};

namespace {

Label* label_of(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = label_of(obj);
    label->text = vexo_string_alloc();
    label->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    label->loaded_font = nullptr;
    label->label = label_inner_create(obj);
    // The inner label keeps this pointer and makes no copy, so the string has to live as long as
    // the inner label can draw.
    lv_label_set_text_static(label->label, vexo_string_get_cstr(label->text));
    label_inner_fit(obj, label->label);
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = label_of(obj);
    // Null when label_set_font was never called; there is then no reference to give back. The
    // unload comes before the record is closed because it still uses the registry.
    if (label->loaded_font != nullptr) {
        font_registry_unload_font(label->font_registry, label->loaded_font);
        label->loaded_font = nullptr;
    }
    // The toolkit deletes the children first: the inner label no longer shows the text.
    label->label = nullptr;
    vexo_string_free(label->text);
    label->text = nullptr;
    vexo_record_close(RECORD_FONT_REGISTRY);
}

// Declared ahead because the class table names this handler, while its body needs the address of
// that table.
void label_event(const lv_obj_class_t* class_p, lv_event_t* e);

Label* checked(Label* label) {
    vexo_check(label != nullptr);
    return label;
}

// Has to follow each change of label->text: this call gives the toolkit the string's current
// buffer and makes it measure the text again.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, vexo_string_get_cstr(label->text));
}

} // namespace

extern "C" const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // Runs the base classes' handling first. Any other result than OK means the object may be
    // gone, so it must not be touched afterwards.
    if (lv_obj_event_base(&label_lvgl_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_SIZE_CHANGED || code == LV_EVENT_STYLE_CHANGED) {
        lv_obj_t* obj = lv_event_get_current_target_obj(e);
        // Events can arrive while no inner label is set, before the constructor creates it or
        // after the destructor clears it.
        if (label_of(obj)->label != nullptr) label_inner_fit(obj, label_of(obj)->label);
    }
}

// Whether the parent's flex layout sets this side: a growing child along the flow.
bool sized_by_layout(const lv_obj_t* obj, bool width) {
    const lv_obj_t* parent = lv_obj_get_parent(obj);
    if (parent == nullptr || !lv_obj_is_layout_positioned(obj)) return false;
    if (lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_FLEX) return false;
    if (lv_obj_get_style_flex_grow(obj, LV_PART_MAIN) == 0) return false;
    // The column bit is also set in the wrapped and reversed column flows. In a row flow a growing
    // child gets its width from the layout, in a column flow its height; the other side stays with
    // its own style.
    const bool column = (lv_obj_get_style_flex_flow(parent, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0;
    return width ? !column : column;
}

} // namespace

// Its own class, so that the themes leave it alone (the toolkit's label would take the plain
// object's grey text): it shows the colour and font its module has.
const lv_obj_class_t label_inner_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = nullptr,
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* label_inner_create(lv_obj_t* parent) {
    lv_obj_t* inner = widget_create_object(&label_inner_lvgl_class, parent);
    return inner;
}

// An outer side sized by content takes its size from the inner label, so there the inner side must
// be content-sized too. For example, an outer width of 60 with content height gives an inner width
// of 100 % and a content height: the text wraps at 60 pixels and the outer object grows downwards.
void label_inner_fit(lv_obj_t* outer, lv_obj_t* inner) {
    const bool fixed_width = lv_obj_get_style_width(outer, LV_PART_MAIN) != LV_SIZE_CONTENT || sized_by_layout(outer, true);
    const bool fixed_height =
        lv_obj_get_style_height(outer, LV_PART_MAIN) != LV_SIZE_CONTENT || sized_by_layout(outer, false);
    const int32_t width = fixed_width ? lv_pct(100) : LV_SIZE_CONTENT;
    const int32_t height = fixed_height ? lv_pct(100) : LV_SIZE_CONTENT;
    // Setting a size the inner label already has would still mark the layout dirty each time.
    if (lv_obj_get_style_width(inner, LV_PART_MAIN) != width) lv_obj_set_width(inner, width);
    // The comparisons also let label_event call this on each size change: if the new inner size
    // resizes the outer object, the repeated call finds nothing to set.
    if (lv_obj_get_style_height(inner, LV_PART_MAIN) != height) lv_obj_set_height(inner, height);
}

const lv_font_t* label_font_swap(FontRegistry* registry, const lv_font_t* previous, const char* path, lv_obj_t* inner) {
    vexo_check(path != nullptr);
    // Loading before giving the old one back keeps a font set twice in the cache instead of
    // letting an eviction read it from the card again.
    const lv_font_t* font = font_registry_load_font(registry, path);
    lv_obj_set_style_text_font(inner, font, LV_PART_MAIN);
    // Given back only once the inner label's style points to the new font. With the same path
    // twice, the load takes a second reference and this drops one, so one remains.
    if (previous != nullptr) font_registry_unload_font(registry, previous);
    return font;
}

// Drops the alpha, which the toolkit's colour type cannot hold; label_set_text_color applies it as
// a separate opacity.
lv_color_t label_color(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

extern "C" {

Label* label_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&label_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return label_of(obj);
}

void label_free(Label* label) {
    // The toolkit deletes the inner label, runs label_destructor and releases the Label's memory.
    // Deleting the parent does the same, after which the handle must not be passed here.
    lv_obj_delete(&checked(label)->base.base);
}

Widget* label_get_base(Label* label) {
    return &checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    checked(label);
    vexo_check(text != nullptr);
    vexo_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    checked(label);
    vexo_check(fmt != nullptr);
    va_list args;
    va_start(args, fmt);
    vexo_string_vprintf(label->text, fmt, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    checked(label);
    lv_obj_set_style_text_color(label->label, label_color(color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    lv_label_set_recolor(checked(label)->label, enabled);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    lv_obj_set_style_text_line_space(checked(label)->label, spacing, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    checked(label);
    // The unsigned cast turns a negative value into a large one, so a single comparison rejects
    // both ends of the range.
    vexo_check(static_cast<uint32_t>(align) < TextAlignMax);
    lv_obj_set_style_text_align(label->label, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration_ms) {
    checked(label);
    vexo_check(static_cast<uint32_t>(mode) < LabelLongContentModeCount);
    // Set before the mode, because setting the mode refreshes the label and starts its scroll
    // animation with the duration found in the style.
    lv_obj_set_style_anim_duration(label->label, duration_ms, LV_PART_MAIN);
    lv_label_set_long_mode(label->label, static_cast<lv_label_long_mode_t>(mode));
}

uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_ppm) {
    checked(label);
    vexo_check(rate_ppm != 0);
    lv_obj_update_layout(&label->base.base);
    const lv_font_t* font = lv_obj_get_style_text_font(label->label, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(&label->base.base, LV_PART_MAIN);
    /* The text's widest line, as LVGL 9.4's public measuring gives it (its one-line width is
     * private there); the label's texts that scroll are one line. */
    lv_point_t size;
    // The maximum width keeps the measuring from wrapping the text, even if the Label itself is
    // narrow.
    lv_text_get_size(&size, vexo_string_get_cstr(label->text), font, letter_space, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    const int32_t text_width = size.x;
    const int32_t space_width = lv_font_get_glyph_width(font, ' ', ' ');
    const uint64_t pixels = static_cast<uint64_t>(text_width + 3 * space_width);
    // 60000 is the milliseconds in a minute. Text of 91 pixels and spaces of 3 make 100 pixels,
    // which at 600 pixels a minute take 100 * 60000 / 600 = 10000 ms. The product is computed in
    // 64 bits since it would pass 32 bits from 71583 pixels on; the division rounds down.
    return static_cast<uint32_t>(pixels * 60000u / rate_ppm);
}

void label_set_font(Label* label, const char* path) {
    checked(label);
    label->loaded_font = label_font_swap(label->font_registry, label->loaded_font, path, label->label);
}

} // extern "C"
