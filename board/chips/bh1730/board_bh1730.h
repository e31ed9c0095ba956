#pragma once

/*
 * Model of the ambient light sensor on the board's I2C bus (7-bit address 0x29): its registers
 * behind the command byte (register access with the command bit, special commands), the part
 * identification, and the two light channels, which hold valid data only while the sensor is
 * powered with its ADC on and one integration time has passed since it started. The channels are
 * computed from the illuminance and infrared share the scenario sets, with the gain and
 * integration time the firmware chose, so that the sensor's own formula gives the lux back.
 *
 * Scenario command on the control socket: "light" (lux, infrared share).
 * Everything runs on the board's loop thread.
 */

#include "board_control.h"
#include "board_i2c.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_BH1730_ADDRESS 0x29u

typedef struct BoardBh1730 BoardBh1730;

/** Puts the sensor on bus 0 of `i2c`, its command into `control` (may be NULL); 100 lux with an
 * infrared share of 20 %. Never NULL. */
BoardBh1730* board_bh1730_alloc(BoardI2c* i2c, BoardControl* control);
void board_bh1730_free(BoardBh1730* sensor);

/** The light: illuminance in lux (0 and above) and DATA1 / DATA0 in percent. */
void board_bh1730_set_light(BoardBh1730* sensor, double lux, uint32_t ir_percent);

#ifdef __cplusplus
}
#endif
