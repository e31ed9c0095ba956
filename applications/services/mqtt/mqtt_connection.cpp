// The connection to the broker: connecting (MQTT 5, last will, the largest packet taken, TLS made
// fresh for each connect and held by the wire), the library's callbacks, requested closes and the
// doubling reconnect delay.

#include "mqtt_private.h"

#include <web_server.h>

#include <core/check.h>
#include <core/log.h>
#include <version.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kOfflineMessage = "{\"status\":\"offline\"}";
constexpr const char* kCloudUrlEnv = "KORVANE_MQTT_CLOUD_URL";

Mqtt* of(void* context) {
    return static_cast<Mqtt*>(context);
}

const char* cloud_url() {
    // Read once: the board passes its environment on when it starts the firmware.
    static const char* url = [] {
        const char* from_env = std::getenv(kCloudUrlEnv);
        if(from_env == nullptr || from_env[0] == '\0') return kMqttCloudUrl;
        if(!mqtt_url_parse(from_env)) {
            VEXO_LOG_E(kMqttTag, "%s does not parse, keeping the default", kCloudUrlEnv);
            return kMqttCloudUrl;
        }
        return from_env;
    }();
    return url;
}

void on_log(mosquitto*, void* context, int level, const char* text) {
    (void)context;
    // Only the keep-alive is worth the device's log; the rest is the library's own tracing.
    if(std::strstr(text, "sending PINGREQ") != nullptr) {
        VEXO_LOG_D(kMqttTag, "-> PING");
    } else if(std::strstr(text, "received PINGRESP") != nullptr) {
        VEXO_LOG_D(kMqttTag, "<- PONG");
    } else if(std::strstr(text, "received PINGREQ") != nullptr) {
        VEXO_LOG_I(kMqttTag, "PING request received");
    } else if(level == MOSQ_LOG_ERR) {
        VEXO_LOG_T(kMqttTag, "MQTT: %s", text);
    }
}

// Subscribing and the online message, once connected.
void connected(Mqtt* mqtt) {
    mqtt_set_status(mqtt, mqtt_saved_state_is_valid(&mqtt->saved_state) ? MqttStatusConnectedLinked
                                                                          : MqttStatusConnectedNotLinked);
    mqtt->reconnect_delay_ms = kMqttReconnectDelayFirstMs;
    for(MqttSubscription* subscription : mqtt->subscriptions) mqtt_subscription_activate(mqtt, subscription);
    std::string online;
    mqtt_online_message_prepare(&online);
    // A device-scope message: refused, with its log line, while linked.
    mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosAtLeastOnce, "presence", online.data(), online.size(), nullptr, 0);
}

// Runs `job` once the library's callback has returned, unless the connection has gone by then:
// the library holds its own locks while it calls back, and calls into it from there take them in
// another order than its other paths do.
template <typename Job>
void after_callback(Mqtt* mqtt, Job job) {
    mqtt_io_post(mqtt->io, [mqtt, connection = mqtt->conn, job] {
        if(mqtt->conn == connection && connection != nullptr) job();
    });
}

void on_connect(mosquitto*, void* context, int rc, int, const mosquitto_property* properties) {
    Mqtt* mqtt = of(context);
    uint32_t packet_max = 0;
    mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &packet_max, false);
    mqtt->broker_packet_max = packet_max;
    if(rc != 0) {
        VEXO_LOG_E(kMqttTag, "MQTT Connect error, code 0x%02X", static_cast<unsigned>(rc));
        return;
    }
    VEXO_LOG_I(kMqttTag, "MQTT Connected");
    after_callback(mqtt, [mqtt] { connected(mqtt); });
}

void on_subscribe(mosquitto*, void* context, int, int count, const int* granted, const mosquitto_property*) {
    Mqtt* mqtt = of(context);
    const int reason = count > 0 ? granted[count - 1] : 0;
    if(reason >= 3) {
        VEXO_LOG_E(kMqttTag, "Subscribe error 0x%02X", static_cast<unsigned>(reason));
        mqtt_connection_close(mqtt, false);  // itself after the callback
    } else {
        VEXO_LOG_T(kMqttTag, "MQTT SUBACK: 0x%02X", static_cast<unsigned>(reason));
    }
}

void on_publish(mosquitto*, void* context, int mid, int, const mosquitto_property*) {
    mqtt_on_published(of(context), mid);
}

