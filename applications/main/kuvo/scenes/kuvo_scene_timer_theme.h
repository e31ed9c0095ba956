#pragma once

// What the application's theme makes of the Timer scene's work-phase indicator.

#include <kuvo_timer.h>
#include <timer_indicator.h>

#include <stdbool.h>

struct KuvoApp;

typedef struct {
    // Set only for a theme other than the built-in one; its paths point into `path`.
    TimerIndicatorPreset preset;
    bool is_custom;
    // The theme's file, kept here because the application's theme may be replaced while the
    // indicator still shows it.
    char path[256];
} KuvoSceneTimerTheme;

/** The application's theme as a work-phase preset: an image as the foreground, an animation as
 * the background, every other part empty. The built-in theme leaves the built-in presets. */
void kuvo_scene_timer_apply_theme(struct KuvoApp* app, KuvoSceneTimerTheme* theme);

/** The indicator's preset for a phase: the theme's during work, else the built-in one of the state
 * and mode (rest phases always keep the built-in rest picture). */
const TimerIndicatorPreset* kuvo_scene_timer_indicator_preset(const KuvoSceneTimerTheme* theme, KuvoTimerState state,
                                                              KuvoTimerMode mode);
