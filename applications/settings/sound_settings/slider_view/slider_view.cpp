// SliderView: the bar fills the view; the picture and the texts lie over it where the theme puts
// them.

#include "slider_view.h"

#include <image.h>
#include <input.h>

#include <core/check.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shows a number as a bar, a text and a picture, and lets short Up and Down presses change it. Key
// presses and the setters for value, range and suffix store their change in the view and then call
// show(), which redraws the parts from the stored fields. A key press also tells the callback,
// while a setter does not. The view is an LVGL object with C++ members behind pointers, created
// and deleted by the class's constructor and destructor callbacks. Pictures are child widgets kept
// in the order added, and that order decides which one wins.
struct LevelImage {
    int32_t level;
    // Class "slider-view-image", holding the picture.
    Widget* holder;
};

} // namespace

// The base stays first: input and class callbacks receive a pointer to the widget and cast it to
// SliderView. LVGL allocates the memory and runs no C++ constructors, so the vector and the string
// are held by pointer and made in constructor().
struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* text_container;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    Widget* active_image;
    std::vector<LevelImage>* level_images;
    std::string* suffix;
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* context;
};

namespace {

// Makes a class that differs from its base in name and default size, so that a theme can tell the
// part by its name. A size of 0 makes LVGL take the instance size of the base class.
constexpr lv_obj_class_t derived(const lv_obj_class_t* base, const char* name, int32_t width, int32_t height,
                                 uint32_t size) {
    return {
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

const lv_obj_class_t bar_class = derived(&lv_bar_class, "slider-view-bar", LV_PCT(100), LV_PCT(100), 0);
const lv_obj_class_t text_container_class =
    derived(&lv_obj_class, "slider-view-text-container", LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0);
const lv_obj_class_t arrow_class = derived(&lv_label_class, "slider-view-arrow-label", LV_SIZE_CONTENT,
                                           LV_SIZE_CONTENT, 0);
const lv_obj_class_t image_holder_class =
    derived(&widget_lvgl_class, "slider-view-image", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Widget));

SliderView* checked(SliderView* view) {
    vexo_check(view != nullptr);
    return view;
}

// Brings the parts in line with value, range and suffix. It needs the children, the vector and the
// string to exist, and does not call the callback.
void show(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    char text[32];
    // Text beyond 31 characters is cut off. The longest number, -2147483648, takes 11 and leaves
    // 20 for the suffix.
    std::snprintf(text, sizeof(text), "%ld%s", static_cast<long>(view->value), view->suffix->c_str());
    lv_label_set_text(view->value_label, text);
    const auto disable = [](lv_obj_t* arrow, bool disabled) {
        disabled ? lv_obj_add_state(arrow, LV_STATE_DISABLED) : lv_obj_remove_state(arrow, LV_STATE_DISABLED);
    };
    // With min equal to max both arrows are disabled.
    disable(view->left_arrow_label, view->value <= view->min_value);
    disable(view->right_arrow_label, view->value >= view->max_value);
    Widget* active = nullptr;
    // Takes the first fitting level while hiding every picture, then shows the chosen one, so two
    // are never left visible. With levels 100, 1, 0 and value 50, 100 does not fit and 1 is taken.
    for (const LevelImage& level : *view->level_images) {
        if (active == nullptr && level.level <= view->value) {
            active = level.holder;
        }
        widget_set_visible(level.holder, false);
    }
    if (active != nullptr) {
        widget_set_visible(active, true);
    }
    view->active_image = active;
}

bool slider_input(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    int32_t value = view->value;
    if (event->key == InputKeyUp && value < view->max_value) {
        // A step that would pass the end lands on it. With range 0 to 12 and step 5, 3 goes to 8,
        // and 8 is above 12 - 5 = 7, so it goes to 12; downwards, 2 is below 0 + 5 and goes to 0.
        value = value > view->max_value - view->step ? view->max_value : value + view->step;
    } else if (event->key == InputKeyDown && value > view->min_value) {
        value = value < view->min_value + view->step ? view->min_value : value - view->step;
    } else {
        return false;
    }
    view->value = value;
    show(view);
    // Called last, so a callback that reads the view finds the new value already stored and drawn.
    if (view->callback != nullptr) {
        view->callback(value, view->context);
    }
    return true;
}

// Value, callback and context are not set here: LVGL clears the object's memory, which makes them
// 0 and null. The bar is created before the text container, so the texts are drawn over it, and
// pictures added later lie above both.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<SliderView*>(obj);
    view->level_images = new std::vector<LevelImage>();
    view->suffix = new std::string();
    view->min_value = 0;
    view->max_value = 100;
    view->step = 1;
    view->bar = widget_create_object(&bar_class, obj);
    lv_bar_set_range(view->bar, 0, 100);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    view->text_container = widget_create_object(&text_container_class, obj);
    lv_obj_set_flex_flow(view->text_container, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(view->text_container, lv_color_white(), 0);
    view->left_arrow_label = widget_create_object(&arrow_class, view->text_container);
    lv_label_set_text(view->left_arrow_label, "<");
    // Created between the two arrows because the row lays out its children in the order of
    // creation.
    view->value_label = lv_label_create(view->text_container);
    // The theme greys plain labels; the value is as white as its arrows.
    lv_obj_set_style_text_color(view->value_label, lv_color_white(), 0);
    view->right_arrow_label = widget_create_object(&arrow_class, view->text_container);
    lv_label_set_text(view->right_arrow_label, ">");
    view->base.input_feed_callback = slider_input;
    // Has to come last, since show() uses the children, the vector and the suffix made above.
    show(view);
}

// Deletes just the two C++ members; LVGL deletes the bar, the texts and the pictures as children
// of the view.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<SliderView*>(obj);
    delete view->level_images;
    delete view->suffix;
}

} // namespace

