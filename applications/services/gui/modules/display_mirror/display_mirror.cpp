#include "display_mirror.h"

#include <gui.h>

#include <core/check.h>
#include <core/record.h>

struct DisplayMirror {
    Widget base;
    lv_display_t* display;
    lv_obj_t* mirror_image;
    lv_image_dsc_t mirror_image_dsc;
    uint32_t last_refresh_tick;
};

namespace {

constexpr uint32_t kFrontWidth = 72;
constexpr uint32_t kFrontHeight = 16;
constexpr uint32_t kBytesPerPixel = 3;
// About 30 redraws a second at most, whatever the front display does.
constexpr uint32_t kMinRefreshMs = 33;
// A hair above twice as large, not exactly twice nor stretched: LVGL 9.4 (and so the toolkit)
// samples a scaled picture from half a pixel in, stepping from the drawn area's first pixel, so at
// exactly 2x a redraw of single rows (or of part of the mirror) lands one pixel late: the first
// front row came out one pixel tall, the last three, and a partial redraw shifted columns. At
// 513/256 every back pixel falls on the front pixel it doubles, however the redraw is cut up, and
// the picture still covers 144 x 32.
constexpr uint32_t kScale = 2 * LV_SCALE_NONE + 1;

DisplayMirror* mirror_of(lv_obj_t* obj) {
    return reinterpret_cast<DisplayMirror*>(obj);
}

void front_refreshed(lv_event_t* e) {
    auto* mirror = static_cast<DisplayMirror*>(lv_event_get_user_data(e));
    if (lv_tick_elaps(mirror->last_refresh_tick) < kMinRefreshMs) return;
    lv_obj_invalidate(mirror->mirror_image);
    mirror->last_refresh_tick = lv_tick_get();
}

void display_mirror_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    DisplayMirror* mirror = mirror_of(obj);
    Gui* gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    Widget* front_root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    mirror->display = lv_obj_get_display(&front_root->base);

    lv_image_dsc_t& dsc = mirror->mirror_image_dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.flags = 0;
    dsc.header.w = kFrontWidth;
    dsc.header.h = kFrontHeight;
    dsc.header.stride = kFrontWidth * kBytesPerPixel;
    dsc.data_size = kFrontWidth * kFrontHeight * kBytesPerPixel;
    dsc.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);

    mirror->mirror_image = lv_image_create(obj);
    lv_obj_set_size(mirror->mirror_image, 2 * kFrontWidth, 2 * kFrontHeight);
    lv_obj_center(mirror->mirror_image);
    lv_image_set_inner_align(mirror->mirror_image, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_antialias(mirror->mirror_image, false);
    lv_image_set_src(mirror->mirror_image, &dsc);
    lv_image_set_pivot(mirror->mirror_image, 0, 0);
    lv_image_set_scale(mirror->mirror_image, kScale);

    lv_display_add_event_cb(mirror->display, front_refreshed, LV_EVENT_REFR_READY, mirror);
    mirror->last_refresh_tick = lv_tick_get() - kMinRefreshMs;
}

void display_mirror_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    DisplayMirror* mirror = mirror_of(obj);
    lv_display_remove_event_cb_with_user_data(mirror->display, front_refreshed, mirror);
    vexo_record_close(RECORD_GUI);
}

DisplayMirror* checked(DisplayMirror* mirror) {
    vexo_check(mirror != nullptr);
    return mirror;
}

} // namespace

extern "C" const lv_obj_class_t display_mirror_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = display_mirror_constructor,
    .destructor_cb = display_mirror_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-display-mirror",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(DisplayMirror),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

DisplayMirror* display_mirror_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&display_mirror_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return mirror_of(obj);
}

void display_mirror_free(DisplayMirror* display_mirror) {
    lv_obj_delete(&checked(display_mirror)->base.base);
}

Widget* display_mirror_get_base(DisplayMirror* display_mirror) {
    return &checked(display_mirror)->base;
}

} // extern "C"
