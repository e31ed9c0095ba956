// First slice of the Matter service: the record and an unavailable switch (see matter.h).

#include "matter.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

struct Matter {
    VexoEventLoop* event_loop;
    VexoState* switch_state;
};

extern "C" {

int32_t matter_srv(void* context) {
    (void)context;
    auto* matter = new Matter{};
    matter->event_loop = vexo_event_loop_alloc();
    matter->switch_state = vexo_state_alloc(sizeof(MatterSwitchState));
    vexo_record_create(RECORD_MATTER, matter);
    VEXO_LOG_I("Matter", "Not available on this build");
    for(;;) {
        vexo_event_loop_run(matter->event_loop);
    }
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    vexo_check(matter != nullptr);
    (void)state;
    return MatterStatusOk;
}

// The co-processor never answers in this slice: what waits for it times out.
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    vexo_check(matter != nullptr);
    (void)mode;
    return MatterStatusTimeout;
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* out) {
    vexo_check(matter != nullptr && out != nullptr);
    return MatterStatusTimeout;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out) {
    vexo_check(matter != nullptr && out != nullptr);
    return MatterStatusTimeout;
}

MatterStatus matter_factory_reset(Matter* matter) {
    vexo_check(matter != nullptr);
    return MatterStatusTimeout;
}

VexoState* matter_get_switch_state(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->switch_state;
}

} // extern "C"
