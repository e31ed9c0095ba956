// LottieAnimation: frames rendered by the Lottie service, copied into a canvas when the GUI lock
// can be had in time.

#include "lottie_animation_private.h"

#include <core/check.h>

#include <core/record.h>

#include <cstdlib>
#include <cstring>

namespace {

// The canvas's pixels changed in place: the toolkit's decoded copy goes and the canvas redraws.
void canvas_changed(lv_obj_t* canvas) {
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
    if (buf != nullptr) {
        lv_image_cache_drop(buf);
    }
    lv_obj_invalidate(canvas);
}

// The service renders premultiplied pixels; the toolkit, as LVGL 9.4 does, blends a canvas's
// ARGB8888 pixels as straight alpha (the premultiplied flag notwithstanding), so the frame goes in
// divided by its alpha: translucent edges would otherwise be darkened twice.
void copy_straight(uint32_t* to, const uint32_t* from, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) {
        const uint32_t p = from[i];
        const uint32_t a = p >> 24;
        if (a == 0xFF || a == 0) {
            to[i] = a ? p : 0;
            continue;
        }
        const auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
        to[i] = a << 24 | un(p >> 16 & 0xFF) << 16 | un(p >> 8 & 0xFF) << 8 | un(p & 0xFF);
    }
}

LottieAnimation* as_lottie(lv_obj_t* obj) {
    return reinterpret_cast<LottieAnimation*>(obj);
}

// On the Lottie thread. Waiting longer would let frames pile up behind a busy GUI; a dropped
// frame is replaced by the next one anyway.
void on_frame(const void* canvas_buf, void* context) {
    auto* animation = static_cast<LottieAnimation*>(context);
    if (lv_lock_timeout(LOTTIE_ANIMATION_LOCK_TIMEOUT_MS) != LV_RESULT_OK) {
        return;
    }
    if (animation->canvas_buf != nullptr) {
        copy_straight(animation->canvas_buf, static_cast<const uint32_t*>(canvas_buf),
                      animation->canvas_buf_size / sizeof(uint32_t));
        canvas_changed(animation->canvas);
    }
    lv_unlock();
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    LottieAnimation* animation = as_lottie(obj);
    animation->service = static_cast<LottieService*>(vexo_record_open(RECORD_LOTTIE));
    animation->canvas = lv_canvas_create(obj);
    animation->lottie_task = lottie_service_task_alloc(animation->service, on_frame, animation);
}

void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    LottieAnimation* animation = as_lottie(obj);
    // No frame reaches the widget once the task is let go, so the buffer can go after it. The
    // service releases the task itself, after a frame it may be rendering for long.
    if (animation->lottie_task != nullptr) {
        lottie_service_task_free(animation->lottie_task);
    }
    animation->lottie_task = nullptr;
    free(animation->canvas_buf);
    animation->canvas_buf = nullptr;
    vexo_record_close(RECORD_LOTTIE);
}

} // namespace

const lv_obj_class_t lottie_animation_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-lottie-animation",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(LottieAnimation),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    return widget_create<LottieAnimation>(&lottie_animation_class, parent);
}

void lottie_animation_free(LottieAnimation* animation) {
    vexo_check(animation != nullptr);
    lv_obj_delete(&animation->base.base);
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    vexo_check(animation != nullptr);
    return &animation->base;
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    vexo_check(animation != nullptr && path != nullptr);
    // A service too busy to answer at construction gets another chance here.
    if (animation->lottie_task == nullptr) {
        animation->lottie_task = lottie_service_task_alloc(animation->service, on_frame, animation);
        if (animation->lottie_task == nullptr) {
            return false;
        }
    }
    LottieServiceTaskInfo info{};
    if (!lottie_service_task_set_source(animation->lottie_task, path) ||
        !lottie_service_task_get_info(animation->lottie_task, &info)) {
        return false;
    }
    free(animation->canvas_buf);
    animation->canvas_buf = static_cast<uint32_t*>(malloc(info.canvas_buf_size));
    animation->canvas_buf_size = info.canvas_buf_size;
    lv_canvas_set_buffer(animation->canvas, animation->canvas_buf, info.canvas_width, info.canvas_height,
                         LV_COLOR_FORMAT_ARGB8888);
    return lottie_service_task_start(animation->lottie_task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json) {
    vexo_check(animation != nullptr && slot_json != nullptr);
    return animation->lottie_task != nullptr && lottie_service_task_override_slot(animation->lottie_task, slot_json);
}
