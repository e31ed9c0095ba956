/*
 * Builds a widget from three nested toolkit objects: the card fills its parent, a container in it
 * shrinks to its content, and the container holds an image and a label. Creating the class
 * instance runs the constructor, which makes the inner objects and stores the two that the setters
 * change later. The setters only forward to those objects, so the card keeps no text or path of
 * its own.
 */
#include "title_card.h"

#include <image_private.h>

#include <core/check.h>

// The base has to stay first, because the same address is used as toolkit object, Widget and
// TitleCard.
struct TitleCard {
    Widget base;
    lv_obj_t* icon_image;
    lv_obj_t* title_label;
};

namespace {

// Classes of the inner objects only so that the themes can style them by name.
const lv_obj_class_t title_card_container_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-container",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A width, height or instance size of 0 makes the toolkit take the value from the base class, so
// this behaves as an ordinary label sized to its text.
const lv_obj_class_t title_card_label_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-label",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

void title_card_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    TitleCard* card = reinterpret_cast<TitleCard*>(obj);
    lv_obj_t* container = widget_create_object(&title_card_container_class, obj);
    // Centring the container rather than its children keeps icon and title together as one group,
    // and the alignment holds when a new title changes the width.
    lv_obj_center(container);
    card->icon_image = lv_image_create(container);
    card->title_label = widget_create_object(&title_card_label_class, container);
    // A new toolkit label may start with placeholder text, which would show until the first title
    // is set.
    lv_label_set_text(card->title_label, "");
}

// Hands the pointer back so that the check and the member access fit in one expression.
TitleCard* checked(TitleCard* card) {
    vexo_check(card != nullptr);
    return card;
}

} // namespace

extern "C" const lv_obj_class_t title_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

TitleCard* title_card_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return reinterpret_cast<TitleCard*>(widget_create_object(&title_card_lvgl_class, &parent->base));
}

void title_card_free(TitleCard* title_card) {
    // Deletes the container, image and label too, as they are children of the card; pointers from
    // title_card_get_base are dead afterwards.
    lv_obj_delete(&checked(title_card)->base.base);
}

Widget* title_card_get_base(TitleCard* title_card) {
    return &checked(title_card)->base;
}

void title_card_set_icon(TitleCard* title_card, const char* path) {
    checked(title_card);
    vexo_check(path != nullptr);
    image_show_file(title_card->icon_image, path, false);
}

void title_card_set_title(TitleCard* title_card, const char* title) {
    checked(title_card);
    vexo_check(title != nullptr);
    lv_label_set_text(title_card->title_label, title);
}

} // extern "C"
