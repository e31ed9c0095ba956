#pragma once

/*
 * The clock ("Clock"): local date and time on the front display. A start screen (small clock and
 * a Start/Setup menu), the full clock, and a setup list of three switches kept in the clock's
 * settings file. Automatic firmware installs are paused while it runs. Back on its first screen
 * hands control to the applications menu.
 *
 * The entry runs in the thread the loader gives it. The settings functions run in any thread
 * whose application id is "clock" (the file lies in its data folder) and wait for storage.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool show_date;
    bool show_seconds;
    bool blink_colons;
} ClockSettingsV1;

typedef ClockSettingsV1 ClockSettings;

/** Loads "/data/settings.json"; a missing or damaged file gives the defaults (and is rewritten).
 * False only when the repaired file could not be written back. */
bool clock_settings_load(ClockSettingsV1* settings);
/** False when the file could not be written. */
bool clock_settings_save(const ClockSettingsV1* settings);

typedef struct {
    /** Open the full clock at once, without the start screen. */
    bool do_skip_menu;
} ClockArguments;

/** Words separated by spaces: "-s" or "--skip-menu" skip the start screen; any other word is
 * logged as unknown and ignored. NULL is no argument. */
void clock_parse_arguments(const char* args, ClockArguments* arguments);

/** The loader's entry: `args` (const char*) as clock_parse_arguments reads it. */
int32_t clock_entry(void* args);

#ifdef __cplusplus
}
#endif
