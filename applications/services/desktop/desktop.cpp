// First slice of the desktop: the record and requests that start nothing (see desktop.h).

#include "desktop.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

struct Desktop {
    VexoEventLoop* event_loop;
};

extern "C" {

int32_t desktop_srv(void* context) {
    (void)context;
    auto* desktop = new Desktop{};
    desktop->event_loop = vexo_event_loop_alloc();
    vexo_record_create(RECORD_DESKTOP, desktop);
    for(;;) {
        vexo_event_loop_run(desktop->event_loop);
    }
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop != nullptr && name != nullptr);
    (void)args;
    VEXO_LOG_W("Desktop", "Not available on this build: '%s' not started", name);
    return true;
}

} // extern "C"
