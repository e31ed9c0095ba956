#pragma once

/*
 * The desktop: decides which application runs. It starts "Power On" at boot, follows the mode
 * switch (the default application of each position, 100 ms after the switch settles) and takes
 * requests to replace the running application. Every change runs one sequence: the front display
 * fades to black, the running application is warned (signal 1) and stopped, the new one starts
 * and a wipe opens the display again. A failed start is shown by the "message" application.
 *
 * Thread: "DesktopSrv" owns the desktop. The functions below may be called from any thread (not
 * from an interrupt) and never wait for the switch; a NULL handle or name stops the system.
 */

#include <input.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

typedef struct {
    /** Application name or id for the loader. */
    const char* name;
    /** NULL: none. */
    const char* args;
} DesktopDefaultApp;

/** The application of each switch position. */
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

typedef enum {
    /** Moved to a lower position number. */
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
    DesktopSwitchDirectionsCount = 2,
} DesktopSwitchDirection;

typedef enum {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
    DesktopOverlayTransitionTypesCount = 3,
} DesktopOverlayTransitionType;

/** The service's entry ("DesktopSrv"); never returns. */
int32_t desktop_srv(void* context);

/** Asks for the application `name` with `args` (may be NULL) in place of the running one. False
 * when the start queue is full and the request is dropped. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/** While pinned the switch is ignored and the running application stays. */
void desktop_pin_current_app(Desktop* desktop, bool pin);

#ifdef __cplusplus
}
#endif
