/*
 * Holds the picker's state: picture and animation parts, the borrowed model, the shown index and
 * callback.
 */
#pragma once

#include "theme_picker.h"

#include <anim_player.h>
#include <image.h>

struct ThemePicker {
    Widget base;
    Image* image;
    AnimPlayer* anim_player;
    ThemePickerModel* model;
    uint32_t current_idx;
    ThemePickerCallback callback;
    void* callback_context;
    lv_grad_dsc_t edge_gradients[2];
};
