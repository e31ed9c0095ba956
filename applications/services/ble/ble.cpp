// First slice of the Bluetooth LE service: the record and a radio that stays off (see ble.h).

#include "ble.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

struct Ble {
    VexoEventLoop* event_loop;
    VexoPubSub* on_status_change;
};

extern "C" {

int32_t ble_srv(void* context) {
    (void)context;
    auto* ble = new Ble{};
    ble->event_loop = vexo_event_loop_alloc();
    ble->on_status_change = vexo_pubsub_alloc();
    vexo_record_create(RECORD_BLE, ble);
    VEXO_LOG_I("BLE", "Not available on this build");
    for(;;) {
        vexo_event_loop_run(ble->event_loop);
    }
}

bool ble_get_state(Ble* ble, BleState* out) {
    vexo_check(ble != nullptr && out != nullptr);
    return false;
}

VexoPubSub* ble_get_pubsub(Ble* ble) {
    vexo_check(ble != nullptr);
    return ble->on_status_change;
}

} // extern "C"
