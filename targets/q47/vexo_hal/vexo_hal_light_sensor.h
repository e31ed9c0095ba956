#pragma once

/*
 * The hardware layer's names for the ambient light sensor on the I2C bus (the driver is
 * bh1730.h): start-up, one channel's raw count, the illuminance in lux.
 *
 * Each call takes and gives back the bus itself; threads only. Failures of the device return
 * false.
 */

#include "vexo_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /** DATA0: visible and infrared. */
    VexoHalLightSensorLightWavelength600nm = 0,
    /** DATA1: infrared. */
    VexoHalLightSensorLightWavelength840nm = 1,
} VexoHalLightSensorLightWavelength;

bool vexo_hal_light_sensor_init(VexoHalI2cBusHandle* handle);
/** False also for a wavelength the sensor does not have. */
bool vexo_hal_light_sensor_read_raw(VexoHalI2cBusHandle* handle, VexoHalLightSensorLightWavelength wavelength, uint16_t* data);
bool vexo_hal_light_sensor_read_lux(VexoHalI2cBusHandle* handle, float* lux);

#ifdef __cplusplus
}
#endif
