/*
 * Builds a white card as a column of three children: a header row, the live mirror of the front
 * display and a footer row. The constructor does the building, so it runs inside
 * mirror_card_alloc, and the setters afterwards only change label texts or row opacity. The card
 * holds the font registry's record and two fonts for as long as its object lives; the destructor
 * gives them back, whether the card goes through mirror_card_free or together with its parent.
 */
#include "mirror_card_private.h"

#include <core/check.h>
#include <core/record.h>

namespace {

// The fonts are loaded through the registry by plain card path, while the images below go straight
// to LVGL, which needs the drive letter "C:" in front to pick its file system driver.
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr const char* kIndicatorLeft = "C:/ext/apps_assets/shared/images/active_indicator_left_28x7.image";
constexpr const char* kIndicatorRight = "C:/ext/apps_assets/shared/images/active_indicator_right_28x7.image";

void card_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void card_destructor(const lv_obj_class_t*, lv_obj_t* obj);

// instance_size makes LVGL reserve room for the whole MirrorCard, not just a widget; the casts
// between lv_obj_t and MirrorCard depend on that and on base being the first member.
const lv_obj_class_t kCardClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = card_constructor,
    .destructor_cb = card_destructor,
    .name = "widget-mirror-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(MirrorCard),
};

// A content-sized row for layout only: nothing of the theme's on it.
lv_obj_t* row(lv_obj_t* parent, int32_t column_gap) {
    lv_obj_t* obj = lv_obj_create(parent);
    // Has to come before the other settings: it removes local styles too, so a gap set earlier
    // would be lost.
    lv_obj_remove_style_all(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(obj, column_gap, LV_PART_MAIN);
    return obj;
}

// Sets the text at once because a new LVGL label starts with a default text of its own, which
// would show until a setter is called.
lv_obj_t* black_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_black(), LV_PART_MAIN);
    lv_label_set_text(label, "");
    return label;
}

lv_obj_t* image(lv_obj_t* parent, const char* source) {
    lv_obj_t* obj = lv_image_create(parent);
    lv_image_set_src(obj, source);
    return obj;
}

// The fonts are loaded first because the labels below take their pointers. The order in which
// children are created is their order in the column, so header, mirror and footer must be made in
// this sequence.
void card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    card->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    card->font_kuvo_regular_5 = font_registry_load_font(card->font_registry, kFont5);
    card->font_kuvo_regular_7 = font_registry_load_font(card->font_registry, kFont7);

    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    // The column is packed from the top and its children are centred across the card's width.
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 8, LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 4, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);

    lv_obj_t* header = row(obj, 4);
    lv_obj_set_style_pad_top(header, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(header, 1, LV_PART_MAIN);
    card->header_left_image = image(header, kIndicatorLeft);
    card->header_label = black_label(header, card->font_kuvo_regular_5);
    lv_obj_set_style_pad_left(card->header_label, 1, LV_PART_MAIN);
    card->header_right_image = image(header, kIndicatorRight);

    // Passing the card as parent makes the mirror the column's second child. It is deleted with
    // the card like any child, so the destructor does not free it.
    card->display_mirror = display_mirror_alloc(&card->base);
    lv_obj_t* mirror = &display_mirror_get_base(card->display_mirror)->base;
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // One pixel of padding over a black background leaves a thin black frame around the picture.
    lv_obj_set_style_pad_all(mirror, 1, LV_PART_MAIN);
    lv_obj_set_style_radius(mirror, 3, LV_PART_MAIN);
    // Without clipping, the square corners of the picture would be drawn over the rounded ones.
    lv_obj_set_style_clip_corner(mirror, true, LV_PART_MAIN);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, LV_PART_MAIN);

    lv_obj_t* footer = row(obj, 2);
    // The two footer fonts differ in height; aligning to the end of the cross axis lines the texts
    // up at the bottom instead of the top.
    lv_obj_set_flex_align(footer, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    // A translation moves the row up by two pixels after the layout is done, so no other child
    // shifts.
    lv_obj_set_style_translate_y(footer, -2, LV_PART_MAIN);
    card->footer_primary_label = black_label(footer, card->font_kuvo_regular_7);
    card->footer_secondary_label = black_label(footer, card->font_kuvo_regular_5);
}

// LVGL deletes an object's children before it runs the destructor, so no label uses the fonts any
// more. The record is closed last because unloading still needs the registry.
void card_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    font_registry_unload_font(card->font_registry, card->font_kuvo_regular_5);
    font_registry_unload_font(card->font_registry, card->font_kuvo_regular_7);
    vexo_record_close(RECORD_FONT_REGISTRY);
}

// Returns its argument so that a public function can check the handle and use it in one
// expression.
MirrorCard* checked(MirrorCard* card) {
    vexo_check(card != nullptr);
    return card;
}

// The check matters because LVGL takes a null text as a request to refresh the old one, which
// would hide the caller's mistake.
void set_text(lv_obj_t* label, const char* text) {
    vexo_check(text != nullptr);
    lv_label_set_text(label, text);
}

// Uses opacity instead of the hidden flag, since a flex layout skips hidden children and would
// move the mirror. Set on a row, the opacity also applies to the images and labels inside it.
void set_shown(lv_obj_t* part, bool show) {
    lv_obj_set_style_opa(part, show ? LV_OPA_COVER : LV_OPA_TRANSP, LV_PART_MAIN);
}

} // namespace

extern "C" {

MirrorCard* mirror_card_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&kCardClass, reinterpret_cast<lv_obj_t*>(parent));
    return reinterpret_cast<MirrorCard*>(obj);
}

// Deleting the object triggers the destructor, so the pointer is dead afterwards.
void mirror_card_free(MirrorCard* card) {
    lv_obj_delete(&checked(card)->base.base);
}

Widget* mirror_card_get_base(MirrorCard* card) {
    return &checked(card)->base;
}

void mirror_card_set_header_text(MirrorCard* card, const char* text) {
    set_text(checked(card)->header_label, text);
}

void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text) {
    set_text(checked(card)->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text) {
    set_text(checked(card)->footer_secondary_label, text);
}

// The rows are not stored in the record; they are found as the parent of a label. Wrapping the
// header label in another container would make this fade only part of the header.
void mirror_card_set_show_header(MirrorCard* card, bool show) {
    set_shown(lv_obj_get_parent(checked(card)->header_label), show);
}

void mirror_card_set_show_footer(MirrorCard* card, bool show) {
    set_shown(lv_obj_get_parent(checked(card)->footer_primary_label), show);
}

} // extern "C"
