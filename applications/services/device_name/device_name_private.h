#pragma once

// The device-name service's state, its requests, its settings and the cloud link it publishes
// through, shared by its files and its tests.

#include "device_name.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <stddef.h>

#define DEVICE_NAME_TAG "DeviceName"
#define DEVICE_NAME_SETTINGS_PATH "/data/settings.json"
#define DEVICE_NAME_SETTINGS_VERSION 1
#define DEVICE_NAME_DEFAULT "KUVO Bar"
/** The cloud topic of the name and its quality of service (at least once). */
#define DEVICE_NAME_CLOUD_TOPIC "state"
#define DEVICE_NAME_CLOUD_QOS 1u

/** Custom event bit of the service's loop: publish the name to the cloud again. */
#define DEVICE_NAME_EVENT_REPUBLISH 1u

typedef struct {
    char name[DEVICE_NAME_MAX_LENGTH + 1];
} DeviceNameSettingsV1;

typedef DeviceNameSettingsV1 DeviceNameSettings;

typedef enum {
    DeviceNameMessageTypeGetName = 0,
    DeviceNameMessageTypeSetName = 1,
    DeviceNameMessageTypeMqttPublish = 2,
} DeviceNameMessageType;

typedef struct {
    /** Set (bit 0) once answered; NULL for MqttPublish, which nobody waits for. */
    VexoApiLock api_lock;
    DeviceNameMessageType type;
    union {
        struct {
            VexoString* name;
        } get_name;
        struct {
            const VexoString* name;
            DeviceNameError* error;
        } set_name;
    };
} DeviceNameMessage;

/**
 * What the service needs of the cloud link: a way to publish and a channel that reports when the
 * link comes up connected and linked. The MQTT client provides it; tests stand in for it.
 */
typedef struct {
    /** Publishes `size` bytes of `data` on the device's session topic `topic` with `qos`; false
     * when the link refuses (not connected, not linked, full). Called on the service thread; may
     * wait for the link's own thread. */
    bool (*publish)(void* link, uint8_t qos, const char* topic, const void* data, size_t size);
    /** The link's event channel. */
    VexoPubSub* (*get_pubsub)(void* link);
    /** Whether `event`, a message of that channel, is a status change to connected-and-linked. */
    bool (*is_connected_linked)(const void* event);
} DeviceNameCloudInterface;

struct DeviceName {
    VexoEventLoop* event_loop;
    VexoMessageQueue* queue;
    VexoPubSub* pubsub;
    DeviceNameSettings settings;
    /** NULL while the firmware has no cloud link. */
    const DeviceNameCloudInterface* cloud;
    void* cloud_link;
    VexoPubSubSubscription* cloud_subscription;
};

/** Runs on the calling thread, which becomes the service thread and must carry the application
 * id "device_name" (its settings file is resolved with it). Loads the settings, logs the name and
 * follows `cloud` (which may be NULL) for the rest of the object's life. */
DeviceName* device_name_alloc(const DeviceNameCloudInterface* cloud, void* cloud_link);
/** Runs the loop until the thread is told to exit. */
void device_name_run(DeviceName* instance);
/** On the service thread, after the loop has stopped. */
void device_name_free(DeviceName* instance);

/** Fills `settings` from the settings file, repairing it with the default where needed. */
void device_name_settings_load(DeviceNameSettings* settings);
/** Writes `settings` to the file; false when it could not be written. */
bool device_name_settings_save(const DeviceNameSettings* settings);
