// Account linking: a device that belongs to nobody asks the cloud for a PIN, the user enters it in
// the cloud, and the cloud hands the device its session and token; unlinking goes back.

#include "mqtt_private.h"

#include <core/log.h>

#include <cstring>

namespace {

void copy_field(char* destination, size_t capacity, const std::string& value) {
    std::strncpy(destination, value.c_str(), capacity - 1);
    destination[capacity - 1] = '\0';
}

void publish_event(Mqtt* mqtt, MqttEventType type) {
    MqttEvent event{};
    event.type = type;
    vexo_pubsub_publish(mqtt->event_pubsub, &event);
}

void on_otp(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    const auto otp = mqtt_link_otp_parse(data, size);
    if(!otp) return;
    VEXO_LOG_I(kMqttTag, "Link PIN received");
    MqttEvent event{};
    event.type = MqttEventTypeLinkPinReceived;
    event.link_pin.pin = otp->code.c_str();
    event.link_pin.expires_at = otp->expires_at;
    vexo_pubsub_publish(mqtt->event_pubsub, &event);
}

// Only a message the saved state can hold whole and that names valid topics links the device;
// anything else is ignored like a message that lacks a field.
void on_token(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    const auto token = mqtt_link_token_parse(data, size);
    if(!token) return;
    VEXO_LOG_I(kMqttTag, "Link done!");
    MqttSavedState& state = mqtt->saved_state;
    copy_field(state.session_id, sizeof state.session_id, token->session_id);
    copy_field(state.user_id, sizeof state.user_id, token->user_id);
    copy_field(state.email, sizeof state.email, token->email);
    copy_field(state.token, sizeof state.token, token->token);
    if(!mqtt_saved_state_save(&state)) VEXO_LOG_E(kMqttTag, "Saving the state failed");
    publish_event(mqtt, MqttEventTypeLinkDone);
    mqtt_connection_close(mqtt, true);
}

void on_gone(const MqttMessage*, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    VEXO_LOG_I(kMqttTag, "Received unlink message from cloud");
    mqtt_account_unlink(mqtt);
}

} // namespace

void mqtt_account_init(Mqtt* mqtt) {
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/otp", on_otp, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/token", on_token, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeSession, MqttQosAtLeastOnce, "gone", on_gone, mqtt);
}

bool mqtt_account_request_pin(Mqtt* mqtt) {
    if(mqtt->status != MqttStatusConnectedNotLinked) return false;
    return mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/request", "{}", 2, nullptr, 0);
}

void mqtt_account_unlink_by_user(Mqtt* mqtt) {
    VEXO_LOG_I(kMqttTag, "Received unlink message from user");
    if(mqtt->status == MqttStatusConnectedLinked
       && !mqtt_publish_internal(mqtt, MqttScopeSession, MqttQosAtMostOnce, "unlink", "{}", 2, nullptr, 0)) {
        VEXO_LOG_W(kMqttTag, "Failed to send unlink message to cloud");
    }
    mqtt_account_unlink(mqtt);
}

void mqtt_account_unlink(Mqtt* mqtt) {
    mqtt_connection_close(mqtt, true);
    mqtt_reset_saved_state(mqtt);
    publish_event(mqtt, MqttEventTypeUnlinked);
}
