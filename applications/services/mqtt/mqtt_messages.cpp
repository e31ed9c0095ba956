// Publishing, the subscription table and received messages.

#include "mqtt_private.h"

#include <core/check.h>
#include <core/log.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string topic_path(const Mqtt* mqtt, MqttScope scope, MqttDirection direction, std::string_view topic) {
    // Uses the session id of the moment, so a path built under an earlier session must not be
    // reused.
    return mqtt_make_topic_path(scope, mqtt->device_serial, mqtt->saved_state.session_id, direction, topic);
}

using Properties = std::unique_ptr<mosquitto_property, void (*)(mosquitto_property*)>;

// The library wants the address of the list pointer, which a unique_ptr does not pass; this adapts
// the call for use as its deleter.
void free_properties(mosquitto_property* list) {
    mosquitto_property_free_all(&list);
}

// The caller's properties in the library's form; false when one does not fit MQTT's limits.
bool convert_properties(const MqttProperty* properties, size_t count, mosquitto_property** out) {
    // Properties are added to the list one by one, so after a failure it may hold the earlier
    // ones. The caller must free it whatever the result.
    for(size_t i = 0; i < count; ++i) {
        const MqttProperty& property = properties[i];
        int rc = MOSQ_ERR_INVAL;
        switch(property.type) {
        case MqttPropertyTypeExpiryInterval:
            rc = mosquitto_property_add_int32(out, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, static_cast<uint32_t>(property.value.integer));
            break;
        case MqttPropertyTypeResponseTopic:
            vexo_check(property.value.string != nullptr);
            // A response topic is a topic to publish on: no wildcards.
            if(mosquitto_pub_topic_check(property.value.string) != MOSQ_ERR_SUCCESS) return false;
            rc = mosquitto_property_add_string(out, MQTT_PROP_RESPONSE_TOPIC, property.value.string);
            break;
        case MqttPropertyTypeCorrelationData: {
            vexo_check(property.value.string != nullptr);
            // Size 0 means the value is text ending in a null; a given size lets the value contain
            // zero bytes.
            const size_t size = property.size != 0 ? property.size : std::strlen(property.value.string);
            // MQTT gives binary data a two-byte length. Without this check the cast below would
            // turn 65536 into 0.
            if(size > UINT16_MAX) return false;
            rc = mosquitto_property_add_binary(out, MQTT_PROP_CORRELATION_DATA, property.value.string, static_cast<uint16_t>(size));
            break;
        }
        default:
            vexo_crash("unknown MQTT property");
        }
        if(rc != MOSQ_ERR_SUCCESS) return false;
    }
    return true;
}

// Bytes that MQTT's variable-length integer takes, seven bits to a byte: 127 needs one, 128 two
// and 16384 three. Zero still takes one.
size_t varint_size(size_t value) {
    size_t bytes = 1;
    while(value >= 128) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

// The PUBLISH packet's whole size as it goes out, fixed header included.
size_t publish_packet_size(const std::string& path, MqttQos qos, size_t payload, const MqttProperty* properties,
                           size_t count) {
    // Bytes of the property list without its own length prefix, which is added further down.
    size_t listed = 0;
    for(size_t i = 0; i < count; ++i) {
        const MqttProperty& property = properties[i];
        if(property.type == MqttPropertyTypeExpiryInterval) {
            // One byte for the property's identifier and four for the integer.
            listed += 1 + 4;
        } else {
            // The same choice of length as in convert_properties; if the two differed, the size
            // checked would not be the size sent.
            const size_t size = property.type == MqttPropertyTypeCorrelationData && property.size != 0
                                    ? property.size
                                    : std::strlen(property.value.string);
            // Identifier, two-byte length, then the value.
            listed += 1 + 2 + size;
        }
    }
    // Topic length and topic, a packet id only above QoS 0, the property list with its length, and
    // the payload. A 20-byte path at QoS 1 with an expiry interval and 100 payload bytes gives 2 +
    // 20 + 2 + 1 + 5 + 100 = 130.
    const size_t remaining = 2 + path.size() + (qos > MqttQosAtMostOnce ? 2 : 0) + varint_size(listed) + listed + payload;
    // The type byte and the remaining length's own size come on top: 130 takes two bytes, so that
    // packet is 133.
    return 1 + varint_size(remaining) + remaining;
}

// Correlation data counts as a string here because the string getter also offers it as text.
bool is_string_type(MqttPropertyType type) {
    return type == MqttPropertyTypeResponseTopic || type == MqttPropertyTypeCorrelationData;
}

} // namespace

// The scopes exclude each other: once the link is made, the device scope stops being usable and
// the session scope starts.
bool mqtt_scope_usable(const Mqtt* mqtt, MqttScope scope) {
    return (scope == MqttScopeDevice && mqtt->status == MqttStatusConnectedNotLinked)
           || (scope == MqttScopeSession && mqtt->status == MqttStatusConnectedLinked);
}

bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
                           const MqttProperty* properties, size_t count) {
    // True from this function means that the library took the message, not that the broker has it.
    // False means that nothing was added to the send buffer count.
    if(!mqtt_scope_usable(mqtt, scope) || mqtt->conn == nullptr) {
        // Only the first of a run of refusals in one scope is logged as an error; the repeats go
        // to debug. A refusal in the other scope is an error again.
        const bool repeated = mqtt->refusal_logged_scope == static_cast<int>(scope);
        mqtt->refusal_logged_scope = static_cast<int>(scope);
        vexo_log_print_format(repeated ? VexoLogLevelDebug : VexoLogLevelError, kMqttTag,
                              "Unable to publish: scope: %d, status: %d", static_cast<int>(scope),
                              static_cast<int>(mqtt->status));
        return false;
    }
    // Compares what is already in flight, without this message, so the count may pass the limit by
    // the last message accepted.
    if(mqtt->send_buffer >= kMqttSendBufferMax) {
        VEXO_LOG_W(kMqttTag, "Dropping %u bytes from topic '%s'", static_cast<unsigned>(size), topic);
        return false;
    }
    const std::string path = topic_path(mqtt, scope, MqttDirection::Up, topic);
    mosquitto_property* list = nullptr;
    const bool converted = convert_properties(properties, count, &list);
    // Takes the list even when the conversion failed, so a partly built one is freed on each way
    // out. The library does not take ownership of the properties it is given.
    Properties owned(list, free_properties);
    int mid = 0;
    // Refused here, by its exact size: the library's own check of the broker's maximum reckons a
    // little short, and a packet it passes and then finds too large aborts the library.
    const bool fits = mqtt->broker_packet_max == 0
                      || publish_packet_size(path, qos, size, properties, count) <= mqtt->broker_packet_max;
    // The tests come before the call because it takes the payload size as an int, and a larger
    // size_t would not survive the cast.
    const int rc = !converted || size > INT32_MAX ? MOSQ_ERR_INVAL
                   : !fits                       ? MOSQ_ERR_OVERSIZE_PACKET
                       : mosquitto_publish_v5(mqtt->conn, &mid, path.c_str(), static_cast<int>(size), data, qos, false, list);
    if(rc != MOSQ_ERR_SUCCESS) {
        VEXO_LOG_E(kMqttTag, "Publish to '%s' refused: %s", topic, mosquitto_strerror(rc));
        return false;
    }
    // The library may have written it at once and reported it already.
    if(mqtt->conn != nullptr && mqtt->in_flight.find(mid) == mqtt->in_flight.end() && mqtt->published.erase(mid) == 0) {
        // Reached only when no report came during the publish call. An early report was left in
        // the published set, and the erase in the condition uses it up, so a later message with
        // the same id is not mistaken for it.
        mqtt->in_flight[mid] = size;
        mqtt->send_buffer += size;
    }
    mqtt_connection_watch(mqtt);
    return true;
}

// Takes a sent message off the send buffer count. With messages of 100 and 40 bytes in flight the
// count is 140, and the report of the first leaves 40.
void mqtt_on_published(Mqtt* mqtt, int mid) {
    const auto found = mqtt->in_flight.find(mid);
    if(found == mqtt->in_flight.end()) {
        // An id not in flight was reported before the publish call returned; it is noted for
        // mqtt_publish_internal, which then does not count that message.
        mqtt->published.insert(mid);
        return;
    }
    mqtt->send_buffer -= found->second;
    mqtt->in_flight.erase(found);
}

// The three go together: the count is the sum of the sizes in flight, and a rest left in it would
// press on the limit with no report to take it off.
void mqtt_send_buffer_clear(Mqtt* mqtt) {
    mqtt->in_flight.clear();
    mqtt->published.clear();
    mqtt->send_buffer = 0;
}

// The entry joins the table even when its scope is not usable yet or the library refuses it, so
// the result is never null and does not show that the subscription is active. The same topic may
// be entered more than once.
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
                                          MqttSubscriptionCallback callback, void* context) {
    auto* subscription = new MqttSubscription{topic, scope, qos, callback, context};
    mqtt->subscriptions.push_back(subscription);
    mqtt_subscription_activate(mqtt, subscription);
    return subscription;
}

// Sends the subscription if its scope is usable now, and otherwise leaves it untouched in the
// table, so it can be called again after the status changes. The path is made afresh for the
// current session.
void mqtt_subscription_activate(Mqtt* mqtt, MqttSubscription* subscription) {
    if(!mqtt_scope_usable(mqtt, subscription->scope) || mqtt->conn == nullptr) return;
    const std::string path = topic_path(mqtt, subscription->scope, MqttDirection::Down, subscription->topic);
    VEXO_LOG_D(kMqttTag, "Subscribing to %s", path.c_str());
    // No message id is asked for, so success here means only that the request was accepted for
    // sending, not that the broker granted it.
    const int rc = mosquitto_subscribe_v5(mqtt->conn, nullptr, path.c_str(), subscription->qos, 0, nullptr);
    if(rc != MOSQ_ERR_SUCCESS) {
        VEXO_LOG_E(kMqttTag, "Subscribe to '%s' refused: %s", subscription->topic.c_str(), mosquitto_strerror(rc));
        return;
    }
    mqtt_connection_watch(mqtt);
}

