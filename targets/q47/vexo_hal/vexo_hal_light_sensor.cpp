/*
 * Forwards each call to the bh1730 driver and hands back its result, keeping no state of its own.
 */
#include "vexo_hal_light_sensor.h"

#include "bh1730.h"

extern "C" {

bool vexo_hal_light_sensor_init(VexoHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool vexo_hal_light_sensor_read_raw(VexoHalI2cBusHandle* handle, VexoHalLightSensorLightWavelength wavelength, uint16_t* data) {
    switch (wavelength) {
    case VexoHalLightSensorLightWavelength600nm:
        return bh1730_read_raw_data0(handle, data);
    case VexoHalLightSensorLightWavelength840nm:
        return bh1730_read_raw_data1(handle, data);
    }
    // Reached only by a value outside the two cases; the bus isn't touched and `data` stays
    // unwritten.
    return false;
}

bool vexo_hal_light_sensor_read_lux(VexoHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}

} // extern "C"
