// A client that never connects, for tests of other modules that start "MqttSrv" without a
// network, Wi-Fi or broker: the record, kept subscriptions, publishing refused.

#include "mqtt.h"

#include <string>
#include <vector>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>

namespace {

struct StandInSubscription {
    std::string topic;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* context;
};

struct StandIn {
    VexoEventLoop* event_loop;
    VexoMutex* mutex;
    // Never published on.
    VexoPubSub* events;
    std::vector<StandInSubscription*> subscriptions;
};

} // namespace

extern "C" {

int32_t mqtt_srv(void* context) {
    (void)context;
    auto* mqtt = new StandIn{};
    mqtt->event_loop = vexo_event_loop_alloc();
    mqtt->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    mqtt->events = vexo_pubsub_alloc();
    vexo_record_create(RECORD_MQTT, mqtt);
    VEXO_LOG_I("Mqtt", "Not available on this build");
    for(;;) {
        vexo_event_loop_run(mqtt->event_loop);
    }
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    vexo_check(mqtt != nullptr && topic != nullptr && data != nullptr && size != 0);
    vexo_check(static_cast<unsigned>(qos) <= MqttQosExactlyOnce);
    return false;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    vexo_check(mqtt != nullptr && topic != nullptr && callback != nullptr);
    vexo_check(static_cast<unsigned>(qos) <= MqttQosExactlyOnce);
    auto* stand_in = reinterpret_cast<StandIn*>(mqtt);
    auto* subscription = new StandInSubscription{topic, qos, callback, context};
    vexo_check(vexo_mutex_acquire(stand_in->mutex, VexoWaitForever) == VexoStatusOk);
    stand_in->subscriptions.push_back(subscription);
    vexo_check(vexo_mutex_release(stand_in->mutex) == VexoStatusOk);
    return reinterpret_cast<MqttSubscription*>(subscription);
}

VexoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    vexo_check(mqtt != nullptr);
    return reinterpret_cast<StandIn*>(mqtt)->events;
}

// No message ever arrives.
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vexo_check(message != nullptr && size != nullptr);
    vexo_crash("no message arrives at a client that never connects");
}

} // extern "C"
