#include "usb_network.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/record.h>

struct UsbNetwork {
    VexoEventLoop* event_loop;
};

extern "C" int32_t usb_srv(void*) {
    auto* instance = new UsbNetwork{vexo_event_loop_alloc()};
    vexo_record_create(RECORD_USB_NETWORK, instance);
    vexo_event_loop_run(instance->event_loop);
    vexo_crash("Service threads MUST NOT return");
}
