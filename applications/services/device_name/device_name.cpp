// The device-name service: one request at a time from its queue; a name is stored before it is
// published or announced, and a name that could not be stored changes nothing.

#include "device_name_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstring>

namespace {

constexpr uint32_t kAnswered = 1;
constexpr uint32_t kQueueLength = 1;

void publish_to_cloud(DeviceName* instance) {
    if (instance->cloud == nullptr) {
        return;
    }
    cJSON* message = cJSON_CreateObject();
    cJSON_AddStringToObject(message, "name", instance->settings.name);
    char* text = cJSON_PrintUnformatted(message);
    cJSON_Delete(message);
    vexo_check(text != nullptr);
    if (!instance->cloud->publish(instance->cloud_link, DEVICE_NAME_CLOUD_QOS, DEVICE_NAME_CLOUD_TOPIC, text,
                                  std::strlen(text))) {
        // The link comes back connected and linked before it can take anything, and then the
        // name goes out again.
        VEXO_LOG_D(DEVICE_NAME_TAG, "Cloud did not take the name");
    }
    cJSON_free(text);
}

DeviceNameError set_name(DeviceName* instance, const char* name) {
    const DeviceNameError error = device_name_validate(name);
    if (error != DeviceNameErrorNone) {
        return error;
    }
    // Stored first and kept only once stored, so that nobody is told of a name that the next start
    // would not have.
    DeviceNameSettings changed = instance->settings;
    std::strncpy(changed.name, name, sizeof(changed.name) - 1);
    changed.name[sizeof(changed.name) - 1] = '\0';
    if (!device_name_settings_save(&changed)) {
        return DeviceNameErrorSaveFailed;
    }
    instance->settings = changed;
    VEXO_LOG_I(DEVICE_NAME_TAG, "New name: %s", instance->settings.name);
    publish_to_cloud(instance);
    DeviceNameEvent event{};
    event.type = DeviceNameEventTypeNameChanged;
    event.name_changed.name = instance->settings.name;
    vexo_pubsub_publish(instance->pubsub, &event);
    return DeviceNameErrorNone;
}

void on_message(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* instance = static_cast<DeviceName*>(context);
    DeviceNameMessage message{};
    vexo_check(vexo_message_queue_get(instance->queue, &message, 0) == VexoStatusOk);
    switch (message.type) {
    case DeviceNameMessageTypeGetName:
        vexo_check(message.get_name.name != nullptr);
        vexo_string_set_str(message.get_name.name, instance->settings.name);
        break;
    case DeviceNameMessageTypeSetName:
        vexo_check(message.set_name.name != nullptr && message.set_name.error != nullptr);
        *message.set_name.error = set_name(instance, vexo_string_get_cstr(message.set_name.name));
        break;
    case DeviceNameMessageTypeMqttPublish:
        publish_to_cloud(instance);
        break;
    default:
        vexo_crash("Unknown device name message");
    }
    if (message.api_lock != nullptr) {
        vexo_event_flag_set(message.api_lock, kAnswered);
    }
}

void on_custom_event(uint32_t events, void* context) {
    if (events & DEVICE_NAME_EVENT_REPUBLISH) {
        publish_to_cloud(static_cast<DeviceName*>(context));
    }
}

// On the cloud link's thread, which must never wait for this service: it may itself be waiting
// for that thread to take a publish.
void on_cloud_event(const void* event, void* context) {
    auto* instance = static_cast<DeviceName*>(context);
    if (!instance->cloud->is_connected_linked(event)) {
        return;
    }
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeMqttPublish;
    if (vexo_message_queue_put(instance->queue, &message, 0) != VexoStatusOk) {
        // The queue holds another caller's request; the loop publishes once it comes round.
        vexo_event_loop_set_custom_event(instance->event_loop, DEVICE_NAME_EVENT_REPUBLISH);
    }
}

void request(DeviceName* instance, DeviceNameMessage* message) {
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message->api_lock = lock;
    vexo_check(vexo_message_queue_put(instance->queue, message, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

} // namespace

DeviceName* device_name_alloc(const DeviceNameCloudInterface* cloud, void* cloud_link) {
    auto* instance = new DeviceName{};
    instance->event_loop = vexo_event_loop_alloc();
    instance->queue = vexo_message_queue_alloc(kQueueLength, sizeof(DeviceNameMessage));
    instance->pubsub = vexo_pubsub_alloc();
    device_name_settings_load(&instance->settings);
    VEXO_LOG_I(DEVICE_NAME_TAG, "Device name: %s", instance->settings.name);
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->queue, VexoEventLoopEventIn, on_message,
                                            instance);
    vexo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    if (cloud != nullptr) {
        instance->cloud = cloud;
        instance->cloud_link = cloud_link;
        instance->cloud_subscription = vexo_pubsub_subscribe(cloud->get_pubsub(cloud_link), on_cloud_event, instance);
    }
    return instance;
}

void device_name_run(DeviceName* instance) {
    vexo_event_loop_run(instance->event_loop);
}

void device_name_free(DeviceName* instance) {
    if (instance->cloud_subscription != nullptr) {
        vexo_pubsub_unsubscribe(instance->cloud->get_pubsub(instance->cloud_link), instance->cloud_subscription);
    }
    vexo_event_loop_unsubscribe(instance->event_loop, instance->queue);
    vexo_event_loop_free(instance->event_loop);
    vexo_message_queue_free(instance->queue);
    // Channels live as long as the system; the service's own is left to its subscribers.
    delete instance;
}

extern "C" {

void device_name_get(DeviceName* instance, VexoString* name) {
    vexo_check(instance != nullptr && name != nullptr);
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeGetName;
    message.get_name.name = name;
    request(instance, &message);
}

DeviceNameError device_name_set(DeviceName* instance, const VexoString* name) {
    vexo_check(instance != nullptr && name != nullptr);
    DeviceNameError error = DeviceNameErrorMax;
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeSetName;
    message.set_name.name = name;
    message.set_name.error = &error;
    request(instance, &message);
    return error;
}

VexoPubSub* device_name_get_pubsub(DeviceName* instance) {
    vexo_check(instance != nullptr);
    return instance->pubsub;
}

} // extern "C"
