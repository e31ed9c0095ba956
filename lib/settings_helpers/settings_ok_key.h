#pragma once

/*
 * A transparent widget filling its parent that turns a short Ok or Start into a custom event of
 * a settings application (posted, never waited for). Its children (the scene's views) get every
 * other key, never those two. GUI thread or under the GUI lock; freed with its parent or widget_free.
 */

#include "settings_app.h"

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

Widget* settings_ok_key_alloc(Widget* parent, SettingsApp* app, uint32_t event);

#ifdef __cplusplus
}
#endif
