#pragma once

// The client's inside, shared by its files and its tests. Everything here runs on the client's
// thread ("MqttSrv") unless a comment says otherwise.

#include "mqtt.h"
#include "mqtt_topics.h"

#include <core/event_flag.h>
#include <core/state.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
namespace boost::asio {
class io_context;
}
typedef struct ssl_ctx_st SSL_CTX;
typedef struct Wifi Wifi;

inline constexpr const char* kMqttTag = "Mqtt";

inline constexpr uint32_t kMqttReconnectDelayFirstMs = 2000;
inline constexpr uint32_t kMqttReconnectDelayMaxMs = 60000;
// libmosquitto cannot send a ping on request: its keep-alive stands for the ping timer, since it
// pings after this long without output.
inline constexpr int kMqttKeepAliveS = 600;
// Bytes handed to the library and not yet sent; at this much a publish is refused.
inline constexpr size_t kMqttSendBufferMax = 51200;
// A received payload above this is dropped before dispatch.
inline constexpr size_t kMqttPayloadMax = 256 * 1024;
// The largest packet the client takes: that payload with room for its topic and properties. The
// broker is told in CONNECT; a larger one is refused from its fixed header, unread, and the
// connection closed.
inline constexpr uint32_t kMqttPacketMax = kMqttPayloadMax + 4096;
// QoS 2 messages the broker may have sent and not released yet, declared as the Receive Maximum:
// above what a broker keeps in flight, since mosquitto 2.0.11 sends more than a smaller one
// allows once a PUBCOMP frees a place (and the library then drops the connection). What the
// library holds of them until their release is bounded by the wire in bytes instead.
inline constexpr uint16_t kMqttReceiveMax = UINT16_MAX;
inline constexpr size_t kMqttUnreleasedBytesMax = 1024 * 1024;
inline constexpr size_t kMqttCustomUrlMax = 512;
// Detached publishes waiting for the client's thread; more are dropped.
inline constexpr uint32_t kMqttDetachedMax = 8;

// The cloud profiles' broker; KORVANE_MQTT_CLOUD_URL replaces it on a host that has its own.
inline constexpr const char* kMqttCloudUrl = "mqtts://broker.korvane.invalid:8883";
// The local profile's broker on the local network.
inline constexpr const char* kMqttLocalUrl = "mqtt://korvane-broker.local:1883";

inline constexpr const char* kMqttCaBundlePath = "/ext/apps_assets/ca/cacert.pem";

struct MqttSettings {
    uint8_t profile;
    char custom_url[kMqttCustomUrlMax + 1];
};

struct MqttSavedState {
    char client_id[kMqttAccountFieldMax + 1];
    char session_id[kMqttAccountFieldMax + 1];
    char user_id[kMqttAccountFieldMax + 1];
    char email[kMqttAccountFieldMax + 1];
    char token[kMqttTokenMax + 1];
};

struct MqttSubscription {
    std::string topic;
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
};

struct MqttMessage {
    const mosquitto_message* message;
    const mqtt5__property* properties;
    // The correlation data once asked for, bytes and length as they came.
    mutable std::string correlation;
};

// The event loop of the client's thread: an io_context with the broker's socket and the timers
// (mqtt_io.cpp keeps Boost.Asio to itself).
struct MqttIo;
MqttIo* mqtt_io_alloc();
// Any thread: runs `job` on the client's thread.
void mqtt_io_post(MqttIo* io, std::function<void()> job);
// Runs what is ready, waiting at most `timeout_ms`.
void mqtt_io_run_for(MqttIo* io, uint32_t timeout_ms);
// Reads and writes `connection`'s socket as it becomes ready (the descriptor is released, never
// closed: the library closes it). Again after a write was queued, so that it goes out. `failed`
// gets a failure the library returned without ending the connection through its callback.
void mqtt_io_watch(MqttIo* io, mosquitto* connection, std::function<void(int)> failed);
void mqtt_io_unwatch(MqttIo* io);
void mqtt_io_reconnect_timer_start(MqttIo* io, uint32_t delay_ms, std::function<void()> expired);
void mqtt_io_reconnect_timer_stop(MqttIo* io);
// Every 1000 ms while the client runs.
void mqtt_io_housekeeping_start(MqttIo* io, std::function<void()> tick);
boost::asio::io_context& mqtt_io_context(MqttIo* io);

