// The row is laid out again whenever a text changes, because only then is it known whether the
// value fits beside its title.

#include "named_label_view.h"

#include <label.h>

#include <core/check.h>

namespace {

// Lays out a title and a value as two labels in one flex row of a custom LVGL widget class.
// Creating the widget runs the class constructor, which builds both labels, so the setters can
// count on them. Each text setter changes its label and then calls fit(), which measures the title
// and caps the value's width to what is left.
constexpr const char* kFont = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr uint32_t kScrollMs = 3000;

} // namespace

// The base has to stay first: LVGL hands the constructor a plain object pointer, which is cast
// straight to this struct.
struct NamedLabelView {
    Widget base;
    Label* title;
    Label* text;
};

namespace {

// The title is created first, so it is the row's child 0 and stands left of the value. Both start
// at content width; the value's scrolling mode matters once fit() gives it less than that.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<NamedLabelView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    view->title = label_alloc(&view->base);
    label_set_font(view->title, kFont);
    label_set_long_content_mode(view->title, LabelLongContentModeWrap, 0);
    widget_set_width_content(label_get_base(view->title));
    view->text = label_alloc(&view->base);
    label_set_font(view->text, kFont);
    label_set_long_content_mode(view->text, LabelLongContentModeScrollCircular, kScrollMs);
    widget_set_width_content(label_get_base(view->text));
}

const lv_obj_class_t named_label_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-named-label-view-back",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(NamedLabelView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// With a content width of 100 and a title of 45, room is 55: a value of 80 is cut to 55 and
// scrolls, one of 30 keeps 30.
void fit(NamedLabelView* view) {
    Widget* text = label_get_base(view->text);
    // Undoes an earlier cap, or a short value after a long one would be measured at the old fixed
    // width. The layout update must follow, since LVGL computes sizes lazily.
    widget_set_width_content(text);
    lv_obj_update_layout(&view->base.base);
    const int32_t room = lv_obj_get_content_width(&view->base.base) - widget_get_width(label_get_base(view->title));
    if (widget_get_width(text) > room) {
        // A title wider than the row makes room negative, so the value gets width 0.
        widget_set_width(text, room > 0 ? room : 0);
    }
}

} // namespace

extern "C" {

NamedLabelView* named_label_view_alloc(Widget* parent) {
    return widget_create<NamedLabelView>(&named_label_view_class, parent);
}

// Deleting the row also deletes its child label objects.
void named_label_view_free(NamedLabelView* view) {
    vexo_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

Widget* named_label_view_get_base(NamedLabelView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

void named_label_view_set_title(NamedLabelView* view, const char* title) {
    vexo_check(view != nullptr && title != nullptr);
    label_set_text(view->title, title);
    fit(view);
}

void named_label_view_set_text(NamedLabelView* view, const char* text) {
    vexo_check(view != nullptr && text != nullptr);
    label_set_text(view->text, text);
    fit(view);
}

// Colour and opacity leave the text widths alone, so no new fit() is needed.
void named_label_view_set_color(NamedLabelView* view, Color color) {
    vexo_check(view != nullptr);
    label_set_text_color(view->title, color);
    label_set_text_color(view->text, color);
    lv_obj_set_style_text_opa(&label_get_base(view->title)->base, color.a, 0);
    lv_obj_set_style_text_opa(&label_get_base(view->text)->base, color.a, 0);
}

} // extern "C"
