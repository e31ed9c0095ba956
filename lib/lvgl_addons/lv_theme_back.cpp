/*
 * The back display's theme: light grey text on black, white for what is focused, inverted
 * (black on white) rows for the focused entry of a list.
 */

#include "lv_theme_private.h"

#include <font_registry.h>

#include <core/record.h>

#include <cstdlib>

namespace {

using namespace lv_theme_table;

// Builds an LVGL theme as one heap block that holds the base theme, its extra fonts and all of its
// styles. lv_theme_back_alloc loads the fonts first, then init_styles copies their pointers into
// the styles, and the returned base carries apply_cb. LVGL calls apply_cb for a new object: one
// without a parent gets the screen look, any other goes with kRules to the shared apply(), which
// works from widget class or name. Objects keep pointers to the styles rather than copies, so the
// block has to outlive every object styled from it.
struct BackTheme {
    // Has to stay the first member: apply_cb casts the lv_theme_t pointer straight back to
    // BackTheme, and the allocator returns the address of this field.
    lv_theme_t base;
    // Fonts beyond the small, normal and large slots that lv_theme_t offers. They are set before
    // init_styles, which reads them.
    const lv_font_t* font_dialog;
    const lv_font_t* font_title_card;
    const lv_font_t* font_slider_arrow;
    // A style added here also needs its lv_style_init and properties in init_styles, and a row in
    // kRules or a line in apply_cb before an object can get it.
    lv_style_t screen, normal, focused, disabled, inverted, transparent, scrollbar, menu, menu_item,
        menu_icon, menu_arrow, submenu_item, submenu_cursor, var_item, var_item_editor, dialog,
        dialog_text_main, dialog_text_sub, dialog_option, dialog_cursor, title_card_label,
        title_card_container, qr_code_card, slider_view, slider_view_bar, slider_view_image,
        slider_view_text_container, slider_view_arrow, progress_bar, progress_bar_fill,
        status_view_icon, status_view_header, status_view_additional_text;
};

using U = Use<BackTheme>;
// Both parts are zero in LVGL, so this selector matches the main part in any state. Properties set
// through it remain in force until a style for a more specific state sets the same property.
constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;
// Shared by the rows whose widgets may scroll. It pairs the style with the scrollbar part, so the
// white background colours the bar and not the widget.
constexpr U kScrollbar{&BackTheme::scrollbar, LV_PART_SCROLLBAR};

// The first two rows go by widget class, the others by name, with the unused key left null.
// Several rows put two styles on the same selector: dialog-text has normal and focused on kMain,
// and both set the text colour. In LVGL the style added last wins such a tie, so the order inside
// a row matters. Rows that pair transparent on kMain with inverted on kFocused, such as
// menu-sublabel and menu-arrow, stay hidden until focused, because inverted sets both the
// background and text opacity back to full.
const Rule<BackTheme> kRules[] = {
    {&lv_obj_class, nullptr, {U{&BackTheme::normal, kMain}, kScrollbar}},
    {&lv_bar_class, nullptr, {U{&BackTheme::normal, kMain}, U{&BackTheme::focused, LV_PART_INDICATOR}}},
    {nullptr, "widget", {U{&BackTheme::normal, kMain}, kScrollbar}},
    {nullptr, "widget-label", {U{&BackTheme::focused, kMain}, kScrollbar}},
    {nullptr, "widget-menu", {U{&BackTheme::menu, kMain}, kScrollbar}},
    {nullptr, "menu-item",
     {U{&BackTheme::normal, kMain}, U{&BackTheme::inverted, kFocused}, U{&BackTheme::menu_item, kMain}}},
    {nullptr, "menu-icon", {U{&BackTheme::menu_icon, kMain}, U{&BackTheme::inverted, kFocused}}},
    {nullptr, "menu-sublabel", {U{&BackTheme::transparent, kMain}, U{&BackTheme::inverted, kFocused}}},
    {nullptr, "menu-arrow",
     {U{&BackTheme::menu_arrow, kMain}, U{&BackTheme::transparent, kMain}, U{&BackTheme::inverted, kFocused}}},
    {nullptr, "widget-submenu", {U{&BackTheme::menu, kMain}, kScrollbar}},
    {nullptr, "submenu-item",
     {U{&BackTheme::normal, kMain}, U{&BackTheme::inverted, kFocused}, U{&BackTheme::submenu_item, kMain}}},
    {nullptr, "submenu-cursor", {U{&BackTheme::submenu_cursor, kMain}}},
    {nullptr, "widget-var-item-list", {U{&BackTheme::menu, kMain}, kScrollbar}},
    {nullptr, "var-item",
     {U{&BackTheme::normal, kMain}, U{&BackTheme::inverted, kFocused}, U{&BackTheme::var_item, kMain}}},
    {nullptr, "var-item-editor",
     {U{&BackTheme::var_item, kMain}, U{&BackTheme::var_item_editor, kMain}, U{&BackTheme::inverted, kEdited}}},
    {nullptr, "var-item-cursor", {U{&BackTheme::submenu_cursor, kMain}}},
    {nullptr, "var-item-arrow",
     {U{&BackTheme::normal, kDisabled}, U{&BackTheme::menu_arrow, kMain}, U{&BackTheme::menu_arrow, kDisabled}}},
    {nullptr, "widget-dialog", {U{&BackTheme::dialog, kMain}}},
    {nullptr, "dialog-text",
     {U{&BackTheme::normal, kMain}, U{&BackTheme::focused, kMain}, U{&BackTheme::dialog_text_main, kMain}}},
    {nullptr, "dialog-text-sub", {U{&BackTheme::normal, kMain}, U{&BackTheme::dialog_text_sub, kMain}}},
    {nullptr, "dialog-option",
     {U{&BackTheme::normal, kMain}, U{&BackTheme::inverted, kFocused}, U{&BackTheme::submenu_item, kMain},
      U{&BackTheme::dialog_option, kMain}}},
    {nullptr, "dialog-cursor",
     {U{&BackTheme::submenu_cursor, kMain}, U{&BackTheme::inverted, kFocused},
      U{&BackTheme::dialog_cursor, kFocused}}},
    {nullptr, "widget-progress-bar", {U{&BackTheme::progress_bar, kMain}}},
    {nullptr, "widget-progress-bar-fill", {U{&BackTheme::progress_bar_fill, kMain}}},
    {nullptr, "title-card-label", {U{&BackTheme::title_card_label, kMain}}},
    {nullptr, "title-card-container", {U{&BackTheme::title_card_container, kMain}}},
    {nullptr, "qr-code-card", {U{&BackTheme::qr_code_card, kMain}}},
    {nullptr, "widget-slider-view", {U{&BackTheme::slider_view, kMain}}},
    {nullptr, "slider-view-bar", {U{&BackTheme::slider_view_bar, kMain}}},
    {nullptr, "slider-view-image", {U{&BackTheme::slider_view_image, kMain}}},
    {nullptr, "slider-view-text-container", {U{&BackTheme::slider_view_text_container, kMain}}},
    {nullptr, "slider-view-arrow-label",
     {U{&BackTheme::disabled, kDisabled}, U{&BackTheme::slider_view_arrow, kMain}}},
    {nullptr, "widget-status-view", {U{&BackTheme::normal, kMain}}},
    {nullptr, "status-view-icon", {U{&BackTheme::status_view_icon, kMain}}},
    {nullptr, "status-view-header", {U{&BackTheme::status_view_header, kMain}}},
    {nullptr, "status-view-additional-text", {U{&BackTheme::status_view_additional_text, kMain}}},
    {nullptr, "widget-countdown", {U{&BackTheme::focused, kMain}, kScrollbar}},
    {nullptr, "theme-picker-arrow", {U{&BackTheme::submenu_cursor, kMain}}},
    {nullptr, "wifi-info-arrow", {U{&BackTheme::submenu_cursor, kMain}}},
};

void apply_cb(lv_theme_t* th, lv_obj_t* obj) {
    auto* theme = reinterpret_cast<BackTheme*>(th);
    // An LVGL object without a parent is a screen. The early return keeps it away from kRules,
    // where the lv_obj_class row would otherwise be a candidate for it.
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &theme->screen, kMain);
        lv_obj_add_style(obj, &theme->scrollbar, LV_PART_SCROLLBAR);
        return;
    }
    apply(theme, std::span<const Rule<BackTheme>>(kRules), obj);
}

