#pragma once

/*
 * Driver of the ambient light sensor (I2C address 0x52 in 8-bit form): start-up (power, ADC,
 * integration time 218, gain 1), its two channels and the illuminance in lux by the sensor's
 * piecewise formula.
 *
 * Plain functions on the I2C handle; each call acquires and releases the bus itself (50 ms limit
 * per transfer), so callers must not hold it. No state. Threads only. A null handle or output
 * stops the system; a failed transfer returns false.
 */

#include "vexo_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_I2C_ADDRESS 0x52u

/** CONTROL = power and ADC on, TIMING = 218 (about 102.6 ms), GAIN = x1; stops at the first
 * failed write. */
bool bh1730_init(VexoHalI2cBusHandle* handle);
/** DATA0 (visible and infrared). */
bool bh1730_read_raw_data0(VexoHalI2cBusHandle* handle, uint16_t* data);
/** DATA1 (infrared). */
bool bh1730_read_raw_data1(VexoHalI2cBusHandle* handle, uint16_t* data);
/** Both channels in one read, turned into lux; 0 when DATA0 is 0 or the infrared share is too
 * high for the formula. */
bool bh1730_read_lux(VexoHalI2cBusHandle* handle, float* lux);

#ifdef __cplusplus
}
#endif
