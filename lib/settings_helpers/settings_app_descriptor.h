#pragma once

/*
 * What a settings application tells the settings menu about itself: its titles, icons, an
 * optional value shown beside its entry, and whether it is listed at all. The menu owns one per
 * application, resets it and lets the application's entry fill it (entry called with the
 * descriptor as its argument). A NULL descriptor stops the system.
 */

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VexoString* front_title;
    VexoString* back_title;
    /** Empty when the application shows no value beside its entry. */
    VexoString* menu_extra;
    /** Card path of the 8x8 front icon (".image" or ".anim"). */
    VexoString* front_icon;
    /** Card path of the 11x11 back icon. */
    VexoString* back_icon;
    bool display_in_menu;
} SettingsAppDescriptor;

/** Empty strings, listed in the menu. */
SettingsAppDescriptor* settings_app_descriptor_alloc(void);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);
/** Empties the five strings and lists the application again. */
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);

#ifdef __cplusplus
}
#endif
