#pragma once

// The overlay's record, shared with its tests.

#include "transition_overlay.h"

#include <anim_player.h>
#include <snap_image.h>

#include <lvgl.h>

struct TransitionOverlay {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* color;
    Widget* press_widget;
    TransitionOverlayPreset preset;
};
