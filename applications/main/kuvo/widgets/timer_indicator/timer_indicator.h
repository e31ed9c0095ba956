#pragma once

/*
 * TimerIndicator: the timer scene's picture of a running phase, built from up to three stacked
 * parts named by a preset: a background animation, a progress Lottie whose moving part follows the
 * phase's progress, and a foreground image. Changing the preset may play a transition while the
 * widget's width changes.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;

typedef enum {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

/** Card paths; NULL leaves that part out. */
typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* lottie_path;
        TimerIndicatorProgressDirection direction;
        uint8_t start_offset_px;
        uint8_t end_offset_px;
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
    int32_t start_width_px;
    int32_t end_width_px;
} TimerIndicatorTransition;

typedef enum {
    TimerIndicatorPresetWork = 0,
    TimerIndicatorPresetRest = 1,
    TimerIndicatorPresetInfinite = 2,
    TimerIndicatorPresetCount = 3,
} TimerIndicatorPresetId;

/** Work (Simple or Interval), Rest, Work (Infinite); indexed by TimerIndicatorPresetId. */
extern const TimerIndicatorPreset kuvo_timer_indicator_presets[TimerIndicatorPresetCount];
/** The change from the full-width Infinite picture to the work indicator. */
extern const TimerIndicatorTransition kuvo_timer_indicator_transitions[1];

/** Class "widget-timer-indicator": 16 high, as wide as its parts; empty until a preset is set. */
TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);

/** Shows `preset` (its paths are copied), at once or, with a transition, after it. A NULL preset
 * stops the system. */
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition);
/** Moves the progress part to `progress` (0 ... 1; NaN counts as 0, others are clamped). Without
 * a progress part nothing happens. */
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);

#ifdef __cplusplus
}
#endif
