/*
 * The front display's theme: dim grey text on black on the LED matrix, white for what is focused;
 * lists snap their focused row to the middle of the 16 rows.
 */

#include "lv_theme_private.h"

#include <font_registry.h>
#include <kuvo_builtin_fonts.h>

#include <core/record.h>

#include <cstdlib>

namespace {

using namespace lv_theme_table;

// Builds a compact LVGL theme for a very low display, where single pixels of margin decide what
// fits. The allocator fills the fonts, init_styles turns them and the fixed colours into styles,
// and apply_cb attaches those styles to objects as LVGL creates them, with kRules saying which
// style goes to which class or name. Focus is shown by text colour and by revealing hidden parts,
// not by a filled row. The styles live inside the allocated theme and are referenced by the
// objects, so it must not be freed while any of them exist.
struct FrontTheme {
    // Must remain first, since apply_cb turns the base pointer back into a FrontTheme by a plain
    // cast.
    lv_theme_t base;
    const lv_font_t* font_slider_arrow;
    // There are two ways to hide an object here: transparent clears background, text and image
    // opacity one by one, while transparent_all clears the opacity of the whole object. Each needs
    // a counterpart for the focused state that sets the same property again.
    lv_style_t screen, normal, focused, disabled, transparent, transparent_all, scrollbar, menu_item,
        menu_icon, menu_icon_animated, menu_sublabel, menu_arrow, submenu, submenu_item, submenu_cursor,
        dialog, dialog_text, var_item, var_item_editor, margin_right, title_card, slider_view_image,
        slider_view_text_container, slider_view_arrow, progress_bar, progress_bar_fill, status_view_icon,
        status_view_header, status_view_additional_text;
};

using U = Use<FrontTheme>;
constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
// LVGL ranks edited above focused. A var-item-cursor in both states therefore takes the grey of
// normal, while the editor, with focused on this selector, turns white: the highlight moves from
// the cursor to the value.
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;
constexpr U kScrollbar{&FrontTheme::scrollbar, LV_PART_SCROLLBAR};

// The trailing true is set on the three list containers, widget-menu, widget-submenu and
// widget-var-item-list; a new list that should behave like them needs it too. widget-menu has no
// styles of its own and is listed only for that flag. submenu-item leaves out normal, so its
// unfocused colour and font are inherited from widget-submenu. Hidden parts pair a transparent
// style on kMain with one on kFocused that restores the opacity: focused does so for text,
// menu_icon for images and menu_icon_animated for whole objects.
const Rule<FrontTheme> kRules[] = {
    {&lv_obj_class, nullptr, {U{&FrontTheme::normal, kMain}, kScrollbar}},
    {&lv_bar_class, nullptr, {U{&FrontTheme::normal, kMain}, U{&FrontTheme::focused, LV_PART_INDICATOR}}},
    {nullptr, "widget", {U{&FrontTheme::normal, kMain}}},
    {nullptr, "widget-label", {U{&FrontTheme::focused, kMain}}},
    {nullptr, "widget-menu", {}, true},
    {nullptr, "menu-item",
     {U{&FrontTheme::normal, kMain}, U{&FrontTheme::menu_item, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "menu-icon",
     {U{&FrontTheme::menu_icon, kFocused}, U{&FrontTheme::transparent, kMain}, U{&FrontTheme::margin_right, kMain},
      U{&FrontTheme::margin_right, kFocused}}},
    {nullptr, "menu-icon-animated",
     {U{&FrontTheme::menu_icon_animated, kFocused}, U{&FrontTheme::transparent_all, kMain},
      U{&FrontTheme::margin_right, kMain}, U{&FrontTheme::margin_right, kFocused}}},
    {nullptr, "menu-sublabel",
     {U{&FrontTheme::menu_sublabel, kMain}, U{&FrontTheme::transparent, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "menu-arrow",
     {U{&FrontTheme::menu_arrow, kMain}, U{&FrontTheme::transparent, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "widget-submenu",
     {U{&FrontTheme::normal, kMain}, U{&FrontTheme::submenu, kMain}, kScrollbar}, true},
    {nullptr, "submenu-item", {U{&FrontTheme::submenu_item, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "submenu-cursor",
     {U{&FrontTheme::transparent, kMain}, U{&FrontTheme::focused, kFocused}, U{&FrontTheme::submenu_cursor, kMain}}},
    {nullptr, "widget-var-item-list", {U{&FrontTheme::normal, kMain}, kScrollbar}, true},
    {nullptr, "var-item",
     {U{&FrontTheme::var_item, kMain}, U{&FrontTheme::normal, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "var-item-editor",
     {U{&FrontTheme::normal, kMain}, U{&FrontTheme::focused, kEdited}, U{&FrontTheme::var_item_editor, kMain}}},
    {nullptr, "var-item-cursor",
     {U{&FrontTheme::transparent, kMain}, U{&FrontTheme::normal, kEdited}, U{&FrontTheme::focused, kFocused},
      U{&FrontTheme::submenu_cursor, kMain}}},
    {nullptr, "var-item-arrow", {U{&FrontTheme::normal, kDisabled}}},
    {nullptr, "widget-dialog", {U{&FrontTheme::normal, kMain}, U{&FrontTheme::dialog, kMain}}},
    {nullptr, "dialog-text", {U{&FrontTheme::focused, kMain}, U{&FrontTheme::dialog_text, kMain}}},
    {nullptr, "dialog-text-sub", {U{&FrontTheme::normal, kMain}, U{&FrontTheme::dialog_text, kMain}}},
    {nullptr, "dialog-option", {U{&FrontTheme::normal, kMain}, U{&FrontTheme::focused, kFocused}}},
    {nullptr, "dialog-cursor",
     {U{&FrontTheme::transparent, kMain}, U{&FrontTheme::focused, kFocused}, U{&FrontTheme::submenu_cursor, kMain}}},
    {nullptr, "widget-progress-bar", {U{&FrontTheme::progress_bar, kMain}}},
    {nullptr, "widget-progress-bar-fill", {U{&FrontTheme::progress_bar_fill, kMain}}},
    {nullptr, "widget-anim-title-card", {U{&FrontTheme::title_card, kMain}}},
    {nullptr, "slider-view-image", {U{&FrontTheme::slider_view_image, kMain}}},
    {nullptr, "slider-view-text-container", {U{&FrontTheme::slider_view_text_container, kMain}}},
    {nullptr, "slider-view-arrow-label",
     {U{&FrontTheme::disabled, kDisabled}, U{&FrontTheme::slider_view_arrow, kMain}}},
    {nullptr, "widget-status-view", {U{&FrontTheme::normal, kMain}}},
    {nullptr, "status-view-icon", {U{&FrontTheme::status_view_icon, kMain}}},
    {nullptr, "status-view-header", {U{&FrontTheme::status_view_header, kMain}}},
    {nullptr, "status-view-additional-text", {U{&FrontTheme::status_view_additional_text, kMain}}},
    {nullptr, "widget-countdown", {U{&FrontTheme::focused, kMain}, kScrollbar}},
    {nullptr, "theme-picker-arrow", {U{&FrontTheme::submenu_cursor, kMain}}},
    {nullptr, "wifi-info-arrow", {U{&FrontTheme::submenu_cursor, kMain}}},
};

void apply_cb(lv_theme_t* th, lv_obj_t* obj) {
    auto* theme = reinterpret_cast<FrontTheme*>(th);
    // Screens get only the black background and the scrollbar style. Text settings are not put on
    // them, so labels rely on normal from their own row or from a parent below the screen.
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &theme->screen, kMain);
        lv_obj_add_style(obj, &theme->scrollbar, LV_PART_SCROLLBAR);
        return;
    }
    apply(theme, std::span<const Rule<FrontTheme>>(kRules), obj);
}

// Call it once the fonts are in place, because the font pointers are copied into the styles. The
// negative margins and line spaces below trim the blank rows around the glyphs, so they depend on
// the chosen fonts.
void init_styles(FrontTheme* t) {
    const lv_color_t grey = lv_color_hex(0x666666);

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, grey);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->disabled);
    // About half opacity (127 of 255). The element keeps its colour and is merely dimmed, and
    // images fade along with text.
    lv_style_set_text_opa(&t->disabled, 127);
    lv_style_set_image_opa(&t->disabled, 127);

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->transparent_all);
    lv_style_set_opa(&t->transparent_all, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    // Zero width means no bar is drawn, so the colour and opacity above show only if a width is
    // given. The columns stay free for content.
    lv_style_set_width(&t->scrollbar, 0);

    lv_style_init(&t->menu_item);
    lv_style_set_margin_top(&t->menu_item, -1);

    lv_style_init(&t->menu_icon);
    // Undoes the image opacity of transparent once the icon is focused. Both must use the same
    // property, or the icon would stay hidden.
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_icon_animated);
    // The counterpart of transparent_all. It works on the opacity of the whole object, children
    // included, so it does not depend on how the icon is drawn.
    lv_style_set_opa(&t->menu_icon_animated, LV_OPA_COVER);

    lv_style_init(&t->menu_sublabel);
    // Caps the label at 26 px, whatever the length of its text.
    lv_style_set_max_width(&t->menu_sublabel, 26);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, t->base.font_normal);

    lv_style_init(&t->submenu);
    // Together with the -2 px top margin of submenu_item this gives 1 - 2 = -1, so neighbouring
    // rows overlap by one pixel.
    lv_style_set_pad_row(&t->submenu, 1);

    lv_style_init(&t->submenu_item);
    lv_style_set_margin_top(&t->submenu_item, -2);

    lv_style_init(&t->submenu_cursor);
    // Hidden cursors are transparent but keep their width and this padding, so the row's text does
    // not shift when focus arrives.
    lv_style_set_pad_hor(&t->submenu_cursor, 1);
    lv_style_set_text_font(&t->submenu_cursor, t->base.font_normal);

    lv_style_init(&t->dialog);
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_ROW);
    // Pushes the first child to the left edge and the last to the right, so text and options share
    // one line.
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->dialog_text);
    lv_style_set_pad_ver(&t->dialog_text, 0);
    // Leaves 40 % of the dialog's width to the options beside the text.
    lv_style_set_width(&t->dialog_text, lv_pct(60));

    lv_style_init(&t->var_item);
    lv_style_set_margin_top(&t->var_item, -2);
    // Moves the lines of a multi-line text 2 px closer together, as the top margin does for whole
    // rows.
    lv_style_set_text_line_space(&t->var_item, -2);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 1);
    lv_style_set_pad_bottom(&t->var_item_editor, 1);
    lv_style_set_pad_right(&t->var_item_editor, 1);
    lv_style_set_pad_left(&t->var_item_editor, 2);

    lv_style_init(&t->margin_right);
    // Kept apart from the icon styles so that still and animated icons share one gap to the text.
    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_init(&t->title_card);
    lv_style_set_pad_column(&t->title_card, 2);
    lv_style_set_text_font(&t->title_card, t->base.font_large);

    lv_style_init(&t->slider_view_image);
    lv_style_set_align(&t->slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&t->slider_view_image, 1);

    lv_style_init(&t->slider_view_text_container);
    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_align(&t->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    // Measured from the right edge, so a negative value moves inwards. With x = 1 on the image,
    // both sides keep a margin of one pixel.
    lv_style_set_x(&t->slider_view_text_container, -1);
    lv_style_set_text_font(&t->slider_view_text_container, t->base.font_large);

    lv_style_init(&t->slider_view_arrow);
    lv_style_set_text_font(&t->slider_view_arrow, t->font_slider_arrow);

    lv_style_init(&t->progress_bar);
    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_COVER);
    // The track is a solid dark grey, so it does not depend on what lies behind it.
    lv_style_set_bg_color(&t->progress_bar, lv_color_hex(0x333333));

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&t->progress_bar_fill, lv_color_hex(0x16A34A));
    // Without a direction LVGL ignores the gradient colour. The gradient runs across the object's
    // own width, dark green at the left and bright green at the right, so even a short fill ends
    // in the bright colour.
    lv_style_set_bg_grad_dir(&t->progress_bar_fill, LV_GRAD_DIR_HOR);

    lv_style_init(&t->status_view_icon);
    lv_style_set_align(&t->status_view_icon, LV_ALIGN_LEFT_MID);

    lv_style_init(&t->status_view_header);
    lv_style_set_align(&t->status_view_header, LV_ALIGN_LEFT_MID);
    // Keeps the first 10 px for the icon, which sits at the left edge. The additional text uses
    // the same offset, so both texts start in one column.
    lv_style_set_x(&t->status_view_header, 10);
    lv_style_set_text_color(&t->status_view_header, lv_color_white());
    lv_style_set_text_line_space(&t->status_view_header, -2);

    lv_style_init(&t->status_view_additional_text);
    lv_style_set_align(&t->status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&t->status_view_additional_text, 10);
    lv_style_set_text_color(&t->status_view_additional_text, grey);
}

} // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    auto* registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    // Zeroed so that base fields left unset, the parent theme among them, are null when LVGL reads
    // them.
    auto* theme = static_cast<FrontTheme*>(calloc(1, sizeof(FrontTheme)));
    theme->base.disp = display;
    // Small and normal text use a font linked into the program, so they need no load from the
    // registry.
    theme->base.font_small = &lv_font_kuvo_regular_5;
    theme->base.font_normal = &lv_font_kuvo_regular_5;
    theme->base.font_large = font_registry_load_font(registry, kFontRegular7);
    // The same font as font_large, in a separate field so that the arrow can be changed on its
    // own.
    theme->font_slider_arrow = font_registry_load_font(registry, kFontRegular7);
    init_styles(theme);
    theme->base.apply_cb = apply_cb;
    // The address of the first member is also that of the whole allocation, so this pointer stands
    // for the block with all the styles in it.
    return &theme->base;
}