// The broker's connection (mqtt_wire.cpp): the library connects to a local stream whose other end
// the wire keeps, and the wire holds the TCP connection and its TLS, checking every packet before
// the library reads it. It ends the local stream when the broker's side ends, which the library
// takes for the connection's end, and lives on its own until then.
struct MqttWire;
// Connects `connection` (not connected yet) to a new local stream with CONNECT's `properties`;
// the wire's end of it, or -1 after a log line.
int mqtt_local_connect(mosquitto* connection, int keepalive, const struct mqtt5__property* properties);
// Connects to the broker of `url` (TLS through `ssl_ctx` when not NULL; the wire takes its own
// reference) and relays between it and `local_fd`, which the wire owns from now on. NULL, with
// `local_fd` closed, when no connection can even be tried (the host does not resolve).
// A broker out of reach fails every reconnect alike: the failure is said once, the repeats at
// debug, until the text changes or a connection gets through. The client's thread only.
struct MqttConnectFailure {
    std::string text; // of the last failed connect, "" once one got through
    bool repeated = false; // the last connect failed as the one before it did
};
// `failure` is the client's and outlives the wire.
std::shared_ptr<MqttWire> mqtt_wire_open(MqttIo* io, const MqttUrl& url, SSL_CTX* ssl_ctx, int local_fd,
                                         MqttConnectFailure* failure);
// The library let go of the connection: what it wrote still goes out, for a short while.
void mqtt_wire_release(const std::shared_ptr<MqttWire>& wire);

struct Mqtt {
    MqttIo* io = nullptr;
    mosquitto* conn = nullptr;
    std::shared_ptr<MqttWire> wire;
    // What the broker's CONNACK allows in one packet (0: no limit said).
    uint32_t broker_packet_max = 0;
    VexoPubSub* event_pubsub = nullptr;
    std::string device_serial;
    std::vector<MqttSubscription*> subscriptions;
    uint32_t reconnect_delay_ms = kMqttReconnectDelayFirstMs;
    MqttSettings settings{};
    MqttSavedState saved_state{};
    MqttStatus status = MqttStatusNotConnected;
    // The scope whose refused publish was logged since the status last changed between connected
    // and not (-1: none). A client with no broker to reach refuses every publish alike: said
    // once, repeats at debug.
    int refusal_logged_scope = -1;
    MqttConnectFailure connect_failure;
    bool is_wifi_up = false;
    bool should_reconnect_now = false;
    // Bytes of each unacknowledged publish by message id, and their sum.
    std::map<int, size_t> in_flight;
    // Reported by the library before its publish call returned.
    std::set<int> published;
    size_t send_buffer = 0;
    // Any thread: detached publishes handed over and not yet tried.
    std::atomic<uint32_t> detached_pending{0};
    Wifi* wifi = nullptr;
    VexoStateSub* wifi_subscription = nullptr;
};

// Settings and saved state (mqtt_settings.cpp).
void mqtt_settings_load(MqttSettings* settings);
bool mqtt_settings_save(const MqttSettings* settings);
// False (and the state reset, with a new client id) when the saved state is partly filled.
void mqtt_saved_state_load(MqttSavedState* state);
bool mqtt_saved_state_save(const MqttSavedState* state);
bool mqtt_saved_state_is_valid(const MqttSavedState* state);
void mqtt_reset_saved_state(Mqtt* mqtt);

// The broker (mqtt_connection.cpp).
std::string mqtt_get_server_url(const Mqtt* mqtt);
bool mqtt_is_tls_enabled(const Mqtt* mqtt);
void mqtt_connection_open(Mqtt* mqtt);
void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now);
// Reads and writes the connection's socket as it becomes ready (again after a write was queued).
void mqtt_connection_watch(Mqtt* mqtt);
// Every 1000 ms: the library's keep-alive.
void mqtt_connection_housekeeping(Mqtt* mqtt);
void mqtt_set_status(Mqtt* mqtt, MqttStatus status);
void mqtt_on_wifi_state(Mqtt* mqtt, bool is_connected);
void mqtt_online_message_prepare(std::string* out);

// TLS (mqtt_tls.cpp): the bundle read whole, and a context for one connect; NULL after the
// failure was logged.
SSL_CTX* mqtt_tls_context_alloc(Mqtt* mqtt, const MqttUrl& url, const std::string& bundle);
bool mqtt_ca_bundle_read(std::string* bundle);

// Subscriptions, publishing and received messages (mqtt_messages.cpp).
bool mqtt_scope_usable(const Mqtt* mqtt, MqttScope scope);
bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
                           const MqttProperty* properties, size_t count);
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
                                          MqttSubscriptionCallback callback, void* context);
void mqtt_subscription_activate(Mqtt* mqtt, MqttSubscription* subscription);
void mqtt_dispatch(Mqtt* mqtt, const mosquitto_message* message, const mqtt5__property* properties);
void mqtt_on_published(Mqtt* mqtt, int mid);
void mqtt_send_buffer_clear(Mqtt* mqtt);

// Account linking (mqtt_account.cpp).
void mqtt_account_init(Mqtt* mqtt);
bool mqtt_account_request_pin(Mqtt* mqtt);
void mqtt_account_unlink_by_user(Mqtt* mqtt);
void mqtt_account_unlink(Mqtt* mqtt);

// A running client on the calling thread, for tests that start it without the services table:
// mqtt_alloc then mqtt_run (never returns).
Mqtt* mqtt_alloc();
[[noreturn]] void mqtt_run(Mqtt* mqtt);
