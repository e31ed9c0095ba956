// First slice of the Matter service: the record and an unavailable switch (see matter.h).

#include "matter.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

struct Matter {
    VexoEventLoop* event_loop;
    VexoState* switch_state;
    VexoPubSub* pubsub;
    MatterCommissionedFabrics fabrics;
};

extern "C" {

int32_t matter_srv(void* context) {
    (void)context;
    auto* matter = new Matter{};
    matter->event_loop = vexo_event_loop_alloc();
    matter->switch_state = vexo_state_alloc(sizeof(MatterSwitchState));
    matter->pubsub = vexo_pubsub_alloc();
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

VexoState* matter_get_switch_state(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->switch_state;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out) {
    vexo_check(matter != nullptr && out != nullptr);
    // Nothing writes it in this slice: the co-processor never reports.
    *out = matter->fabrics;
    return MatterStatusOk;
}

VexoPubSub* matter_get_pubsub(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->pubsub;
}

} // extern "C"
