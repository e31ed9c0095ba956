#pragma once

// The menu's record, shared with its tests.

#include "anim_menu.h"

#include <anim_player_private.h>

struct AnimMenu {
    AnimPlayer base;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx;
};
