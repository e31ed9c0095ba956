#pragma once

/*
 * The battery's filtered values and its state (normal, low, critical), advanced one charger
 * reading at a time. The power service calls it once a second from its own thread; tests drive
 * it reading by reading. It owns no thread and reads no hardware; events leave through the
 * caller's callback in the order they happen.
 */

#include "power.h"
#include "power_gauge.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PowerBatteryEventCallback)(PowerEventType event, void* context);

typedef struct {
    float voltage;     /* mV, filtered; 0 before the first reading */
    float charge_last; /* percent, filtered; negative before the first reading */
    uint8_t charge;    /* charge_last rounded to the nearest whole percent */
    bool is_charging;
    PowerBatteryState state;
} PowerBattery;

/** One charger reading as the filters need it. */
typedef struct {
    uint16_t voltage; /* mV, raw */
    int32_t current;  /* mA, positive while charging */
    bool is_charging;
} PowerBatteryReading;

/** No reading yet, state Normal. */
void power_battery_init(PowerBattery* battery);

/**
 * Takes one reading: filters the voltage, updates `is_charging` (ChargingStateUpdate when it
 * changed), looks the raw values up in `calibration` and filters the charge (ChargeAmountUpdate
 * when the rounded value changed). Call power_battery_update_state after it.
 */
void power_battery_filter(PowerBattery* battery, const PowerBatCalibration* calibration,
    const PowerBatteryReading* reading, PowerBatteryEventCallback callback, void* context);

/** Advances the battery state from the rounded charge and `is_charging`; a change logs (debug,
 * tag "Power") and calls back with the old state's Stop event, then the new one's Start. */
void power_battery_update_state(PowerBattery* battery, PowerBatteryEventCallback callback, void* context);

#ifdef __cplusplus
}
#endif