// The instance size must be that of SliderView: with the size of a Widget, the fields after the
// base would lie outside the allocated memory.
const lv_obj_class_t slider_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-slider-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SliderView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

SliderView* slider_view_alloc(Widget* parent) {
    return widget_create<SliderView>(&slider_view_class, parent);
}

void slider_view_free(SliderView* view) {
    lv_obj_delete(&checked(view)->base.base);
}

Widget* slider_view_get_base(SliderView* view) {
    return &checked(view)->base;
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    checked(view);
    vexo_check(max >= min);
    view->min_value = min;
    view->max_value = max;
    lv_bar_set_range(view->bar, min, max);
    // Setting the old value again clamps it into the new range and redraws: 12 becomes 20 when the
    // range changes to 20 to 30.
    slider_view_set_value(view, view->value);
}

// The step need not divide the range, because slider_input() shortens the last step at either end.
// The present value stays as it is.
void slider_view_set_step(SliderView* view, int32_t step) {
    checked(view);
    vexo_check(step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    checked(view);
    view->value = value < view->min_value ? view->min_value : (value > view->max_value ? view->max_value : value);
    show(view);
}

int32_t slider_view_get_value(SliderView* view) {
    return checked(view)->value;
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    checked(view);
    *view->suffix = suffix != nullptr ? suffix : "";
    show(view);
}

void slider_view_set_bar_gradient(SliderView* view, Color start, Color end) {
    checked(view);
    lv_obj_set_style_bg_color(view->bar, lv_color_make(start.r, start.g, start.b), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, lv_color_make(end.r, end.g, end.b), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

// Add the highest level first: a picture with level 0 added first would win for every value from 0
// up and hide the later ones. The holder is a child of the view and goes with it; the list merely
// points to it.
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    checked(view);
    vexo_check(path != nullptr);
    Widget* holder = widget_create<Widget>(&image_holder_class, &view->base);
    image_set_source(image_alloc(holder), path);
    view->level_images->push_back({level, holder});
    // Decides at once whether the new picture is the one to show; without it the picture would
    // stay visible beside another until the next change.
    show(view);
}

// Replaces the earlier callback and is not called with the present value; null turns reporting
// off.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    checked(view);
    view->callback = callback;
    view->context = context;
}

} // extern "C"
