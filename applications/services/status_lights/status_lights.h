#pragma once

/*
 * The status lights: the RGB lights that the co-processor drives and animates by itself.
 *
 * This service only tells the co-processor, over the link's status-lights channel, which effect
 * to run in which colour and how bright the lights are; the co-processor never answers. It does
 * not remember the running effect nor restore anything after a co-processor reset: callers that
 * own a look (the timer, brightness control) set it again.
 *
 * The service thread "StatusLightsSrv" owns the channel and sends every command; the functions
 * below serve one caller at a time through an API gate, which stays closed until the link first
 * comes up. Record: "status_lights".
 */

#include <toolbox/color.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

/** Effects that the co-processor runs. */
typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef enum {
    StatusLightsStatusOk = 0,
    /** The gate stayed closed for 5000 ms (the link never came up, or another caller held it),
     * or the link did not take the command within 5000 ms. */
    StatusLightsStatusTimeout = 1,
    /** The link is down. */
    StatusLightsStatusError = 2,
} StatusLightsStatus;

typedef struct {
    /** 0 to 100; 100 at start. */
    uint8_t val;
} StatusLightsBrightness;

typedef struct StatusLights StatusLights;

/** The service's entry ("StatusLightsSrv"); never returns. */
int32_t status_lights_srv(void* context);

/* Both requests: thread context, never the service's own thread. They wait up to 5000 ms for the
 * gate (then log "Request timed out" and return StatusLightsStatusTimeout), then until the service
 * has handed the command to the link, which takes up to 5000 ms more. A NULL handle stops the
 * system. */

/** Runs `preset` in `color`; a preset above StatusLightsPresetBlink stops the system. */
StatusLightsStatus status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);
/** Stores min(brightness, 100) and sends it. */
StatusLightsStatus status_lights_set_brightness(StatusLights* instance, StatusLightsBrightness brightness);

#ifdef __cplusplus
}
#endif
