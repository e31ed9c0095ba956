#pragma once

/*
 * LinkPinView: the link PIN with a lock, a spinner while no PIN is there, and the time the PIN
 * stays valid. The back variant adds "Enter this code on" with the cloud account page's host.
 * Classes "widget-link-pin-view-front" and "widget-link-pin-view-back", 100 % x 100 %.
 *
 * GUI thread or under the GUI lock; NULL handles stop the system.
 */

#include <countdown.h>
#include <widget.h>

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LinkPinView LinkPinView;

LinkPinView* link_pin_view_front_alloc(Widget* parent);
LinkPinView* link_pin_view_back_alloc(Widget* parent, const char* host);
void link_pin_view_free(LinkPinView* view);
Widget* link_pin_view_get_base(LinkPinView* view);
/** The spinner instead of a PIN; the countdown stops. */
void link_pin_view_clear(LinkPinView* view);
/** Shows `pin` and counts down to `valid_until` (Unix seconds). */
void link_pin_view_set_pin(LinkPinView* view, const char* pin, time_t valid_until);
/** Called (GUI thread, lock held) at every update that finds the PIN expired; NULL: none. */
void link_pin_view_set_expired_callback(LinkPinView* view, CountdownCallback callback, void* context);

#ifdef __cplusplus
}
#endif
