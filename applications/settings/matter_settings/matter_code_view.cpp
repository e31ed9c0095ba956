// The wordmark's font is held for the view's life and given back when the view is deleted with
// its parent, so callers never track it.

#include "matter_code_view_private.h"

#include <image_private.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstring>

// Tags the log lines of the wordmark font and QR code failures, neither of which stops the card
// from being shown.
#define TAG "MatterCodeView"

namespace {

constexpr const char* kWordmarkFont = "/ext/apps_assets/shared/fonts/kuvo_regular_9.font";
constexpr int32_t kQrSize = 66;

// Derives a class that differs from its base mainly by its name, which is what a theme looks for.
// It has no callbacks of its own, so LVGL runs those of the base. The size passed in must be that
// of the base's struct, because LVGL allocates this many bytes and the base constructor writes
// into them.
constexpr lv_obj_class_t part_class(const lv_obj_class_t* base, uint32_t size, const char* name) {
    return {
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    };
}

const lv_obj_class_t logo_class = part_class(&lv_image_class, sizeof(lv_image_t), "matter-code-view-logo");
const lv_obj_class_t wordmark_class = part_class(&lv_label_class, sizeof(lv_label_t), "matter-code-view-wordmark");
const lv_obj_class_t man_title_class = part_class(&lv_label_class, sizeof(lv_label_t), "matter-code-view-man-title");
const lv_obj_class_t man_code_class = part_class(&lv_label_class, sizeof(lv_label_t), "matter-code-view-man-code");
const lv_obj_class_t qr_code_class = part_class(&lv_qrcode_class, sizeof(lv_qrcode_t), "matter-code-view-qr-code");

// Places one text of the card. With a class the label can be found by a theme under that name;
// with a null class it is a plain label, as for the state line. The offsets count from the aligned
// corner, so under LV_ALIGN_BOTTOM_LEFT a y of -11 lifts the text 11 pixels from the bottom of the
// padded area.
lv_obj_t* label_part(const lv_obj_class_t* cls, lv_obj_t* parent, const char* text, uint32_t color, lv_align_t align,
                     int32_t x, int32_t y) {
    lv_obj_t* label = cls != nullptr ? widget_create_object(cls, parent) : lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_obj_align(label, align, x, y);
    return label;
}

// Runs when LVGL creates the object, after the constructors of the base classes, so the panel can
// already be styled and given children. The logo, the manual code and the QR code have no content
// yet; the setters supply it.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<MatterCodeView*>(obj);
    lv_obj_set_style_radius(obj, 4, 0);
    lv_obj_set_style_pad_all(obj, 6, 0);
    lv_obj_set_style_bg_color(obj, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    view->logo = widget_create_object(&logo_class, obj);
    lv_obj_align(view->logo, LV_ALIGN_TOP_LEFT, 0, 0);
    view->wordmark = label_part(&wordmark_class, obj, "matter", 0x000000, LV_ALIGN_TOP_LEFT, 29, 3);
    // The record stays open until the destructor, which needs the same registry to unload the
    // font.
    view->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    view->wordmark_font = font_registry_load_font(view->font_registry, kWordmarkFont);
    // Without the font the label keeps the one it inherits, so a missing asset changes the look of
    // the wordmark but the codes can still be read.
    if (view->wordmark_font != nullptr) {
        lv_obj_set_style_text_font(view->wordmark, view->wordmark_font, 0);
    } else {
        VEXO_LOG_W(TAG, "no font %s", kWordmarkFont);
    }
    view->state_line = label_part(nullptr, obj, "Ready to pair", 0x000000, LV_ALIGN_BOTTOM_LEFT, 0, -24);
    view->man_title = label_part(&man_title_class, obj, "Manual code", 0x444444, LV_ALIGN_BOTTOM_LEFT, 0, -11);
    view->man_code = label_part(&man_code_class, obj, "", 0x000000, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    view->qr_code = widget_create_object(&qr_code_class, obj);
    lv_qrcode_set_size(view->qr_code, kQrSize);
    lv_qrcode_set_dark_color(view->qr_code, lv_color_black());
    lv_qrcode_set_light_color(view->qr_code, lv_color_white());
    lv_obj_align(view->qr_code, LV_ALIGN_RIGHT_MID, 0, 0);
}

// Runs whether the view is freed directly or goes with its parent. LVGL deletes the children
// before it calls the parent's destructor, so the wordmark label no longer uses the font when it
// is unloaded. The record is closed last because the unload still goes through the registry.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<MatterCodeView*>(obj);
    if (view->wordmark_font != nullptr) {
        font_registry_unload_font(view->font_registry, view->wordmark_font);
    }
    vexo_record_close(RECORD_FONT_REGISTRY);
}

// The instance size has to cover the whole of MatterCodeView, since LVGL allocates the object from
// it and the constructor stores its pointers past the base widget.
const lv_obj_class_t view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-matter-code-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MatterCodeView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

} // namespace

extern "C" {

MatterCodeView* matter_code_view_alloc(Widget* parent) {
    return widget_create<MatterCodeView>(&view_class, parent);
}

// Deleting the root object takes the parts with it and runs the destructor. The pointer is dead
// afterwards, and also once the parent has been deleted, so a view must go only one of the two
// ways.
void matter_code_view_free(MatterCodeView* view) {
    vexo_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

Widget* matter_code_view_get_base(MatterCodeView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

void matter_code_view_set_logo_path(MatterCodeView* view, const char* path) {
    vexo_check(view != nullptr && path != nullptr);
    image_show_file(view->logo, path, false);
}

void matter_code_view_set_codes(MatterCodeView* view, const char* qr, const char* manual) {
    vexo_check(view != nullptr && qr != nullptr && manual != nullptr);
    lv_label_set_text(view->man_code, manual);
    lv_qrcode_set_size(view->qr_code, kQrSize);
    // The length leaves out the terminating null, so a payload of 22 characters is encoded as 22
    // bytes. A payload that cannot be encoded is only logged; the manual code was set before and
    // can still be typed in.
    if (lv_qrcode_update(view->qr_code, qr, static_cast<uint32_t>(std::strlen(qr))) != LV_RESULT_OK) {
        VEXO_LOG_E(TAG, "pairing code does not fit the QR code");
    }
}

} // extern "C"
