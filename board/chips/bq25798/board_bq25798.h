#pragma once

/*
 * Model of the battery charger on the board's I2C bus (7-bit address 0x6B): its register file
 * with reset defaults and part number, 16-bit registers most significant byte first, a register
 * pointer that advances with every byte, flag registers that clear when read, status, fault and
 * ADC registers computed from the state of the battery and the USB input, the active-low
 * interrupt line (PC6) pulsed when an unmasked flag is raised, and the power-path switch: ship
 * mode and shutdown end the firmware's supply (plugging USB brings it back), a system power
 * reset ends and restarts it.
 *
 * Scenario commands on the control socket: "usb" (plug, unplug), "battery" (voltage, current,
 * charge level, presence), "charger" (a charger that stops answering on its bus, a fault). A
 * board without battery and without USB has no power.
 *
 * It does not simulate charging over time: the battery's figures are what the scenario sets.
 * Everything runs on the board's loop thread.
 */

#include "board_control.h"
#include "board_i2c.h"
#include "board_model.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_BQ25798_ADDRESS 0x6Bu

/** The board's supply of the firmware, as the charger's power path decides it. */
typedef struct {
    void* context;
    /** The system supply goes off (the firmware ends) or comes back (it starts). */
    void (*set_power)(void* context, bool on);
    /** The supply is cut for a moment: the firmware ends and starts again. */
    void (*power_cycle)(void* context);
    /** USB was plugged in (may be NULL): it powers the system even when the board's power was
     * switched off apart from the charger. */
    void (*adapter_plugged)(void* context);
} BoardPowerSupply;

typedef struct {
    bool present;
    uint16_t voltage_mv;
    int16_t current_ma; /* positive while charging */
    uint8_t charge_pct; /* 100: charged, the charger terminates */
} BoardBq25798Battery;

typedef struct BoardBq25798 BoardBq25798;

/** Puts the charger on bus 0 of `i2c`; its commands go into `control` (may be NULL) and its power
 * decisions to `supply` (copied; may be NULL). Starts with a battery at 3800 mV and USB unplugged.
 * Never NULL. */
BoardBq25798* board_bq25798_alloc(BoardModel* model, BoardI2c* i2c, BoardControl* control, const BoardPowerSupply* supply);
void board_bq25798_free(BoardBq25798* charger);

/** USB in or out; `vbus_mv` is the input's voltage while plugged. */
void board_bq25798_set_usb(BoardBq25798* charger, bool plugged, uint16_t vbus_mv);
/** Whether USB is plugged at the input (VBUS present), for the board's USB host. */
bool board_bq25798_usb_plugged(const BoardBq25798* charger);
void board_bq25798_set_battery(BoardBq25798* charger, const BoardBq25798Battery* battery);
/** A register as the firmware would read it next, without the side effects of reading. */
uint8_t board_bq25798_peek(BoardBq25798* charger, uint8_t reg);

#ifdef __cplusplus
}
#endif