// Requires the font fields to be filled already, as the styles store the pointers they find at
// this moment. Each style needs lv_style_init before its first setter. Only the properties a style
// really changes are set; the others come from the other styles in the same row, from the parent
// for inherited text properties, or from LVGL's defaults.
void init_styles(BackTheme* t) {
    const lv_color_t grey = lv_color_hex(0xAAAAAA);
    const lv_color_t dark = lv_color_hex(0x444444);

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, grey);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    // Sets no font, so it can be laid over normal without changing the typeface. Where it stands
    // alone, as on widget-label, the font is inherited from the parent.
    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->disabled);
    lv_style_set_text_opa(&t->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&t->disabled, dark);

    lv_style_init(&t->inverted);
    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&t->inverted, lv_color_white());
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&t->inverted, lv_color_black());
    // Only the recolour is set here, not its opacity. On menu-icon the full recolour opacity comes
    // from the menu_icon style, which still applies while focused, so the grey icon turns black on
    // the white row.
    lv_style_set_image_recolor(&t->inverted, lv_color_black());

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_width(&t->scrollbar, 3);

    lv_style_init(&t->menu);
    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    // Wider than the left side to make room for the scrollbar: 8 px less the 3 px bar leaves 5 px
    // between bar and rows.
    lv_style_set_pad_right(&t->menu, 8);
    lv_style_set_pad_row(&t->menu, 2);

    lv_style_init(&t->menu_item);
    lv_style_set_pad_hor(&t->menu_item, 3);
    lv_style_set_pad_top(&t->menu_item, 2);
    lv_style_set_pad_bottom(&t->menu_item, 1);
    lv_style_set_radius(&t->menu_item, 4);
    // Takes effect only on an object that has a flex layout; neither the layout nor the flow is
    // set in this style.
    lv_style_set_flex_cross_place(&t->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->menu_icon);
    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, grey);
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, t->base.font_normal);

    // Submenu and settings rows share one geometry. The negative margins of submenu_cursor and
    // var_item_editor are matched to these paddings, so change them together.
    for (lv_style_t* style : {&t->submenu_item, &t->var_item}) {
        lv_style_init(style);
        lv_style_set_pad_hor(style, 3);
        lv_style_set_pad_top(style, 2);
        lv_style_set_pad_bottom(style, 1);
        lv_style_set_pad_column(style, 3);
        lv_style_set_radius(style, 4);
    }

    lv_style_init(&t->submenu_cursor);
    lv_style_set_width(&t->submenu_cursor, 0);
    // Cancels the 3 px column gap of submenu_item and var_item. The cursor then takes no room in
    // the row: 0 px width + 3 px gap - 3 px margin = 0.
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 4);
    // The margins -3, -2 and -1 undo the 3, 2 and 1 px padding of a surrounding var_item row, so
    // the white box shown while editing reaches the row's edges. The editor carries var_item as
    // well, whose own padding moves its content back to where it was.
    lv_style_set_margin_hor(&t->var_item_editor, -3);
    lv_style_set_margin_top(&t->var_item_editor, -2);
    lv_style_set_margin_bottom(&t->var_item_editor, -1);

    lv_style_init(&t->dialog);
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&t->dialog, 2);
    lv_style_set_pad_top(&t->dialog, 2);
    lv_style_set_pad_right(&t->dialog, 2);
    lv_style_set_pad_row(&t->dialog, 2);

    lv_style_init(&t->dialog_text_main);
    // In the column of the dialog, growing by 1 hands this text all the height the other children
    // leave, which pushes what follows it to the bottom.
    lv_style_set_flex_grow(&t->dialog_text_main, 1);
    lv_style_set_text_font(&t->dialog_text_main, t->font_dialog);

    lv_style_init(&t->dialog_text_sub);
    // No growth, so this text keeps its own height and leaves the spare room to dialog_text_main.
    lv_style_set_flex_grow(&t->dialog_text_sub, 0);
    lv_style_set_max_width(&t->dialog_text_sub, lv_pct(60));
    lv_style_set_text_font(&t->dialog_text_sub, t->font_dialog);

    lv_style_init(&t->dialog_option);
    lv_style_set_width(&t->dialog_option, lv_pct(100));

    // Used only for the focused state, where it overrides the zero width and -3 px margin of
    // submenu_cursor. The cursor thus takes up space in the focused option and none in the others.
    lv_style_init(&t->dialog_cursor);
    lv_style_set_width(&t->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&t->dialog_cursor, 0);

    lv_style_init(&t->title_card_label);
    lv_style_set_text_color(&t->title_card_label, lv_color_white());
    lv_style_set_text_font(&t->title_card_label, t->font_title_card);

    lv_style_init(&t->title_card_container);
    lv_style_set_layout(&t->title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&t->title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&t->title_card_container, 6);

    lv_style_init(&t->qr_code_card);
    lv_style_set_radius(&t->qr_code_card, 4);
    // The white padding gives the code a light border. Without it, dark modules at the edge would
    // run into the black screen.
    lv_style_set_pad_all(&t->qr_code_card, 4);
    lv_style_set_bg_opa(&t->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&t->qr_code_card, lv_color_white());

    lv_style_init(&t->slider_view);
    lv_style_set_margin_right(&t->slider_view, 4);
    lv_style_set_pad_row(&t->slider_view, 6);
    lv_style_set_layout(&t->slider_view, LV_LAYOUT_FLEX);
    // The reversed column puts the last child at the top, so the order in which children are
    // created matters for the layout.
    lv_style_set_flex_flow(&t->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&t->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->slider_view_bar);
    lv_style_set_margin_hor(&t->slider_view_bar, 4);
    // Where the bar follows another child of slider_view, this narrows the 6 px row gap to 4 px.
    lv_style_set_margin_top(&t->slider_view_bar, -2);
    lv_style_set_radius(&t->slider_view_bar, 4);
    lv_style_set_height(&t->slider_view_bar, 12);
    lv_style_set_bg_opa(&t->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->slider_view_bar, dark);

    lv_style_init(&t->slider_view_image);
    lv_style_set_image_recolor(&t->slider_view_image, lv_color_white());
    // At full opacity the recolour replaces the image's own colours, so only its shape, taken from
    // the alpha channel, remains.
    lv_style_set_image_recolor_opa(&t->slider_view_image, LV_OPA_COVER);

    lv_style_init(&t->slider_view_text_container);
    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_text_font(&t->slider_view_text_container, t->base.font_normal);

    lv_style_init(&t->slider_view_arrow);
    lv_style_set_text_font(&t->slider_view_arrow, t->font_slider_arrow);

    lv_style_init(&t->progress_bar);
    // 51 of 255 is 20 %. No background colour is set, so LVGL's default white applies, and over
    // black it comes out as 0x333333.
    lv_style_set_bg_opa(&t->progress_bar, 51);
    lv_style_set_radius(&t->progress_bar, 3);

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_white());
    lv_style_set_radius(&t->progress_bar_fill, 3);

    lv_style_init(&t->status_view_icon);
    lv_style_set_align(&t->status_view_icon, LV_ALIGN_CENTER);
    // The three status styles are all centred and kept apart only by these offsets: the icon 15 px
    // above the middle, the header 7 px below and the additional text 22 px below. A larger icon
    // or a header with more lines needs new offsets.
    lv_style_set_y(&t->status_view_icon, -15);

    lv_style_init(&t->status_view_header);
    lv_style_set_align(&t->status_view_header, LV_ALIGN_CENTER);
    lv_style_set_y(&t->status_view_header, 7);
    lv_style_set_text_color(&t->status_view_header, lv_color_white());
    lv_style_set_text_align(&t->status_view_header, LV_TEXT_ALIGN_CENTER);

    lv_style_init(&t->status_view_additional_text);
    lv_style_set_align(&t->status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_y(&t->status_view_additional_text, 22);
    lv_style_set_text_color(&t->status_view_additional_text, grey);
}

} // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    auto* registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    // Zeroed memory matters beyond the styles: fields of the base theme that are not set below,
    // such as the parent theme, must be null, because LVGL follows the parent when it applies a
    // theme.
    auto* theme = static_cast<BackTheme*>(calloc(1, sizeof(BackTheme)));
    theme->base.disp = display;
    theme->base.font_small = font_registry_load_font(registry, kFontRegular5);
    theme->base.font_normal = font_registry_load_font(registry, kFontRegular9);
    theme->base.font_large = font_registry_load_font(registry, kFontBold10);
    theme->font_dialog = font_registry_load_font(registry, kFontRegular7);
    theme->font_title_card = font_registry_load_font(registry, kFontRegular14);
    // The same font as font_normal, held in its own field, so either can be changed without
    // affecting the other.
    theme->font_slider_arrow = font_registry_load_font(registry, kFontRegular9);
    // Has to follow the font loads above; run earlier, it would store null fonts in the styles.
    init_styles(theme);
    theme->base.apply_cb = apply_cb;
    return &theme->base;
}
