// The service thread "DeviceNameSrv", with the MQTT client as its cloud link: the name goes to
// the session's "state" topic after each rename and whenever the link comes up linked.

#include "device_name_private.h"

#include <mqtt.h>

#include <core/record.h>

namespace {

bool cloud_publish(void* link, uint8_t qos, const char* topic, const void* data, size_t size) {
    return mqtt_publish(static_cast<Mqtt*>(link), static_cast<MqttQos>(qos), topic, data, size);
}

VexoPubSub* cloud_pubsub(void* link) {
    return mqtt_get_pubsub(static_cast<Mqtt*>(link));
}

bool cloud_is_connected_linked(const void* message) {
    const auto* event = static_cast<const MqttEvent*>(message);
    return event->type == MqttEventTypeStatusChanged && event->status == MqttStatusConnectedLinked;
}

constexpr DeviceNameCloudInterface kMqttLink = {cloud_publish, cloud_pubsub, cloud_is_connected_linked};

} // namespace

extern "C" int32_t device_name_srv(void* context) {
    (void)context;
    // The client publishes its record before it waits for anything of its own.
    DeviceName* instance = device_name_alloc(&kMqttLink, vexo_record_open(RECORD_MQTT));
    vexo_record_create(RECORD_DEVICE_NAME, instance);
    device_name_run(instance);
    return 0;
}
