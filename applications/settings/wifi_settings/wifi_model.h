#pragma once

/*
 * The Wi-Fi settings' view of the Wi-Fi service: whether a network is saved and reached, its
 * name and the device's address, and forgetting it. The change callback runs on the service's
 * thread with the service's state lock held: it must only post. A NULL model stops the system.
 */

#include <wifi.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /** The service rests Disconnected: no network to go to. */
    WifiModelStateNotConfigured = 0,
    /** Connecting, reconnecting, disconnecting or not started. */
    WifiModelStateDisconnected = 1,
    WifiModelStateConnected = 2,
} WifiModelState;

typedef void (*WifiModelCallback)(void* context);

typedef struct WifiModel WifiModel;

WifiModel* wifi_model_alloc(void);
void wifi_model_free(WifiModel* model);
/** Called on every change of the service's information; NULL clears it. */
void wifi_model_set_callback(WifiModel* model, WifiModelCallback callback, void* context);
WifiModelState wifi_model_state_of(WifiState state);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, char* out, size_t size);
/** The dotted quad, "IP v6", or "none" while not connected. */
void wifi_model_get_ip_text(WifiModel* model, char* out, size_t size);
/** Disconnects, then clears the saved network. Blocks up to the service's limits. */
void wifi_model_forget(WifiModel* model);

#ifdef __cplusplus
}
#endif
