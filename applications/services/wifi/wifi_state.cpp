// What other services read without a request: apart from the rest, so that their tests can
// stand in for the service with its object alone.

#include "wifi_private.h"

#include <core/check.h>

extern "C" {

VexoState* wifi_get_state(Wifi* instance) {
    vexo_check(instance != nullptr);
    return instance->state;
}

WifiStatus wifi_get_info(Wifi* instance, WifiInfo* info) {
    vexo_check(instance != nullptr && info != nullptr);
    vexo_state_get(instance->state, info);
    return WifiStatusOk;
}

} // extern "C"
