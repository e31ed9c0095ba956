#pragma once

/*
 * Reads the Wi-Fi service's state every 2 s in a thread of its own ("SettingsWifiPoller"), so
 * that a screen can ask whether the link is up without waiting for the service. Alloc and free
 * from one thread; get_state from any. A NULL poller stops the system.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /** Also the state before the first reading. */
    WifiPollerStateDown = 0,
    WifiPollerStateLinkUp = 1,
} WifiPollerState;

typedef void (*WifiPollerCallback)(WifiPollerState state, void* context);

typedef struct WifiPoller WifiPoller;

WifiPoller* wifi_poller_alloc(void);
/** Asks the thread to stop and returns at once; the thread frees everything when it ends. */
void wifi_poller_free(WifiPoller* poller);
WifiPollerState wifi_poller_get_state(WifiPoller* poller);

#ifdef __cplusplus
}
#endif
