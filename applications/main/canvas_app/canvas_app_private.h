#pragma once

// The canvas's records, shared by its thread code and its tests.

#include "canvas_app.h"

#include <anim_player.h>
#include <countdown.h>
#include <display_mirror.h>
#include <image.h>
#include <label.h>
#include <loader.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <atomic>
#include <string>
#include <unordered_map>

typedef struct FontRegistry FontRegistry;

struct CanvasTimeoutContext {
    CanvasApp* canvas;
    std::string id;
};

struct CanvasWidget {
    VexoEventLoopTimer* timeout_timer;
    CanvasTimeoutContext* timeout_context;
    // Seconds still to wait once the running timer fires: a limit longer than one timer can hold
    // is served in several runs.
    uint64_t timeout_rest_s;
    CanvasElementType type;
    GuiDisplayId display;
    union {
        Image* image;
        AnimPlayer* anim_player;
        Label* text;
        Countdown* countdown;
    };
};

// Pixels added to a text element's y so that its glyphs, not its line box, meet the anchor of
// the vertical alignment `align`: the box moves by the rows no glyph of `font` reaches.
int32_t canvas_text_nudge(const lv_font_t* font, AlignBitmask align);

// The longest wait one loop timer holds, in whole seconds (its interval is in 1 ms ticks); tests
// shorten it.
extern uint64_t canvas_timer_max_seconds;

using CanvasWidgetsDict = std::unordered_map<std::string, CanvasWidget>;

typedef enum {
    CanvasAppQueueEventTypeShow = 0,
    CanvasAppQueueEventTypeDelete = 1,
} CanvasAppQueueEventType;

struct CanvasAppQueueEvent {
    CanvasAppQueueEventType type;
    VexoApiLock lock;
    bool* result;
    char* app_id;
    size_t* priority;
    CanvasElementsArray* elements;
};

struct CanvasApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    Gui* gui;
    CanvasWidgetsDict widgets;
    DisplayMirror* display_mirror;
    Loader* loader;
    FontRegistry* font_registry;
    char* app_id;
    size_t priority;
    // Whether the loader took `priority`: an unchanged priority it has taken is not announced again,
    // which would cost every request a round trip to the loader's thread.
    bool priority_announced;
    // The text nudge's blank rows of each canvas font (in the order of canvas_fonts), measured on
    // the font's first use: a font's glyphs never change, and measuring walks about a hundred.
    int32_t font_blank_top[4];
    int32_t font_blank_bottom[4];
    bool font_measured[4];
    // Set once the loop is told to stop; requests still queued are answered false from then on.
    std::atomic<bool> stopping;
};
