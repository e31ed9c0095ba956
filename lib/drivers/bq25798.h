#pragma once

/*
 * Driver of the battery charger (I2C address 0xD6 in 8-bit form): identification, the settings
 * this firmware relies on, limits, status, faults, interrupt flags, ADC readings, charge enable
 * and the power-path switch (ship mode, system power reset).
 *
 * Plain functions on the I2C handle; each call acquires the bus, runs its transfers (50 ms limit
 * each) and releases it, so callers must not hold the bus. The driver keeps no state and knows
 * nothing of services or threads; the power service owns the charger and calls it from its own
 * thread. Threads only (the bus blocks). A null handle or output, or a limit out of range, stops
 * the system; a failed transfer returns false.
 */

#include "vexo_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_I2C_ADDRESS 0xD6u

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoStatDisabled = 0,
    Bq25798ChargerStatusIcoStatOptimization = 1,
    Bq25798ChargerStatusIcoStatMaximum = 2,
} Bq25798ChargerStatusIcoStat;

/** The status registers REG1B..REG1F, bit for bit (bit-fields from the least significant bit of
 * each byte up). */
typedef struct __attribute__((packed)) {
    /* REG1B */
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    /* REG1C */
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; /* Bq25798ChargerStatusVbusStat */
    uint8_t chg_stat : 3;  /* Bq25798ChargerStatusChargeStat */
    /* REG1D */
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2; /* Bq25798ChargerStatusIcoStat */
    /* REG1E */
    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    /* REG1F */
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

/** The fault registers REG20..REG21, bit for bit. */
typedef struct __attribute__((packed)) {
    /* REG20 */
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    /* REG21 */
    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

/** Bits of the interrupt flags (REG22..REG25 as one little-endian word). */
typedef enum {
    Bq25798ChargerFlagVbusPresent = 1u << 0,
    Bq25798ChargerFlagAC1Present = 1u << 1,
    Bq25798ChargerFlagAC2Present = 1u << 2,
    Bq25798ChargerFlagPowerGood = 1u << 3,
    Bq25798ChargerFlagPoorSrc = 1u << 4,
    Bq25798ChargerFlagWd = 1u << 5,
    Bq25798ChargerFlagVindpmVotg = 1u << 6,
    Bq25798ChargerFlagIindpmIotg = 1u << 7,
    Bq25798ChargerFlagBC12Done = 1u << 8,
    Bq25798ChargerFlagVbatPresent = 1u << 9,
    Bq25798ChargerFlagThermReg = 1u << 10,
    Bq25798ChargerFlagVbusStatus = 1u << 12,
    Bq25798ChargerFlagICOStatus = 1u << 14,
    Bq25798ChargerFlagChargeStatus = 1u << 15,
    Bq25798ChargerFlagTopOffTmr = 1u << 16,
    Bq25798ChargerFlagPreChgTmr = 1u << 17,
    Bq25798ChargerFlagTrickleChgTmr = 1u << 18,
    Bq25798ChargerFlagFastChgTmr = 1u << 19,
    Bq25798ChargerFlagVsysMinReg = 1u << 20,
    Bq25798ChargerFlagAdcDone = 1u << 21,
    Bq25798ChargerFlagDpDmDone = 1u << 22,
    Bq25798ChargerFlagTsHot = 1u << 24,
    Bq25798ChargerFlagTsWarm = 1u << 25,
    Bq25798ChargerFlagTsCool = 1u << 26,
    Bq25798ChargerFlagTsCold = 1u << 27,
    Bq25798ChargerFlagVbatOtgLow = 1u << 28,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;       /* mV */
    int16_t bat_i;        /* mA, positive while charging */
    uint16_t usb_v;       /* mV */
    uint16_t usb_i;       /* mA */
    uint16_t sys_v;       /* mV */
    float temp_bat_pct;   /* TS as % of the regulation voltage */
    float temp_charger;   /* die temperature, °C */
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    /** Ship mode: the battery is disconnected until an adapter is plugged in. */
    Bq25798PowerOff = 2,
    /** System power reset: the system supply is cut for a moment. */
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

/** Reads the part information, logs "ret: %u pn: %u rev: %u" (tag "bq25798") and returns true
 * when the read succeeded and the part number is this charger's. */
bool bq25798_init(VexoHalI2cBusHandle* handle);
/** Reads the termination-control register; its register-reset bit is not written, so the
 * charger keeps its registers (the settings that follow write everything this firmware relies
 * on). */
void bq25798_reset(VexoHalI2cBusHandle* handle);
/** Watchdog off, every interrupt masked but VBUS present, ADC on (continuous, 15-bit), power
 * path and thermistor settings, input current limit 500 mA. False when a transfer failed; the
 * steps after it are not tried. */
bool bq25798_set_cfg(VexoHalI2cBusHandle* handle);

/* The setters return false when the write failed. */
/** `ma` at most 3300, in steps of 10 mA. */
bool bq25798_set_input_current_limit(VexoHalI2cBusHandle* handle, uint16_t ma);
/** `ma` at most 5000, in steps of 10 mA. */
bool bq25798_set_charge_current_limit(VexoHalI2cBusHandle* handle, uint16_t ma);
/** `mv` at most 4200, in steps of 10 mV. */
bool bq25798_set_charge_voltage_limit(VexoHalI2cBusHandle* handle, uint16_t mv);
bool bq25798_adc_enable(VexoHalI2cBusHandle* handle, bool enable);

bool bq25798_get_charger_status(VexoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VexoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/** Reads and thereby clears the interrupt flags (Bq25798ChargerFlag bits). */
bool bq25798_get_charger_irq_flags(VexoHalI2cBusHandle* handle, uint32_t* flags);
/** False when either ADC read fails; after a failed second read the bus current, battery
 * current and bus voltage are filled already. */
bool bq25798_get_adc_values(VexoHalI2cBusHandle* handle, Bq25798AdcValues* values);

bool bq25798_charge_enable(VexoHalI2cBusHandle* handle, bool enable);
/** False also when the register cannot be read. */
bool bq25798_is_charge_enabled(VexoHalI2cBusHandle* handle);

/** Switches the power path at once (no 10 s delay). A mode above Bq25798PowerReset stops the
 * system. After Bq25798PowerOff or Bq25798PowerReset the firmware loses its supply (ship mode
 * waits until no adapter is plugged in). False when the register could not be changed. */
bool bq25798_power_switch(VexoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
