// First slice of the MQTT client: the record, kept subscriptions, no connection (see mqtt.h).

#include "mqtt.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>

#include <string>
#include <vector>

struct MqttSubscription {
    std::string topic;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* context;
};

struct MqttMessage {
    const void* data;
    size_t size;
};

struct Mqtt {
    VexoEventLoop* event_loop;
    VexoMutex* mutex;
    // Holds pointers so that the handle a subscriber was given stays valid when the vector grows;
    // changed under `mutex`.
    std::vector<MqttSubscription*> subscriptions;
};

extern "C" {

int32_t mqtt_srv(void* context) {
    (void)context;
    auto* mqtt = new Mqtt{};
    mqtt->event_loop = vexo_event_loop_alloc();
    mqtt->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    // Comes after the loop and mutex are set up: once the record exists, another thread may
    // subscribe and lock the mutex.
    vexo_record_create(RECORD_MQTT, mqtt);
    VEXO_LOG_I("Mqtt", "Not available on this build");
    // Running the loop again whenever it returns keeps this function from ever returning, so
    // `mqtt` is never freed.
    for(;;) {
        vexo_event_loop_run(mqtt->event_loop);
    }
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    vexo_check(mqtt != nullptr && topic != nullptr && data != nullptr && size != 0);
    // The cast folds both bounds into one comparison: -1 becomes 4294967295, which is above 2 and
    // stops the system.
    vexo_check(static_cast<unsigned>(qos) <= MqttQosExactlyOnce);
    return false;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    vexo_check(mqtt != nullptr && topic != nullptr && callback != nullptr);
    vexo_check(static_cast<unsigned>(qos) <= MqttQosExactlyOnce);
    // The topic text is copied, so the caller's buffer may go after the call; `context` is kept as
    // a bare pointer.
    auto* subscription = new MqttSubscription{topic, qos, callback, context};
    vexo_check(vexo_mutex_acquire(mqtt->mutex, VexoWaitForever) == VexoStatusOk);
    mqtt->subscriptions.push_back(subscription);
    vexo_check(vexo_mutex_release(mqtt->mutex) == VexoStatusOk);
    return subscription;
}

// Hands out the stored pointer without copying the payload, so the result must not outlive the
// message's data.
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vexo_check(message != nullptr && size != nullptr);
    *size = message->size;
    return message->data;
}

} // extern "C"
