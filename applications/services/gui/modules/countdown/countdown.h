#pragma once

/*
 * Countdown: the time left until, or passed since, a moment, as "HH:MM:SS" or "MM:SS", read from
 * the real-time clock and redrawn once a second while it runs. In the time-left direction the
 * callback is called at every update that finds the moment reached (once a second until stopped),
 * so an owner that only wants one call stops the countdown from it.
 *
 * Every function runs in the GUI thread or under gui_lock; the callback runs in the GUI thread
 * with the lock held. A NULL handle, a NULL required argument or an enumeration value out of range
 * stops the system.
 */

#include <toolbox/color.h>
#include <widget.h>

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Countdown Countdown;

typedef enum {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
    CountdownDirectionMAX = 2,
} CountdownDirection;

typedef enum {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
    CountdownShowHourMAX = 2,
} CountdownShowHour;

typedef void (*CountdownCallback)(void* context);

/** A content-sized, stopped countdown with an empty text. Opens "font_registry". */
Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);

/** Counts towards (TimeLeft) or from (TimeSince) `timestamp` (seconds since 1970, UTC): shows it
 * at once and then every second. */
void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours);
/** Stops the updates; the text stays. */
void countdown_stop(Countdown* countdown);
/** Called when the time left is 0 (NULL: none). */
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);
void countdown_set_text_color(Countdown* countdown, Color color);
/** As label_set_font. */
void countdown_set_text_font(Countdown* countdown, const char* path);

#ifdef __cplusplus
}
#endif
