#pragma once

/*
 * "LightSensorTest": the light sensor's raw channels, the instant and mean lux and the light level
 * on the back display, read every 16 ms; level changes come from the sensor's channel. A short
 * Back leaves.
 *
 * The key callback (GUI thread) and the channel callback (the sensor's thread) only post to the
 * application's queue, without waiting.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t light_sensor_test_app(void* context);

#ifdef __cplusplus
}
#endif
