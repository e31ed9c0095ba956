#pragma once

/*
 * The screen the radio tests share: their settings as a value list on the back display (y 15,
 * height 65), a status label in its place while a test runs (y 20, height 50), the title at
 * (10, 0) on the Top layer and the laboratory picture centred on the front display.
 *
 * It also runs the keys, the same for both tests: a long Start starts a stopped test or stops a
 * running one; a short Back stops a running test, or leaves when none runs. While a test is not
 * stopped the screen consumes every key, so the hidden list gets none.
 *
 * The owner's thread calls everything but radio_test_screen_counters_changed; the key callback
 * runs in the GUI thread.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* text;
    int32_t value;
} RadioTestChoice;

/** One item of the list: a selector of `choices`, or (no choices) a number from `min` to `max`.
 * Each change logs "<log_name> set: <text>" and, with `log_value`, "<log_name> value: <value>";
 * a number logs only "<log_name> set: <value>". */
typedef struct {
    const char* label;
    const char* log_name;
    bool log_value;
    const RadioTestChoice* choices;
    uint32_t choice_count;
    int32_t min;
    int32_t max;
    /** Index of the choice, or the number, shown first. */
    int32_t initial;
} RadioTestSetting;

typedef struct RadioTestScreen RadioTestScreen;

/** What a test does on the keys; each runs in the owner's thread. */
typedef struct {
    /** From a stopped test: true when it now runs. */
    bool (*start)(void* context);
    /** From a running test. */
    void (*stop)(void* context);
    /** While running, after radio_test_screen_counters_changed. */
    void (*show_counters)(void* context);
} RadioTestHooks;

/** The screen with its items in the order given, and the owner thread's loop; `settings` must
 * outlive it. */
RadioTestScreen* radio_test_screen_alloc(const char* title, const char* tag, const RadioTestSetting* settings,
                                         uint32_t count);
void radio_test_screen_free(RadioTestScreen* screen);

/** Runs the keys until the user leaves; a test is stopped by then. */
void radio_test_screen_run(RadioTestScreen* screen, const RadioTestHooks* hooks, void* context);
/** Any thread: the counters changed, show them. */
void radio_test_screen_counters_changed(RadioTestScreen* screen);

/** The item's value (a choice's value, or the number) and a choice's text (NULL for a number). */
int32_t radio_test_screen_get_value(RadioTestScreen* screen, uint32_t item);
const char* radio_test_screen_get_text(RadioTestScreen* screen, uint32_t item);

/** Hides the list and shows `text` in the status label. */
void radio_test_screen_show_status(RadioTestScreen* screen, const char* text);
/** Hides the status label and shows the list. */
void radio_test_screen_show_list(RadioTestScreen* screen);

#ifdef __cplusplus
}
#endif
