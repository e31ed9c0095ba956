#pragma once

// The desktop's state, shared with its tests.

#include "desktop.h"

#include <anim_player.h>
#include <gui.h>
#include <loader.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <atomic>

struct DesktopStartRequest {
    VexoString* name;
    VexoString* args;
    bool is_default;
};

struct DesktopOverlay {
    Gui* gui;
    Widget* fade_out_widget;
    AnimPlayer* mask_anim;
    bool show_requested;
};

struct Desktop {
    VexoEventLoop* event_loop;
    VexoSemaphore* exit_semaphore;
    VexoMessageQueue* input_queue;
    VexoMessageQueue* start_queue;
    VexoEventLoopTimer* switch_timer;
    VexoEventLoopTimer* start_timer;
    VexoString* error_message;
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
    /** The loader took our stop: the coming stop event is ours, not an application ending. */
    bool stop_requested;
    /** The switch's first report has not yet led to a default request being handled. */
    bool first_report_pending;
    /** The running application was started by a caller's request. */
    bool caller_app_running;
};

