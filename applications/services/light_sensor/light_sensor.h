#pragma once

/*
 * The light sensor service ("LightSensorSrv"): samples the ambient light once a second, averages
 * the last five samples and turns the mean into a light level from 0 (dark, 10 lux or less) to 10
 * (10000 lux or more) on a logarithmic scale. It announces every change of the level on the
 * channel "light_sensor_events" (a record whose data is the VexoPubSub of LightSensorEvent); it
 * does not decide what the level means for any output (brightness control does).
 *
 * A sensor that does not answer at start is never sampled: the level stays 0.
 *
 * The getters read the service's single instance, which exists before "light_sensor_events" is
 * created: any component that has opened that record may call them, from any thread; they never
 * block (the raw read waits for the shared I2C bus).
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef struct {
    uint8_t val; /* 0 to 10 */
} LightSensorLevel;

typedef enum {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    LightSensorEventType type;
    LightSensorLevel light_level;
} LightSensorEvent;

typedef enum {
    /** Visible and infrared. */
    LightSensorLightWavelength600nm = 0,
    /** Infrared. */
    LightSensorLightWavelength840nm = 1,
} LightSensorLightWavelength;

/** The mean of the last five samples, in lux. */
float light_sensor_get_lux(void);
/** The last sample, in lux. */
float light_sensor_get_lux_instant(void);
/** The level of the mean. */
LightSensorLevel light_sensor_get_light_level(void);
/** Reads the raw count of one channel from the chip now; false on a bus error or for another
 * wavelength. A NULL `raw` stops the system. Threads only. */
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);

/** The service thread's entry (services table). Never returns. */
int32_t light_sensor_srv(void* context);

#ifdef __cplusplus
}
#endif
