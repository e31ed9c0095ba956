/*
 * Creates, clears and destroys the description of a settings menu entry. Alloc makes all the
 * strings at once and they last until free, so whoever fills the descriptor sets their contents
 * and must not replace or free the pointers.
 */
#include "settings_app_descriptor.h"

#include <core/check.h>

extern "C" {

SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    auto* descriptor = new SettingsAppDescriptor{};
    descriptor->front_title = vexo_string_alloc();
    descriptor->back_title = vexo_string_alloc();
    descriptor->menu_extra = vexo_string_alloc();
    descriptor->front_icon = vexo_string_alloc();
    descriptor->back_icon = vexo_string_alloc();
    // Value initialisation leaves the flag false, which would hide the entry. Reset sets the same
    // value, so a reset descriptor matches a new one.
    descriptor->display_in_menu = true;
    return descriptor;
}

void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    vexo_check(descriptor != nullptr);
    vexo_string_free(descriptor->front_title);
    vexo_string_free(descriptor->back_title);
    vexo_string_free(descriptor->menu_extra);
    vexo_string_free(descriptor->front_icon);
    vexo_string_free(descriptor->back_icon);
    delete descriptor;
}

void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    vexo_check(descriptor != nullptr);
    vexo_string_reset(descriptor->front_title);
    vexo_string_reset(descriptor->back_title);
    vexo_string_reset(descriptor->menu_extra);
    vexo_string_reset(descriptor->front_icon);
    vexo_string_reset(descriptor->back_icon);
    descriptor->display_in_menu = true;
}

} // extern "C"
