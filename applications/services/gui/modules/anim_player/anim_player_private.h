#pragma once

// The player's record, shared with the modules built on it and with tests.

#include "anim_player.h"

#include <storage.h>

#include <lvgl.h>
#include <lvgl_private.h>

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    /** The decoded frame, RGB888; owned. */
    uint8_t* canvas_buf;
    /** Unlimited repeats; paused while idle. */
    lv_timer_t* timer;
    char* file_path;
    Storage* storage;
    /** NULL also once the file failed to decode a frame. */
    AnimFile* file;
    /** A picture of the current file has been decoded into canvas_buf. */
    bool has_frame;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};
