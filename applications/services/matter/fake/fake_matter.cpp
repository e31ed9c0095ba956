// A Matter service whose co-processor never answers, for the tests of its users that are not
// about Matter: the record "matter", a switch that stays Unknown, requests that answer Ok (the
// switch) or Timeout (what needs an answer) at once, a silent channel. Compiled into the test
// program in place of the service's objects.

#include <matter.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/record.h>

struct Matter {
    VexoEventLoop* event_loop;
    VexoState* switch_state;
    VexoPubSub* pubsub;
};

extern "C" {

int32_t matter_srv(void* context) {
    (void)context;
    auto* matter = new Matter{};
    matter->event_loop = vexo_event_loop_alloc();
    matter->switch_state = vexo_state_alloc(sizeof(MatterSwitchState));
    const MatterSwitchState unknown = MatterSwitchStateUnknown;
    vexo_state_set(matter->switch_state, &unknown);
    matter->pubsub = vexo_pubsub_alloc();
    vexo_record_create(RECORD_MATTER, matter);
    for (;;) {
        vexo_event_loop_run(matter->event_loop);
    }
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    vexo_check(matter != nullptr && state < MatterSwitchStateMax);
    return MatterStatusOk;
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    vexo_check(matter != nullptr && static_cast<unsigned>(mode) <= MatterSwitchStartupModeLast);
    return MatterStatusOk;
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* out) {
    vexo_check(matter != nullptr && out != nullptr);
    return MatterStatusTimeout;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out) {
    vexo_check(matter != nullptr && out != nullptr);
    *out = MatterCommissionedFabrics{};
    return MatterStatusOk;
}

MatterStatus matter_factory_reset(Matter* matter) {
    vexo_check(matter != nullptr);
    return MatterStatusTimeout;
}

VexoPubSub* matter_get_pubsub(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->pubsub;
}

VexoState* matter_get_switch_state(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->switch_state;
}

MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type) {
    vexo_check(matter != nullptr && static_cast<unsigned>(type) < MatterCertificationTypeMax);
    return MatterStatusFsError;
}

MatterStatus matter_get_certification_config(Matter* matter, MatterCertificationConfig* out) {
    vexo_check(matter != nullptr && out != nullptr);
    *out = {MatterCertificationTypeMax, MatterCertificationTypeMax};
    return MatterStatusOk;
}

} // extern "C"
