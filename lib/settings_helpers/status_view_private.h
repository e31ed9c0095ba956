/*
 * Exposes the view's fields, so that code including it can inspect both icons and labels.
 */
#pragma once

#include "status_view.h"

#include <anim_player.h>
#include <image.h>

struct StatusView {
    Widget base;
    Image* icon_static;
    AnimPlayer* icon_animated;
    /** Holds both icons; class "status-view-icon". */
    Widget* icon_cont;
    lv_obj_t* header;
    lv_obj_t* additional_text;
};
