// WifiNotConnectedView: both variants are laid out once at creation and never change.

#include "wifi_not_connected_view.h"
#include "settings_view_class.h"
#include "wifi_help_url.h"

#include <image.h>
#include <image_private.h>
#include <label.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "WifiNotConnectedView"

// A const pointer at namespace scope would have internal linkage in C++; the extern declaration in
// the header, included above, keeps it visible to other files.
const char* const settings_wifi_help_url = SETTINGS_WIFI_HELP_URL;

// Adds nothing to the base: the parts are children in the LVGL tree, which owns them, and nothing
// needs to find them after construction.
struct WifiNotConnectedView {
    Widget base;
};

namespace {

constexpr const char* kFrontImage = "/ext/apps_assets/settings/images/wifi_front_7x7.image";
constexpr const char* kBackImage = "/ext/apps_assets/settings/images/wifi_back_12x12.image";
// With 3 pixels of padding on both sides the code takes 66 + 2 * 3 = 72 of the back display's 80
// rows.
constexpr int32_t kQrSize = 66;

// A negative `line_spacing` moves the lines closer together, as both variants need to fit their
// small displays.
Label* white_label(Widget* parent, const char* text, int32_t line_spacing) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_color(label, Color{0xFF, 0xFF, 0xFF, 0xFF});
    label_set_line_spacing(label, line_spacing);
    return label;
}

// LVGL runs the constructors of the base classes first, so the object can already be styled as a
// Widget here. The cast relies on Widget beginning with its lv_obj_t.
void front_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* base = reinterpret_cast<Widget*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    widget_set_padding(base, 0, 0, 0, 0);
    lv_obj_set_style_pad_column(obj, 3, LV_PART_MAIN);

    // Without padding and border the box is no larger than the icon, so the row's gap of 3 pixels
    // is the whole distance to the text.
    Widget* box = widget_alloc(base);
    widget_set_size_content(box);
    widget_set_padding(box, 0, 0, 0, 0);
    lv_obj_set_style_border_width(&box->base, 0, LV_PART_MAIN);
    Image* image = image_alloc(box);
    image_set_source(image, kFrontImage);
    widget_set_align(image_get_base(image), AlignRightMid);

    Label* label = white_label(base, "Connect Wi-Fi via\nPC or KUVO App", -2);
    widget_set_align(label_get_base(label), AlignLeftMid);
}

// Puts a column with icon and prompt on the left and the QR code on the right; SPACE_BETWEEN gives
// the spare width to the gap between them.
void back_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* base = reinterpret_cast<Widget*>(obj);
    widget_set_background_color(base, Color{0x00, 0x00, 0x00, 0xFF});
    widget_set_scrollbar_mode(base, WidgetScrollBarModeOff);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    widget_set_padding(base, 2, 4, 4, 4);

    Widget* column = widget_alloc(base);
    widget_set_width(column, LV_PCT(50));
    widget_set_height(column, LV_PCT(100));
    widget_set_scrollbar_mode(column, WidgetScrollBarModeOff);
    lv_obj_set_flex_flow(&column->base, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(&column->base, 4, LV_PART_MAIN);

    // A plain toolkit image: the recolour has to reach the picture itself, which the Image
    // module keeps inside its own container.
    lv_obj_t* image = lv_image_create(&column->base);
    image_show_file(image, kBackImage, false);
    lv_obj_set_style_pad_all(image, 2, LV_PART_MAIN);
    // At full opacity the recolour replaces the picture's own colours with white and keeps its
    // transparency, so the shape stands out on the black background.
    lv_obj_set_style_image_recolor(image, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_image_recolor_opa(image, LV_OPA_COVER, LV_PART_MAIN);

    Label* label = white_label(column, "Connect to\nWi-Fi via PC\nor KUVO App", -1);
    // Wrapping needs a width set from outside; a label sized by its content would grow with the
    // text instead.
    widget_set_width(label_get_base(label), LV_PCT(100));
    label_set_long_content_mode(label, LabelLongContentModeWrap, 0);

    lv_obj_t* qr = lv_qrcode_create(obj);
    lv_qrcode_set_size(qr, kQrSize);
    lv_qrcode_set_dark_color(qr, lv_color_black());
    lv_qrcode_set_light_color(qr, lv_color_white());
    // The white padding forms the quiet margin a reader needs around the code; without it the dark
    // modules at the edge would merge with the black background.
    lv_obj_set_style_radius(qr, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_all(qr, 3, LV_PART_MAIN);
    lv_obj_set_style_bg_color(qr, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(qr, LV_OPA_COVER, LV_PART_MAIN);
    // Comes after size and colours, since the update draws with them. The length leaves out the
    // terminating zero, which would otherwise become part of the encoded text. On failure the view
    // stays usable and the error is logged.
    if (lv_qrcode_update(qr, settings_wifi_help_url, static_cast<uint32_t>(std::strlen(settings_wifi_help_url))) !=
        LV_RESULT_OK) {
        VEXO_LOG_E(TAG, "help address does not fit a %d px QR code", static_cast<int>(kQrSize));
    }
}

// Both classes share one struct and differ in name and constructor, so a single free and a single
// get_base serve either variant.
const lv_obj_class_t front_class = settings_view_class<WifiNotConnectedView>("widget-wifi-not-connected-view-front", front_constructor);
const lv_obj_class_t back_class = settings_view_class<WifiNotConnectedView>("widget-wifi-not-connected-view-back", back_constructor);

} // namespace

extern "C" {

WifiNotConnectedView* wifi_not_connected_view_front_alloc(Widget* parent) {
    return widget_create<WifiNotConnectedView>(&front_class, parent);
}

WifiNotConnectedView* wifi_not_connected_view_back_alloc(Widget* parent) {
    return widget_create<WifiNotConnectedView>(&back_class, parent);
}

void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    vexo_check(view != nullptr);
    // LVGL deletes the children along with the object, so icon, label and QR code need no calls of
    // their own.
    lv_obj_delete(&view->base.base);
}

Widget* wifi_not_connected_view_get_base(WifiNotConnectedView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

} // extern "C"
