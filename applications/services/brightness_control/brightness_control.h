#pragma once

/*
 * Brightness control ("BrightnessControl", record "brightness_control"): the brightness of every
 * light-emitting part of the device. It keeps the user's choice, automatic (following the light
 * sensor) or a manual value from 0 to 100, turns it into an internal level from 0 to 10 and sets,
 * through one table per output, the front display's brightness, the back display's contrast and
 * the status lights' brightness. Other components may hold single outputs on a level of their
 * own for a while (overrides). The mode and the manual value survive restarts in
 * "/data/config.json"; overrides do not.
 *
 * It owns no hardware: the outputs are the display and status-light services. Its thread only
 * turns requests and light events into calls on them.
 *
 * The setters post a request and return at once, waiting only for queue space (as long as
 * needed); threads only, never the service's own (its state's subscribers run there). A NULL
 * handle stops the system.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BRIGHTNESS_CONTROL "brightness_control"

typedef struct BrightnessControl BrightnessControl;
typedef struct VexoState VexoState;

/** The user's scale, 0 to 100. */
typedef uint8_t UserBrightness;
/** The internal scale, 0 to 10: the index of the output tables. */
typedef uint8_t InternalBrightness;

typedef enum {
    BrightnessControlBrightnessModeAuto = 0,
    BrightnessControlBrightnessModeManual = 1,
    BrightnessControlBrightnessModeMax = 2,
} BrightnessControlBrightnessMode;

typedef enum {
    BrightnessControlModuleFrontDisplay = 0,
    BrightnessControlModuleBackDisplay = 1,
    BrightnessControlModuleStatusLights = 2,
    BrightnessControlModuleMax = 3,
} BrightnessControlModule;

/** The observable state: 3 bytes. */
typedef struct {
    uint8_t mode;                 /* BrightnessControlBrightnessMode */
    uint8_t effective_brightness; /* the internal level in force x 10 */
    uint8_t brightness_setting;   /* the manual value, 0 to 100, also while automatic */
} BrightnessControlState;

/** Automatic mode: the level follows the light sensor. */
void brightness_control_set_auto_brightness(BrightnessControl* control);
/** Manual mode with `brightness` clamped to 0..100; the level is its tenth, rounded down. */
void brightness_control_set_manual_brightness(BrightnessControl* control, int brightness);
/** `module` uses (brightness clamped to 0..100) / 10 instead of the computed level until reset.
 * A module outside the enumeration stops the system. */
void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module, int brightness);
/** `module` follows the computed level again. */
void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module);
/** The VexoState of BrightnessControlState, owned by the service. Any thread; does not block. */
VexoState* brightness_control_get_state(BrightnessControl* control);

/** The service thread's entry (services table). Never returns. */
int32_t brightness_control_srv(void* context);

#ifdef __cplusplus
}
#endif
