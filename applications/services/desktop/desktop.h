#pragma once

/*
 * The desktop: follows the mode switch and switches the running application.
 *
 * This is the desktop's first slice: it publishes the record "desktop" and cannot start
 * applications yet. A request is taken (so callers do not retry for ever) and logged as not
 * started, as the desktop itself logs a start that fails. The switch, the start queue, the fade,
 * the overlay and pinning come with the desktop itself.
 *
 * Thread: "DesktopSrv" owns the desktop. The functions below may be called from any thread (not
 * from an interrupt) and never wait for the switch; a NULL handle or name stops the system.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/** The service's entry ("DesktopSrv"); never returns. */
int32_t desktop_srv(void* context);

/** Asks for the application `name` with `args` (may be NULL) in place of the running one. False
 * when the request could not be queued. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

#ifdef __cplusplus
}
#endif
