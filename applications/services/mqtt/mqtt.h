#pragma once

/*
 * The MQTT client: the device's link to the cloud broker.
 *
 * It chooses the broker from its profile setting, connects (MQTT 5; TLS 1.3 with the device's
 * own certificate, whose key stays on the co-processor, for the cloud profiles and "mqtts://"
 * custom brokers), announces presence with an online message and a last will, reconnects after a
 * doubling delay (2 s up to 60 s), and keeps the account that decides whether the device is linked
 * to a user's cloud session. While not linked it uses the device's own topics
 * ("devices/<serial>/...") and offers account linking; once linked, the session's topics
 * ("sessions/<session id>/..."), which are the only ones callers publish and subscribe on.
 *
 * Thread: "MqttSrv" owns the client, its connection, its settings ("/data/settings.json") and its
 * saved account ("/data/state.json"). Every function below except mqtt_get_pubsub and the message
 * accessors hands a request to that thread and blocks until it has been carried out; they may be
 * called from any thread except the client's own (a subscription or event callback), never from an
 * interrupt. A NULL client, topic, data or callback, a zero data size, a QoS above 2 or a profile
 * above 3 stops the system.
 */

#include <core/pubsub.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "mqtt"

typedef enum {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
    MqttStatusMax = 4,
} MqttStatus;

typedef enum {
    MqttProfileIdDevelopment = 0,
    MqttProfileIdProduction = 1,
    MqttProfileIdLocal = 2,
    MqttProfileIdCustom = 3,
} MqttProfileId;

typedef enum {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef enum {
    /** MQTT property 2, an integer (seconds). */
    MqttPropertyTypeExpiryInterval = 0,
    /** MQTT property 8, a string. */
    MqttPropertyTypeResponseTopic = 1,
    /** MQTT property 9, binary data. */
    MqttPropertyTypeCorrelationData = 2,
} MqttPropertyType;

/** A property of an outgoing message. */
typedef struct {
    MqttPropertyType type;
    union {
        int32_t integer;
        const char* string;
    } value;
    /** For correlation data: the number of bytes of `value.string` (which may hold zero bytes);
     * 0 means up to its terminating zero. Unused for the other types. */
    size_t size;
} MqttProperty;

typedef enum {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
} MqttEventType;

/** Published on mqtt_get_pubsub's channel, on the client's thread. */
typedef struct {
    MqttEventType type;
    union {
        /** StatusChanged: the new status. */
        MqttStatus status;
        /** LinkPinReceived: the PIN (valid during delivery) and when it expires (0: not said). */
        struct {
            const char* pin;
            time_t expires_at;
        } link_pin;
    };
} MqttEvent;

/** The linked account, as far as known: strings given by the caller (each may be NULL). */
typedef struct {
    VexoString* session_id;
    VexoString* email;
    VexoString* user_id;
    bool is_valid;
} MqttSessionInfo;

typedef struct Mqtt Mqtt;
/** A received message; valid only during the subscription callback. */
typedef struct MqttMessage MqttMessage;
/** A subscription record; the client owns it. */
typedef struct MqttSubscription MqttSubscription;

/** Runs on the client's thread; must not call the blocking functions of this header. */
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

/** The client's entry ("MqttSrv"); never returns. */
int32_t mqtt_srv(void* context);

/** Entry of "MqttHttpProxySrv": passes the cloud's HTTP requests (session topic "http-request") to
 * the device's own HTTP API and publishes the answers. Never returns. */
int32_t mqtt_http_proxy_srv(void* context);

/** Entry of "MqttStreamingSrv": streams the device's state to the cloud on request (session topic
 * "stream-request"). Never returns. */
int32_t mqtt_streaming_srv(void* context);

MqttStatus mqtt_get_status(Mqtt* mqtt);

/** Asks the cloud for a link PIN (which arrives as MqttEventTypeLinkPinReceived). False unless
 * connected and not linked, or when the request could not be sent. */
bool mqtt_request_link_pin(Mqtt* mqtt);

/** Unlinks the device (telling the cloud when linked): a new client id, the device topics again. */
void mqtt_unlink(Mqtt* mqtt);

/** Copies the session id, user id and e-mail into the strings `info` names (NULL ones are skipped)
 * and sets `is_valid` when the device is linked. */
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);

/** The profile; its URL into `custom_url` (when not NULL) for the custom profile. */
MqttProfileId mqtt_get_profile(Mqtt* mqtt, VexoString* custom_url);

/** Stores the profile (for the custom profile also `custom_url` when not NULL, cut to 512
 * characters) and reconnects at once. False, with everything as it was, when it could not be
 * stored: a custom URL that begins with neither "mqtts://" nor "mqtt://", or the settings file
 * could not be written. */
bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile, const char* custom_url);

/** Publishes `size` bytes of `data` on the session's "up" topic `topic`. False, with a log line,
 * when the message was not sent: not connected or not linked, the send buffer full (51,200 bytes
 * handed over and not yet sent), or refused by the library (a topic with wildcards, too long, or a
 * message above the broker's maximum packet size). */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);

/** As mqtt_publish, with `count` properties (`properties` may be NULL when `count` is 0). */
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* properties, size_t count);

/** Releases data handed to mqtt_publish_detached; runs on the client's thread. */
typedef void (*MqttPublishRelease)(void* context);

/** As mqtt_publish, for callers that must not wait for the client's thread (it may be busy in a
 * handshake): hands the message over and returns at once. `data` stays the caller's until
 * `release(release_context)` runs on the client's thread after the publish was tried; a refusal
 * there is logged, not returned. False, with "Dropping %u bytes from topic '%s'" and without
 * calling `release`, when 8 such messages already wait for the client's thread. Any thread. */
bool mqtt_publish_detached(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                           MqttPublishRelease release, void* release_context);

/** Subscribes `callback` to the session's "down" topic `topic`: sent to the broker at once when
 * linked and connected, and again after every (re)connect while linked. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context);

/** Forgets `subscription` (freed) and reconnects at once, so that the broker drops it too. */
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription);

/** The channel of `MqttEvent`s. Any thread; never blocks. */
VexoPubSub* mqtt_get_pubsub(Mqtt* mqtt);

/** The message's payload (not terminated) and its size in `size`. */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);

/** A string property (response topic, or correlation data without zero bytes) into `out`; false
 * when absent, empty, or (correlation data) holding a zero byte. A response topic under the
 * session's "up" topics is shortened to what follows "sessions/<id>/up/v1/", ready for
 * mqtt_publish; another one is kept whole (and logged). An integer type stops the system. */
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, VexoString* out);

/** The correlation data's bytes (valid during the callback) and their number; false when absent or
 * empty. Another type stops the system. */
bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type, const void** data,
                                      size_t* size);

/** An integer property (expiry interval); false when absent. A string type stops the system. */
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out);

#ifdef __cplusplus
}
#endif
