#pragma once

/*
 * The MQTT client: the device's link to the cloud broker.
 *
 * This is the client's first slice: it publishes the record "mqtt" and stays unavailable, as a
 * client that never connects does. Publishing returns false; subscriptions are kept (so they would
 * be sent once connected) but no message ever arrives. The connection, account linking, the topic
 * paths, the HTTP proxy and state streaming come with the client itself.
 *
 * Thread: "MqttSrv" owns the client. The functions below may be called from any thread except
 * from a subscription callback (which runs on the client's thread); never from an interrupt. A
 * NULL client, topic, data or callback, a zero data size or a QoS above 2 stops the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "mqtt"

typedef enum {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef struct Mqtt Mqtt;
/** A received message; valid only during the subscription callback. */
typedef struct MqttMessage MqttMessage;
/** A subscription record; the client owns it. */
typedef struct MqttSubscription MqttSubscription;

/** Runs on the client's thread; must not call the functions of this header. */
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

/** The client's entry ("MqttSrv"); never returns. */
int32_t mqtt_srv(void* context);

/** Publishes `size` bytes of `data` on the session's "up" topic `topic`. False when the message
 * was not sent (not connected, not linked, send buffer full). */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);

/** Subscribes `callback` to the session's "down" topic `topic`, kept across reconnects. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context);

/** The message's payload (not terminated) and its size in `size`. */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);

#ifdef __cplusplus
}
#endif
