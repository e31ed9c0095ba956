#pragma once

// The records of the animation and transition modules, shared by their files and their tests.

#include "anim_player.h"
#include "anim_title_card.h"
#include "lottie_animation.h"
#include "overlap_fader.h"
#include "snap_image.h"
#include "transition_overlay.h"

#include <lottie.h>
#include <storage.h>

#include <core/check.h>

#include <lvgl.h>
#include <lvgl_private.h>

#include <stddef.h>
#include <stdint.h>

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    /** The decoded frame, RGB888; owned. */
    uint8_t* canvas_buf;
    /** Unlimited repeats; paused while idle. */
    lv_timer_t* timer;
    char* file_path;
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};

struct AnimMenu {
    AnimPlayer base;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx;
};

struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
};

/** The title card's offsets (pixels down) for the wave's first frames; 0 beyond. */
extern const int32_t anim_title_card_offsets[30];

struct LottieAnimation {
    Widget base;
    lv_obj_t* canvas;
    /** Premultiplied ARGB8888; owned. */
    uint32_t* canvas_buf;
    size_t canvas_buf_size;
    LottieService* service;
    LottieServiceTask* lottie_task;
};

struct SnapImage {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    uint8_t effect_strength[SnapImageEffectMax];
};

/** Blur passes for a strength: one per full 127. */
uint8_t snap_image_blur_passes(uint8_t strength);

struct TransitionOverlay {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* color;
    Widget* press_widget;
    TransitionOverlayPreset preset;
};

struct OverlapFader {
    Widget base;
    lv_obj_t* target;
    lv_obj_t* layout_parent;
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};

namespace gui_anim {

// Creates an object of `cls` under `parent` with the class chain's constructors run.
template <typename T>
T* create(const lv_obj_class_t* cls, Widget* parent) {
    vexo_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<T*>(obj);
}

// A canvas's pixels changed in place: the toolkit's decoded copy goes and the canvas redraws.
inline void canvas_changed(lv_obj_t* canvas) {
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
    if (buf != nullptr) {
        lv_image_cache_drop(buf);
    }
    lv_obj_invalidate(canvas);
}

} // namespace gui_anim
