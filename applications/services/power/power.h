#pragma once

/*
 * The power service: the battery charger, the battery's charge and states, USB power and USB
 * Power Delivery, power-off, ship mode and reboots.
 *
 * The service thread "PowerSrv" reads the charger once a second, filters the battery voltage and
 * the estimated charge, derives the battery state (normal, low, critical) and announces every
 * change on its event channel. It alone announces PowerEventShutdown, before power-off, ship mode
 * and every reboot except a reset of the co-processor alone (either mode), and PowerEventRevive
 * when the device did not go down after all. It does not decide when to switch off on a low
 * battery (the supervisor does) and does not show anything.
 *
 * Clients open the record "power" and call the functions below from their own threads; each
 * posts a message to the service and, unless stated, waits until the service thread has handled
 * it. A subscriber of the event channel runs on the service thread and must not call back into
 * the service from there.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_RECORD "power"

typedef struct Power Power;
typedef struct VexoPubSub VexoPubSub;
typedef struct VexoState VexoState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    /** Before power-off, ship mode and every reboot except a reset of the co-processor alone. */
    PowerEventShutdown = 11,
    /** After a Shutdown that did not end in power-off or a reset (the charger did not take the
     * ship-mode command): what stopped for the Shutdown serves again. */
    PowerEventRevive = 12,
} PowerEventType;

typedef struct {
    uint8_t type; /* PowerEventType */
} PowerEvent;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerRebootHardware = 0, /* the charger cuts and restores the system's power */
    PowerRebootNormal = 1,   /* both processors */
    PowerRebootNormalU5 = 2, /* this processor */
    PowerRebootNormal917 = 3, /* the co-processor alone */
    PowerRebootDfuU5 = 4,    /* this processor into its system bootloader */
    PowerRebootDfu917 = 5,   /* the co-processor into its ROM bootloader */
} PowerRebootMode;

/** The charger's registers as last read, raw. */
typedef struct {
    uint8_t status[5]; /* status registers 0x1B..0x1F */
    uint8_t fault[2];  /* fault registers 0x20..0x21 */
} PowerChargerDebug;

typedef struct {
    bool is_charging;     /* trickle, pre-charge, fast, taper or top-off */
    bool is_full_charged; /* charge termination done */
    bool charge_enabled;  /* the charger's charge-enable bit as last read */
    uint8_t charge;       /* filtered state of charge, percent */
    int32_t current_battery;      /* mA, positive while charging */
    uint32_t current_usb;         /* mA */
    float voltage_battery;        /* mV, filtered */
    float voltage_usb;            /* mV */
    float temperature_charger;    /* degrees Celsius */
    float temperature_battery;    /* thermistor, percent of the charger's reference */
    uint32_t charge_ilim_usb;     /* mA, input current limit in force */
    uint32_t charge_ilim_battery; /* mA, charge current limit in force */
    PowerChargerDebug debug;
} PowerInfo;

#define POWER_PD_CAP_COUNT 7u

typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV; equal to voltage_min for a fixed supply */
    uint32_t current_max; /* mA */
    uint8_t pdo_id;       /* 1-based position in the source's list */
} PowerPdCap;

typedef struct {
    uint8_t cap_number; /* usable capabilities in `cap` */
    uint8_t cc_line;    /* 0 detached, 1 CC1, 2 CC2 */
    uint8_t cap_id;     /* position of the accepted capability, 0 for none */
    uint32_t voltage_set; /* mV of the contract in force */
    uint32_t current_max; /* mA of the contract in force */
    uint32_t passive_mode_current; /* mA the Type-C advertisement allows */
    PowerPdCap cap[POWER_PD_CAP_COUNT];
} PowerPdInfo;

/** "Normal", "Low", "Critical", else "Unknown". Static storage; any thread. */
const char* power_battery_state_name(PowerBatteryState state);

/** The PowerEvent channel. Any thread; does not block. */
VexoPubSub* power_get_pubsub(Power* power);

void power_get_info(Power* power, PowerInfo* info);
/** The PowerInfo of the last reading (all zero before the first), set once a second by the service
 * thread: a server thread reads it with vexo_state_get without waiting for the service. Any thread;
 * does not block on the service. */
VexoState* power_get_info_state(Power* power);
void power_get_pd_info(Power* power, PowerPdInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/** mA; the charger takes at most 5000. */
void power_set_charge_current(Power* power, uint32_t current_ma);
/** Asks the USB PD source for `voltage_mv`; ignored while no battery is present or before USB
 * PD has been started. */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);

/** Switches the device off (ship mode). False at once, doing nothing, while USB power is
 * connected; otherwise posts the request without waiting and returns true. */
bool power_off(Power* power);

/** Reboots in `mode`. Returns only for the modes that leave this processor running
 * (PowerRebootNormal917, PowerRebootDfu917). */
void power_reboot(Power* power, PowerRebootMode mode);

/** Loads a calibration file (path copied) without waiting; a failed load keeps the one in use. */
void power_load_bat_cal(Power* power, const char* path);

/** Degrees Celsius from the thermistor reading in percent of the charger's reference. Pure. */
float power_get_temperature_battery_celsius(float percent);

/** A new USB PD contract (mV, mA); called by the USB PD sink on the service thread. Does not
 * wait. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/** Thread entry of "PowerSrv" (services table); never returns. */
int32_t power_srv_app(void* arg);

#ifdef __cplusplus
}
#endif
