#pragma once

/*
 * The status bar service ("StatusBarSrv", record "status_bar"): the 12-pixel column at the right
 * edge of the back display, on the GUI's System layer, above every application. From the top:
 * Bluetooth LE and Wi-Fi state, the loudspeaker, USB power and, at the bottom, the battery gauge
 * with the charge in percent. It follows the power, audio, Wi-Fi and Bluetooth LE services; publishers only
 * post or raise bits, every widget change happens in the service's thread under the GUI lock.
 */

#include <ble.h>
#include <wifi.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

typedef enum {
    StatusBarEventTypeWifi = 0,
    StatusBarEventTypeBle = 1,
    StatusBarEventTypeMax = 2,
} StatusBarEventType;

/** What the subscription callbacks queue for the service's thread. */
typedef struct {
    StatusBarEventType type;
    union {
        struct {
            WifiState state;
        } wifi;
        struct {
            BleState state;
        } ble;
    };
} StatusBarEvent;

typedef struct StatusBar StatusBar;

/** The service thread's entry (services table). Never returns. */
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