void on_message(mosquitto*, void* context, const mosquitto_message* message, const mosquitto_property* properties) {
    mqtt_dispatch(of(context), message, properties);
}

void reconnect_later(Mqtt* mqtt);

// The connection is gone (closed by either side, refused, or never started): forget it and,
// while Wi-Fi is up, come back after the back-off. A connect that could not even start shows
// Error first, then closes like any other, so that it is tried again.
void on_closed(Mqtt* mqtt, bool failed) {
    if(failed) mqtt_set_status(mqtt, MqttStatusError);
    vexo_log_print_format(mqtt->connect_failure.repeated ? VexoLogLevelDebug : VexoLogLevelWarn, kMqttTag,
                          "MQTT Connection closed");
    mqtt->connect_failure.repeated = false;
    mqtt_io_unwatch(mqtt->io);
    mqtt_send_buffer_clear(mqtt);
    mqtt_set_status(mqtt, MqttStatusNotConnected);
    if(mqtt->conn != nullptr) {
        // Inside the library's own call: the object goes once that call has returned.
        mosquitto* connection = mqtt->conn;
        mqtt->conn = nullptr;
        mqtt_io_post(mqtt->io, [connection] { mosquitto_destroy(connection); });
    }
    mqtt_wire_release(mqtt->wire);
    mqtt->wire.reset();
    if(!mqtt->is_wifi_up) return;
    if(mqtt->should_reconnect_now) {
        mqtt->should_reconnect_now = false;
        mqtt_io_post(mqtt->io, [mqtt] {
            if(mqtt->conn == nullptr && mqtt->is_wifi_up) mqtt_connection_open(mqtt);
        });
    } else {
        reconnect_later(mqtt);
    }
}

void on_disconnect(mosquitto*, void* context, int rc, const mosquitto_property*) {
    if(rc != MOSQ_ERR_SUCCESS) VEXO_LOG_W(kMqttTag, "Connection lost: %s", mosquitto_strerror(rc));
    on_closed(of(context), false);
}

void on_failed(Mqtt* mqtt, int rc) {
    VEXO_LOG_W(kMqttTag, "Connection failed: %s", mosquitto_strerror(rc));
    on_closed(mqtt, false);
}

void reconnect_later(Mqtt* mqtt) {
    const uint32_t delay = mqtt->reconnect_delay_ms;
    mqtt->reconnect_delay_ms = std::min(delay * 2, kMqttReconnectDelayMaxMs);
    mqtt_io_reconnect_timer_start(mqtt->io, delay, [mqtt] {
        if(mqtt->conn == nullptr && mqtt->is_wifi_up) mqtt_connection_open(mqtt);
    });
}

mosquitto* connection_alloc(Mqtt* mqtt) {
    mosquitto* connection = mosquitto_new(mqtt->saved_state.client_id, true, mqtt);
    vexo_check(connection != nullptr);
    mosquitto_int_option(connection, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(connection, MOSQ_OPT_RECEIVE_MAXIMUM, kMqttReceiveMax);
    const std::string user = "KuvoBar device " + mqtt->device_serial;
    mosquitto_username_pw_set(connection, user.c_str(), mqtt->saved_state.token);
    mosquitto_property* will_properties = nullptr;
    mosquitto_property_add_int32(&will_properties, MQTT_PROP_WILL_DELAY_INTERVAL, 0);
    const std::string will_topic =
        mqtt_make_topic_path(MqttScopeDevice, mqtt->device_serial, "", MqttDirection::Up, "presence");
    mosquitto_will_set_v5(connection, will_topic.c_str(), static_cast<int>(std::strlen(kOfflineMessage)), kOfflineMessage,
                          MqttQosAtLeastOnce, false, will_properties);
    mosquitto_log_callback_set(connection, on_log);
    mosquitto_connect_v5_callback_set(connection, on_connect);
    mosquitto_disconnect_v5_callback_set(connection, on_disconnect);
    mosquitto_subscribe_v5_callback_set(connection, on_subscribe);
    mosquitto_publish_v5_callback_set(connection, on_publish);
    mosquitto_message_v5_callback_set(connection, on_message);
    return connection;
}

} // namespace

void mqtt_connection_watch(Mqtt* mqtt) {
    if(mqtt->conn == nullptr) return;
    mqtt_io_watch(mqtt->io, mqtt->conn, [mqtt](int rc) { on_failed(mqtt, rc); });
}

