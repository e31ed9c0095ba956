#pragma once

#include "timer_indicator.h"

#include <anim_player.h>
#include <image.h>
#include <lottie_animation.h>

#include <lvgl.h>

#define TIMER_INDICATOR_SLOT_SIZE 73

struct TimerIndicator {
    Widget base;
    // The preset's background, or a transition's animation while one plays.
    AnimPlayer* bg_anim;
    LottieAnimation* progress_lottie;
    Image* fg_image;
    char slot_store[TIMER_INDICATOR_SLOT_SIZE];
    // Its paths are owned copies.
    TimerIndicatorPreset current_preset;
};

/** The slot text for an offset, as handed to the Lottie service; a direction out of range stops
 * the system. */
void timer_indicator_format_slot(char* out, TimerIndicatorProgressDirection direction, float offset);
