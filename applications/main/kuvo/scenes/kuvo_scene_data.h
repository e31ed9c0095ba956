#pragma once

// What the scenes keep between their handlers, in the scene manager's data blocks.

#include <anim_menu.h>
#include <anim_player.h>
#include <menu.h>

typedef struct {
    AnimPlayer* logo;
    AnimMenu* front_menu;
    Menu* back_menu;
} KuvoSceneStartData;
