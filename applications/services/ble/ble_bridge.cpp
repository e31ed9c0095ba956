// The HTTP bridge and the state stream ride on the UART services; until their module arrives
// the service's calls into them do nothing.

#include "ble_private.h"

void ble_http_repeater_init(void) {
}

void ble_http_repeater_start(Ble*) {
}

void ble_http_repeater_stop(void) {
}

BleStreaming* ble_streaming_alloc(Ble*) {
    return nullptr;
}

void ble_streaming_update(BleStreaming*, BleServiceStatus) {
}
