/*
 * Supplies power_get_pubsub and the record "power" from one static object; power_stand_in_create
 * has to run before anything subscribes or publishes, because it allocates the channel.
 */
#include "power_stand_in.h"

#include <core/pubsub.h>
#include <core/record.h>

#include <mutex>

struct Power {
    VexoPubSub* pubsub;
};

namespace {

Power g_power{};

} // namespace

extern "C" VexoPubSub* power_get_pubsub(Power* power) {
    return power->pubsub;
}

void power_stand_in_create() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_power.pubsub = vexo_pubsub_alloc();
        vexo_record_create("power", &g_power);
    });
}

void power_stand_in_publish(uint8_t type) {
    const uint8_t event[1] = {type};
    vexo_pubsub_publish(g_power.pubsub, event);
}
