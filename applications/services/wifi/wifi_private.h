#pragma once

// The Wi-Fi service's object, shared by its files and by tests that stand in for the radio.

#include "wifi.h"

#include <core/event_loop.h>

struct Wifi {
    VexoEventLoop* event_loop;
    /** Of `WifiInfo`. */
    VexoState* state;
};

/** On the calling thread, which becomes the service thread. */
Wifi* wifi_alloc(void);
/** On the service thread, once its loop has stopped and the state has no subscribers left. */
void wifi_free(Wifi* instance);
