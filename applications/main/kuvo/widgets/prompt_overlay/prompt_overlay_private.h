#pragma once

#include "prompt_overlay.h"

#include <anim_player_private.h>

#include <lvgl.h>

struct PromptOverlay {
    AnimPlayer base;
    Widget* target;
    size_t frame_idx;
    PromptOverlayCallback callback;
    void* callback_context;
    bool is_pressed;
    // The timeline's last value (0 ... 3), so each step acts once.
    int32_t time;
};

#define PROMPT_OVERLAY_ANIMATION "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"
