#pragma once

/*
 * LottieAnimation: a widget showing a Lottie file rendered by the Lottie service. Frames arrive
 * on the service's thread; each is copied in only when the GUI lock can be had within 16 ms, and
 * dropped otherwise, so a busy GUI never queues frames up.
 *
 * Every function runs in the GUI thread or under gui_lock and waits for the Lottie service at most
 * LOTTIE_SERVICE_REQUEST_TIMEOUT_MS per request (a service that does not answer in time fails the
 * call; deleting the widget never waits for it); a NULL handle or argument stops the system.
 */

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieAnimation LottieAnimation;

/** How long a frame waits for the GUI lock before it is dropped. */
#define LOTTIE_ANIMATION_LOCK_TIMEOUT_MS 16u

/** Class "widget-lottie-animation", sized to its content. */
extern const lv_obj_class_t lottie_animation_class;
LottieAnimation* lottie_animation_alloc(Widget* parent);
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);

/** Loads and starts the file; false when it cannot be loaded or started. */
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
/** Applies a slot override (lottie_service_task_override_slot). */
bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json);

#ifdef __cplusplus
}
#endif