std::string mqtt_get_server_url(const Mqtt* mqtt) {
    switch(mqtt->settings.profile) {
    case MqttProfileIdDevelopment:
    case MqttProfileIdProduction:
        return cloud_url();
    case MqttProfileIdLocal:
        return kMqttLocalUrl;
    default:
        return mqtt->settings.custom_url;
    }
}

bool mqtt_is_tls_enabled(const Mqtt* mqtt) {
    const auto url = mqtt_url_parse(mqtt_get_server_url(mqtt));
    return url && url->tls;
}

void mqtt_online_message_prepare(std::string* out) {
    VexoString* api_version = vexo_string_alloc();
    web_server_get_api_version(api_version);
    *out = "{\"firmware_version\":\"";
    *out += version_get_version(version_get());
    *out += "\",\"api_version\":\"";
    *out += vexo_string_get_cstr(api_version);
    *out += "\",\"status\":\"online\"}";
    vexo_string_free(api_version);
}

void mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    if(mqtt->status == status) return;
    // A connect that fails passes through Error on its way back to NotConnected; for what a
    // refused publish says, both are one state.
    const auto unconnected = [](MqttStatus s) { return s == MqttStatusError || s == MqttStatusNotConnected; };
    if(!unconnected(mqtt->status) || !unconnected(status)) mqtt->refusal_logged_scope = -1;
    mqtt->status = status;
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status = status;
    vexo_pubsub_publish(mqtt->event_pubsub, &event);
}

void mqtt_connection_open(Mqtt* mqtt) {
    mqtt_io_reconnect_timer_stop(mqtt->io);
    mqtt->should_reconnect_now = false;
    if(mqtt->conn != nullptr) return;
    const auto url = mqtt_url_parse(mqtt_get_server_url(mqtt));
    if(!url) {
        VEXO_LOG_E(kMqttTag, "No broker to connect to");
        on_closed(mqtt, true);
        return;
    }
    VEXO_LOG_D(kMqttTag, "Connecting to %s ...", url->display().c_str());
    // A connect that cannot even start is a close like any other, so it backs off the same way.
    std::string bundle;
    if(!mqtt_ca_bundle_read(&bundle)) {
        on_closed(mqtt, true);
        return;
    }
    SSL_CTX* ssl_ctx = nullptr;
    if(url->tls) {
        ssl_ctx = mqtt_tls_context_alloc(mqtt, *url, bundle);
        if(ssl_ctx == nullptr) {
            on_closed(mqtt, true);
            return;
        }
    }
    mqtt->conn = connection_alloc(mqtt);
    mqtt->broker_packet_max = 0;
    // The broker must not send more than the client takes; a larger packet is refused unread.
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMqttPacketMax);
    const int local = mqtt_local_connect(mqtt->conn, kMqttKeepAliveS, properties);
    mosquitto_property_free_all(&properties);
    if(local >= 0) mqtt->wire = mqtt_wire_open(mqtt->io, *url, ssl_ctx, local, &mqtt->connect_failure);
    // The wire's TLS session holds its own reference.
    SSL_CTX_free(ssl_ctx);
    if(!mqtt->wire) {
        on_closed(mqtt, true);
        return;
    }
    mqtt_connection_watch(mqtt);
}

void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now) {
    if(mqtt->conn == nullptr) return;
    // Callers include subscription callbacks, which run inside the library's own.
    after_callback(mqtt, [mqtt, reconnect_now] {
        mqtt->should_reconnect_now = reconnect_now;
        // Reason 0x04: the broker publishes the will, as when the connection just breaks. The
        // DISCONNECT queues behind what is already waiting to go out.
        mosquitto_disconnect_v5(mqtt->conn, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
        mqtt_connection_watch(mqtt);
    });
}

void mqtt_on_wifi_state(Mqtt* mqtt, bool is_connected) {
    const bool was_up = mqtt->is_wifi_up;
    mqtt->is_wifi_up = is_connected;
    if(is_connected && !was_up && mqtt->conn == nullptr) mqtt_connection_open(mqtt);
}

void mqtt_connection_housekeeping(Mqtt* mqtt) {
    if(mqtt->conn == nullptr) return;
    mosquitto_loop_misc(mqtt->conn);
    mqtt_connection_watch(mqtt);
}
