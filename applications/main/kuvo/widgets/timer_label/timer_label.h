#pragma once

/*
 * TimerLabel: the time left of a timer phase at the top right of the front display, "LEFT" below
 * it, over an optional darkening gradient. The last seconds take the phase's countdown colours.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <toolbox/color.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerLabel TimerLabel;

typedef struct {
    struct {
        Color base;
        Color blink;
    } countdown_colors;
} TimerLabelPreset;

typedef enum {
    TimerLabelPresetWork = 0,
    TimerLabelPresetRest = 1,
    TimerLabelPresetCount = 2,
} TimerLabelPresetId;

/** Work and rest countdown colours, indexed by TimerLabelPresetId. */
extern const TimerLabelPreset kuvo_timer_label_presets[TimerLabelPresetCount];

/** Class "widget-timer-label"; shown, without background, Work colours. */
TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);

void timer_label_set_time(TimerLabel* label, uint32_t seconds);
/** Takes the countdown colours; a NULL preset stops the system. */
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enable);
void timer_label_show(TimerLabel* label, bool animate);
void timer_label_hide(TimerLabel* label, bool animate);

#ifdef __cplusplus
}
#endif
