// The application and event ride in the toolkit object's user data: the feed callback gets only
// the widget.

#include "settings_ok_key.h"

#include <core/check.h>

namespace {

// One per widget, owned by it. The application is only borrowed and must outlive the widget.
struct OkKey {
    SettingsApp* app;
    uint32_t event;
};

bool on_input(Widget* widget, const InputEvent* event) {
    if (event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    auto* key = static_cast<OkKey*>(lv_obj_get_user_data(&widget->base));
    settings_app_post_custom_event(key->app, key->event);
    return true;
}

// Tied to the LVGL delete event, so the key is freed both by widget_free and when a parent takes
// the widget with it.
void on_delete(lv_event_t* event) {
    delete static_cast<OkKey*>(lv_event_get_user_data(event));
}

} // namespace

extern "C" Widget* settings_ok_key_alloc(Widget* parent, SettingsApp* app, uint32_t event) {
    vexo_check(parent != nullptr && app != nullptr);
    Widget* widget = widget_alloc(parent);
    widget_set_width(widget, LV_PCT(100));
    widget_set_height(widget, LV_PCT(100));
    auto* key = new OkKey{app, event};
    // Registered twice: on_input finds the key through the object, on_delete through the event.
    lv_obj_set_user_data(&widget->base, key);
    lv_obj_add_event_cb(&widget->base, on_delete, LV_EVENT_DELETE, key);
    widget_set_input_feed_callback(widget, on_input);
    return widget;
}
