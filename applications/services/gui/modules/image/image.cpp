/*
 * Shows a picture file in an inner toolkit image that the class constructor creates under the
 * widget. Both public setters go through set_source, which checks the arguments, to
 * image_show_file, which completes the path, loads the file and falls back to the error picture.
 * That last function works on a bare toolkit image, so it can serve without an Image around it.
 */
#include "image.h"

#include "image_private.h"

#include <core/check.h>

#include <cstdio>
#include <cstring>

struct Image {
    Widget base;
    // A child of base, deleted together with it; hence the class needs no destructor.
    lv_obj_t* image;
};

namespace {

void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Image* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
}

Image* checked(Image* image) {
    vexo_check(image != nullptr);
    return image;
}

bool set_source(Image* image, const char* path, bool drop_cached) {
    checked(image);
    vexo_check(path != nullptr);
    return image_show_file(image->image, path, drop_cached);
}

} // namespace

extern "C" const lv_obj_class_t image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

bool image_show_file(lv_obj_t* image, const char* path, bool drop_cached) {
    // Card paths get the storage drive's letter; a path that names a drive is taken as it is.
    char lv_path[256];
    // The second character is read only when the first is not the terminator, so an empty path
    // stays in bounds. "C:/ext/a" is kept, "/ext/a" becomes "C:/ext/a".
    const bool has_drive = path[0] != '\0' && path[1] == ':';
    const int length = std::snprintf(lv_path, sizeof(lv_path), has_drive ? "%s" : "C:%s", path);
    // Clears the old source, so that the test below sees null when loading fails and not the
    // previous picture.
    lv_image_set_src(image, nullptr);
    // snprintf returns the length it needed: a result of 256 or more means the path was cut, and a
    // cut path is not tried.
    if (length > 0 && static_cast<size_t>(length) < sizeof(lv_path)) {
        // Uses the completed path, the same one the picture is loaded under, and has to precede
        // the load.
        if (drop_cached) lv_image_cache_drop(lv_path);
        lv_image_set_src(image, lv_path);
    }
    if (lv_image_get_src(image) != nullptr) return true;
    lv_image_set_src(image, &lv_image_load_error);
    return false;
}

extern "C" {

Image* image_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&image_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return reinterpret_cast<Image*>(obj);
}

void image_free(Image* image) {
    lv_obj_delete(&checked(image)->base.base);
}

Widget* image_get_base(Image* image) {
    return &checked(image)->base;
}

bool image_set_source(Image* image, const char* path) {
    return set_source(image, path, false);
}

bool image_set_source_no_cache(Image* image, const char* path) {
    return set_source(image, path, true);
}

} // extern "C"
