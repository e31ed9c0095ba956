#pragma once

// The power service's state and messages, shared by its files and its tests.

#include "power.h"
#include "power_battery.h"
#include "power_gauge.h"
#include "power_usb_pd.h"

#include <core/api_lock.h>

#include <stdbool.h>
#include <stdint.h>

typedef struct VexoEventLoop VexoEventLoop;
typedef struct VexoMessageQueue VexoMessageQueue;
typedef struct VexoSemaphore VexoSemaphore;
typedef struct VexoState VexoState;

#define POWER_TAG "Power"
#define POWER_TICK_MS 1000u
#define POWER_INPUT_CURRENT_DEFAULT_MA 500u
#define POWER_CHARGE_CURRENT_DEFAULT_MA 1500u
#define POWER_CHARGE_VOLTAGE_MV 4200u

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeLoadBatCal = 9,
    PowerMessageTypeUsbPdUpdate = 10,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    VexoApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* info;
        PowerPdInfo* pd_info;
        bool* bool_param;
        int32_t* int_param;
        char* text; /* owned: freed after handling */
    };
} PowerMessage;

struct Power {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    VexoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    VexoMessageQueue* usb_pd_queue;
    VexoPubSub* event_pubsub;
    VexoState* info_state; /* `info` as of the last reading */

    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;

    PowerInfo info;
    PowerPdInfo pd_info;

    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;

    PowerBattery battery; /* filtered values and the battery state */
    PowerBatCalibration* bat_cal;
    bool shipping_mode_wait;
    /* A charger read failed and has not succeeded since: logged once per streak. */
    bool charger_read_failing;
};

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the service on the calling thread (its loop's owner) with `phy` under the sink. */
Power* power_alloc_with_phy(PowerUsbPdPhy phy);
/** Steps 2..7 of the start, then runs the loop for ever. */
void power_run(Power* power);
/** Start steps 2..6 without creating the record or running the loop (tests). */
void power_start(Power* power);

/** The once-a-second update. */
void power_update(void* context);
/** The charger interrupt's work on the loop. */
void power_on_charger_interrupt(Power* power);
/** Handles one message (everything but the lock). */
void power_handle_message(Power* power, PowerMessage* message);
void power_publish(Power* power, PowerEventType type);

/** Publishes Shutdown and switches the charger to ship mode. False, after logging it and
 * publishing Revive, when the charger did not take the command. */
bool power_shutdown_to_ship_mode(Power* power);
/** Reboots in `mode`; returns only for the co-processor's modes. */
void power_do_reboot(Power* power, PowerRebootMode mode);

/** A new PD contract, on the service thread. */
void power_apply_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
