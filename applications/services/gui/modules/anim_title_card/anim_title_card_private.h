#pragma once

// The title card's record, shared with its tests.

#include "anim_title_card.h"

#include <anim_player.h>

#include <lvgl.h>

struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
};

/** The title card's offsets (pixels down) for the wave's first frames; 0 beyond. */
extern const int32_t anim_title_card_offsets[30];
