/*
 * Defines the pause overlay's instance and asset paths for its implementation and test.
 */
#pragma once

#include "pause_overlay.h"

#include <anim_player.h>
#include <flex_box.h>
#include <image.h>
#include <snap_image.h>

#include <lvgl.h>

struct PauseOverlay {
    /* Must stay first, because the constructor casts LVGL's object pointer to this struct. */
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    FlexBox* layout;
    Image* pause_img;
};

#define PAUSE_OVERLAY_IMAGE "/ext/apps_assets/kuvo/images/pause_5x5.image"
#define PAUSE_OVERLAY_ANIMATION "/ext/apps_assets/kuvo/animations/transition_pause_72x16.anim"
