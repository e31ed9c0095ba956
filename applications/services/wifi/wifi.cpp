// The Wi-Fi service as far as it goes: the record and its state, which nothing changes yet.

#include "wifi_private.h"

#include <core/check.h>
#include <core/record.h>

Wifi* wifi_alloc(void) {
    auto* instance = new Wifi{};
    instance->event_loop = vexo_event_loop_alloc();
    instance->state = vexo_state_alloc(sizeof(WifiInfo));
    return instance;
}

void wifi_free(Wifi* instance) {
    vexo_state_free(instance->state);
    vexo_event_loop_free(instance->event_loop);
    delete instance;
}

extern "C" {

int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* instance = wifi_alloc();
    vexo_record_create(RECORD_WIFI, instance);
    vexo_event_loop_run(instance->event_loop);
    return 0;
}

VexoState* wifi_get_state(Wifi* instance) {
    vexo_check(instance != nullptr);
    return instance->state;
}

} // extern "C"
