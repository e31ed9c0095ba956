/*
 * Shows one line that is either a title or a trail of pushed locations. All three parts, the image
 * and the two labels, exist from construction on, and switching between them only changes hidden
 * flags. The locations are a growing array of borrowed name pointers; push, pop and reset change
 * its count and then call rebuild_breadcrumbs, which derives the label text and the visibility
 * from it. A title set while locations are pushed is kept in its hidden label and appears once the
 * stack is empty.
 */
#include "nav_bar_private.h"

#include <core/check.h>
#include <core/string.h>

#include <cstdlib>

namespace {

constexpr uint32_t kGrey = 0x777777;

void nav_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void nav_bar_destructor(const lv_obj_class_t*, lv_obj_t* obj);

// The width fills the parent and the height follows the content. instance_size must cover the
// whole NavBar, as the object is cast to it.
const lv_obj_class_t kNavBarClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nav_bar_constructor,
    .destructor_cb = nav_bar_destructor,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(NavBar),
};

// The font comes from the theme of the parent's display, so the same bar suits either display.
lv_obj_t* small_grey_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(parent), LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_hex(kGrey), LV_PART_MAIN);
    return label;
}

// The location fields are not set here: LVGL zeroes a new object's memory, so the stack starts as
// a null array with count and capacity 0.
void nav_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<NavBar*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, LV_PART_MAIN);
    bar->header_image = lv_image_create(obj);
    // A hidden child takes no room in a flex row, so without an image the title starts at the left
    // edge with no gap.
    lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    bar->header_label = small_grey_label(obj);
    lv_obj_set_style_text_align(bar->header_label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    lv_label_set_text(bar->header_label, "");
    bar->breadcrumbs_label = small_grey_label(obj);
    // Makes LVGL read "#RRGGBB text#" as a colour command; without it the marks around the last
    // location would be shown as text.
    lv_label_set_recolor(bar->breadcrumbs_label, true);
    lv_obj_add_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
}

// Frees the array only; the names in it belong to the callers. An array never allocated is null,
// which free accepts.
void nav_bar_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    std::free(reinterpret_cast<NavBar*>(obj)->locations);
}

NavBar* checked(NavBar* bar) {
    vexo_check(bar != nullptr);
    return bar;
}

// Must follow each change of location_count. Exactly one of the two labels is visible afterwards.
void rebuild_breadcrumbs(NavBar* bar) {
    const bool any = bar->location_count > 0;
    lv_obj_update_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN, !any);
    lv_obj_update_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN, any);
    if (!any) {
        return;
    }
    VexoString* text = vexo_string_alloc_set_str(">");
    // Handles all but the last location. Written as i + 1 < count so that nothing is subtracted
    // from an unsigned number.
    for (size_t i = 0; i + 1 < bar->location_count; ++i) {
        vexo_string_cat_printf(text, " %s >", bar->locations[i]);
    }
    // With A and B pushed, the text grows from ">" to "> A >" and ends as "> A > #FFFFFF B #".
    vexo_string_cat_printf(text, " #FFFFFF %s #", bar->locations[bar->location_count - 1]);
    // The label copies the text, so the string can be freed right after.
    lv_label_set_text(bar->breadcrumbs_label, vexo_string_get_cstr(text));
    vexo_string_free(text);
}

} // namespace

extern "C" {

NavBar* nav_bar_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&kNavBarClass, reinterpret_cast<lv_obj_t*>(parent));
    return reinterpret_cast<NavBar*>(obj);
}

void nav_bar_free(NavBar* nav_bar) {
    lv_obj_delete(&checked(nav_bar)->base.base);
}

Widget* nav_bar_get_base(NavBar* nav_bar) {
    return &checked(nav_bar)->base;
}

void nav_bar_set_header_image(NavBar* nav_bar, const char* path) {
    lv_obj_t* image = checked(nav_bar)->header_image;
    if (path == nullptr) {
        lv_image_set_src(image, nullptr);
        lv_obj_add_flag(image, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    // The drive letter "C:" tells LVGL which file system driver to use. LVGL keeps its own copy of
    // a file path, so the temporary string may go.
    VexoString* source = vexo_string_alloc_printf("C:%s", path);
    lv_image_set_src(image, vexo_string_get_cstr(source));
    vexo_string_free(source);
    lv_obj_remove_flag(image, LV_OBJ_FLAG_HIDDEN);
}

void nav_bar_set_header_text(NavBar* nav_bar, const char* text) {
    lv_label_set_text(checked(nav_bar)->header_label, text != nullptr ? text : "");
}

void nav_bar_push_location(NavBar* nav_bar, const char* name) {
    checked(nav_bar);
    vexo_check(name != nullptr);
    if (nav_bar->location_count == nav_bar->location_capacity) {
        // The capacity goes 0, 4, 8, 16 and so on; realloc with the null array of a new bar acts
        // as a first allocation.
        nav_bar->location_capacity = nav_bar->location_capacity == 0 ? 4 : nav_bar->location_capacity * 2;
        nav_bar->locations = static_cast<const char**>(
            std::realloc(nav_bar->locations, nav_bar->location_capacity * sizeof(const char*)));
    }
    // Stores the pointer itself, and each later rebuild reads the text again, not just this one.
    nav_bar->locations[nav_bar->location_count++] = name;
    rebuild_breadcrumbs(nav_bar);
}

// Only the count drops; the array keeps its size for the next push. The check comes first because
// an unsigned count would wrap around below zero.
void nav_bar_pop_location(NavBar* nav_bar) {
    checked(nav_bar);
    vexo_check(nav_bar->location_count > 0);
    --nav_bar->location_count;
    rebuild_breadcrumbs(nav_bar);
}

// Keeps the allocated array as well, and does no harm on a stack that is already empty.
void nav_bar_reset_location(NavBar* nav_bar) {
    checked(nav_bar)->location_count = 0;
    rebuild_breadcrumbs(nav_bar);
}

} // extern "C"
