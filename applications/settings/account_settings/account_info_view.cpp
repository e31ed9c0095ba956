// Two variants, one record: only the e-mail label changes after building.

#include "account_info_view.h"
#include "settings_view_class.h"

#include <image.h>
#include <label.h>

#include <core/check.h>

namespace {

// Builds the view of a connected account, in one variant for each display: an icon, "Connected",
// the e-mail address and a ">" at the right edge. The two alloc functions differ in layout and
// colours but fill the same record, so the other functions serve both. The address starts empty
// and appears with account_info_view_set_email. The parts are children of the view and go when it
// is freed.
constexpr const char* kFrontIcon = "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image";
constexpr const char* kBackIcon = "/ext/apps_assets/account_settings/images/account_back_11x11.image";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/kuvo_regular_9.font";
constexpr uint32_t kGreen = 0x22c55e;
constexpr uint32_t kScrollMs = 3000;

} // namespace

// The base must stay the first member, because LVGL treats the start of an instance as its base
// object. The e-mail label is the only part kept, since nothing else is reached again after
// building.
struct AccountInfoView {
    Widget base;
    Label* email_label;
};

namespace {

const lv_obj_class_t front_class = settings_view_class<AccountInfoView>("widget-account-info-view-front");
const lv_obj_class_t back_class = settings_view_class<AccountInfoView>("widget-account-info-view-back");

// x and y are offsets from the aligned point, so AlignRightMid with 0, 0 sits at the middle of the
// right edge. The parent owns the label, and callers may drop the result.
Label* text_at(Widget* parent, const char* font, const char* text, uint32_t color, Align align, int32_t x, int32_t y) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    label_set_text_color(label, color_hex_to_rgb(color));
    widget_set_align(label_get_base(label), align);
    widget_set_pos(label_get_base(label), x, y);
    return label;
}

void icon_at(Widget* parent, const char* path, Align align, int32_t x, int32_t y) {
    Image* icon = image_alloc(parent);
    image_set_source(icon, path);
    widget_set_align(image_get_base(icon), align);
    widget_set_pos(image_get_base(icon), x, y);
}

} // namespace

extern "C" {

AccountInfoView* account_info_view_front_alloc(Widget* parent) {
    auto* view = widget_create<AccountInfoView>(&front_class, parent);
    lv_obj_remove_flag(&view->base.base, LV_OBJ_FLAG_SCROLLABLE);
    icon_at(&view->base, kFrontIcon, AlignLeftMid, 0, 0);
    text_at(&view->base, kFont5, "Connected", kGreen, AlignTopLeft, 10, 1);
    view->email_label = text_at(&view->base, kFont5, "", 0xffffff, AlignTopLeft, 10, 8);
    // A label as wide as its text would never overflow and so never scroll. This one spans x 10 to
    // 64, leaving 8 pixels for the ">" in a view 72 wide.
    widget_set_width(label_get_base(view->email_label), 54);
    label_set_long_content_mode(view->email_label, LabelLongContentModeScrollCircular, kScrollMs);
    text_at(&view->base, kFont5, ">", 0xffffff, AlignRightMid, 0, 0);
    return view;
}

AccountInfoView* account_info_view_back_alloc(Widget* parent) {
    auto* view = widget_create<AccountInfoView>(&back_class, parent);
    lv_obj_remove_flag(&view->base.base, LV_OBJ_FLAG_SCROLLABLE);
    // The card fills what this padding leaves: 152 by 72 in a view of 160 by 80 that has no border
    // of its own.
    lv_obj_set_style_pad_all(&view->base.base, 4, 0);
    Widget* card = widget_alloc(&view->base);
    widget_set_width(card, LV_PCT(100));
    widget_set_height(card, LV_PCT(100));
    widget_set_background_color(card, color_hex_to_rgb(0xffffff));
    lv_obj_t* obj = &card->base;
    lv_obj_set_style_radius(obj, 5, 0);
    lv_obj_set_style_border_width(obj, 1, 0);
    lv_obj_set_style_border_color(obj, lv_color_white(), 0);
    lv_obj_set_style_pad_all(obj, 5, 0);
    lv_obj_set_style_pad_column(obj, 6, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    icon_at(card, kBackIcon, AlignLeftMid, 0, 0);
    text_at(card, kFont9, "Connected", 0x000000, AlignTopLeft, 17, 2);
    view->email_label = text_at(card, kFont7, "", 0x000000, AlignTopLeft, 17, 20);
    // Ends at x 127 inside the card, so a long address scrolls there instead of running under the
    // ">".
    widget_set_width(label_get_base(view->email_label), 110);
    label_set_long_content_mode(view->email_label, LabelLongContentModeScrollCircular, kScrollMs);
    text_at(card, kFont9, ">", 0x000000, AlignRightMid, 0, 0);
    return view;
}

// Deleting the root object also deletes its children, the e-mail label among them, so neither the
// view nor its base may be used afterwards.
void account_info_view_free(AccountInfoView* view) {
    vexo_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

// The view keeps ownership: the result is for placing it and is valid until
// account_info_view_free.
Widget* account_info_view_get_base(AccountInfoView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

// Works for either variant. An empty string clears the address, while null stops at the check.
void account_info_view_set_email(AccountInfoView* view, const char* email) {
    vexo_check(view != nullptr && email != nullptr);
    label_set_text(view->email_label, email);
}

} // extern "C"
