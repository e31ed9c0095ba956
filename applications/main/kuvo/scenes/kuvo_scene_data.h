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

#include "kuvo_scene_timer_theme.h"

#include <kuvo_timer.h>
#include <pause_overlay.h>
#include <timer_indicator.h>
#include <timer_label.h>

#include <core/event_loop.h>
#include <core/pubsub.h>

#include <atomic>

// The service's thread writes what its events carry and the application's thread reads it when
// the matching custom event arrives; a newer event may already be writing meanwhile.
struct KuvoApp;

typedef struct {
    struct KuvoApp* app;
    TimerIndicator* indicator;
    TimerLabel* label;
    PauseOverlay* pause_overlay;
    // The application's thread only: what the indicator and the overlay show now.
    const TimerIndicatorPreset* indicator_preset;
    bool pause_shown;
    VexoEventLoopTimer* label_timer;
    VexoPubSubSubscription* subscription;
    KuvoSceneTimerTheme theme;
    std::atomic<uint32_t> time_elapsed_s;
    std::atomic<uint32_t> time_remaining_s;
    std::atomic<KuvoTimerMode> mode;
    std::atomic<KuvoTimerMode> previous_mode;
    std::atomic<KuvoTimerState> state;
    std::atomic<bool> is_forced;
    std::atomic<bool> is_paused;
} KuvoSceneTimerData;

#include <animate_pos.h>
#include <overview_label.h>
#include <progress_counter.h>
#include <progress_view.h>

typedef struct {
    AnimPlayer* background;
    OverviewLabel* label;
    VexoEventLoopTimer* timer;
} KuvoSceneOverviewData;

typedef struct {
    ProgressCounter* counter;
    ProgressView* view;
    VexoEventLoopTimer* timer;
} KuvoSceneProgressData;

#include <flex_box.h>
#include <label.h>
#include <prompt_overlay.h>
#include <summary_label.h>
#include <summary_view.h>

typedef struct {
    FlexBox* row;
    Label* start_label;
    AnimPlayer* arrow;
    Label* phase_label;
    ProgressView* view;
    PromptOverlay* prompt;
    KuvoTimerState coming;
} KuvoSceneNextData;

typedef struct {
    SummaryView* view;
    AnimPlayer* ending;
} KuvoSceneEndingData;

typedef struct {
    AnimPlayer* confetti;
    SummaryLabel* label;
    PromptOverlay* prompt;
} KuvoSceneFinishData;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
    // The item chosen last, kept while Setup is left for one of its pages.
    uint32_t selected;
} KuvoSceneSetupData;

#include <var_item_list.h>

typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* back_switch;
} KuvoSceneSetupSmartHomeData;

// The SetupTimer page's items, in list order; both lists hold all of them, the mode hides some.
typedef enum {
    KuvoSetupTimerItemMode = 0,
    KuvoSetupTimerItemTime = 1,
    KuvoSetupTimerItemWork = 2,
    KuvoSetupTimerItemRest = 3,
    KuvoSetupTimerItemCycles = 4,
    KuvoSetupTimerItemAutostart = 5,
    KuvoSetupTimerItemWorkOnly = 6,
    KuvoSetupTimerItemDemo = 7,
    KuvoSetupTimerItemCount = 8,
} KuvoSetupTimerItem;

typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* front_items[KuvoSetupTimerItemCount];
    VarItem* back_items[KuvoSetupTimerItemCount];
    // The mode the lists are filtered for: the front list's callback reports every edit of the
    // mode and Back ends an edit with a report too, yet only a change resets the other values.
    int32_t shown_mode;
    bool is_demo_offered;
} KuvoSceneSetupTimerData;

#include <theme_picker.h>
#include <display_mirror.h>

typedef struct {
    struct KuvoApp* app;
    ThemePickerModel* model;
    ThemePicker* picker;
    DisplayMirror* mirror;
    // Written by the picker's callback on the GUI thread before its event is posted.
    std::atomic<uint32_t> picked;
} KuvoSceneSetupThemeData;
