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

#include <kuvo_timer.h>
#include <timer_label.h>

#include <core/event_loop.h>
#include <core/pubsub.h>

#include <atomic>

// The service's thread writes what its events carry and the application's thread reads it when
// the matching custom event arrives; a newer event may already be writing meanwhile.
struct KuvoApp;

typedef struct {
    struct KuvoApp* app;
    TimerLabel* label;
    VexoEventLoopTimer* label_timer;
    VexoPubSubSubscription* subscription;
    std::atomic<uint32_t> time_elapsed_s;
    std::atomic<uint32_t> time_remaining_s;
    std::atomic<KuvoTimerMode> mode;
    std::atomic<KuvoTimerMode> previous_mode;
    std::atomic<KuvoTimerState> state;
    std::atomic<bool> is_forced;
    std::atomic<bool> is_paused;
} KuvoSceneTimerData;
