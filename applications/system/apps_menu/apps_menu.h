#pragma once

/*
 * The applications menu ("AppsMenu"): what the applications position of the mode switch shows. A
 * title card first, then the list of applications. It remembers the application last opened from
 * the list and reopens it directly, full screen ("-s"), the next time the switch comes here; an
 * application that hands control back to the menu (start argument: its id) makes it forget that
 * choice and show the list.
 *
 * The entry runs in the thread the loader gives it. The settings functions run in any thread
 * whose application id is "apps_menu" (the file lies in its data folder) and wait for storage.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of "active_application", its terminator included. */
#define APPS_MENU_ACTIVE_APPLICATION_SIZE 33u

typedef struct {
    /** Application id chosen last from the list; "" for none. */
    char active_application[APPS_MENU_ACTIVE_APPLICATION_SIZE];
} AppsMenuSettingsV1;

typedef AppsMenuSettingsV1 AppsMenuSettings;

typedef enum {
    AppsMenuEntryIdxClock = 0,
    AppsMenuEntryIdxsCount = 1,
} AppsMenuEntryIdx;

/** The application id of each entry of the list. */
extern const char* const apps_menu_entries[AppsMenuEntryIdxsCount];

/** Loads "/data/settings.json"; a missing or damaged file gives the defaults (and is rewritten).
 * An "active_application" that is neither empty nor an entry's id counts as damaged. */
void apps_menu_settings_load(AppsMenuSettings* settings);
/** False when the file could not be written. */
bool apps_menu_settings_save(const AppsMenuSettings* settings);

/** The loader's entry: `args` (const char*) is the id of the application that came back, or NULL. */
int32_t apps_menu_app(void* args);

#ifdef __cplusplus
}
#endif