void mqtt_dispatch(Mqtt* mqtt, const mosquitto_message* message, const mqtt5__property* properties) {
    const std::string_view topic = message->topic;
    // A length of zero or less becomes 0, so the conversion to an unsigned size cannot yield a
    // huge number.
    const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    if(size > kMqttPayloadMax) {
        VEXO_LOG_E(kMqttTag, "Dropping %u bytes from '%s': too large", static_cast<unsigned>(size), message->topic);
        return;
    }
    // The payload may be a token: the trace shows how much arrived, never what.
    VEXO_LOG_T(kMqttTag, "MQTT MSG QOS%u %s : %u bytes", static_cast<unsigned>(message->qos), message->topic,
               static_cast<unsigned>(size));
    // If the path cannot be shortened, the full topic is kept and compared as it is.
    std::string_view short_topic = topic;
    if(const auto found = mqtt_topic_short_down(topic)) {
        short_topic = *found;
    } else {
        VEXO_LOG_E(kMqttTag, "Malformed topic path");
    }
    // Exists only during this call, so callbacks must copy what they want to keep.
    const MqttMessage wrapped{message, properties};
    // A callback may unsubscribe or reconnect; the table is walked over a copy.
    const std::vector<MqttSubscription*> table = mqtt->subscriptions;
    for(MqttSubscription* subscription : table) {
        // Exact comparison of short topics, without wildcards or a look at the scope. Several
        // subscriptions to one topic are called in table order.
        if(subscription->topic == short_topic) subscription->callback(&wrapped, subscription->callback_context);
    }
}

extern "C" {

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vexo_check(message != nullptr && size != nullptr);
    *size = message->message->payloadlen > 0 ? static_cast<size_t>(message->message->payloadlen) : 0;
    // Points into the library's message and holds only during the callback. Go by the size, as an
    // empty message need not have a payload pointer.
    return message->message->payload;
}

bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type, const void** data,
                                      size_t* size) {
    vexo_check(message != nullptr && data != nullptr && size != nullptr && type == MqttPropertyTypeCorrelationData);
    void* value = nullptr;
    uint16_t length = 0;
    if(mosquitto_property_read_binary(message->properties, MQTT_PROP_CORRELATION_DATA, &value, &length, false) == nullptr) {
        return false;
    }
    // The library hands over a copy of its own; the message keeps it for the callback's length.
    message->correlation.assign(static_cast<const char*>(value), length);
    // The library allocates its copy with malloc, so it goes back through free, before the early
    // return below.
    std::free(value);
    // An empty value is reported as if the property were absent. Otherwise the data stays good
    // until this property is read again or the message ends.
    if(length == 0) return false;
    *data = message->correlation.data();
    *size = message->correlation.size();
    return true;
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, VexoString* out) {
    vexo_check(message != nullptr && out != nullptr && is_string_type(type));
    if(type == MqttPropertyTypeCorrelationData) {
        const void* data = nullptr;
        size_t size = 0;
        if(!mqtt_message_get_binary_property(message, type, &data, &size)) return false;
        const std::string_view text(static_cast<const char*>(data), size);
        // The output is set from a C string, which would cut "ab\0cd" to "ab". Such a value is
        // refused here, while the binary getter still delivers it whole.
        if(text.find('\0') != std::string_view::npos) return false;
        vexo_string_set_str(out, std::string(text).c_str());
        return true;
    }
    char* value = nullptr;
    if(mosquitto_property_read_string(message->properties, MQTT_PROP_RESPONSE_TOPIC, &value, false) == nullptr) return false;
    // Copied so that the library's string can be freed once, ahead of the different returns.
    const std::string topic = value;
    std::free(value);
    if(topic.empty()) return false;
    if(const auto found = mqtt_topic_short_session_up(topic)) {
        // The short form is what mqtt_publish_internal expects as its topic, since it builds the
        // full path itself.
        vexo_string_set_str(out, std::string(*found).c_str());
    } else {
        VEXO_LOG_E(kMqttTag, "Malformed response topic");
        // A topic of another form is still handed over in full, and the call succeeds.
        vexo_string_set_str(out, topic.c_str());
    }
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out) {
    vexo_check(message != nullptr && out != nullptr && type == MqttPropertyTypeExpiryInterval);
    // The result tells whether the property is present, so an interval of 0 still gives true.
    return mosquitto_property_read_int32(message->properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, out, false) != nullptr;
}

} // extern "C"
