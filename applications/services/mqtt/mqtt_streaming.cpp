// The service "MqttStreamingSrv": on the cloud's request (session topic "stream-request") it holds
// a state-publisher transport of class MQTT and publishes each encoded state message to the
// requester's response topic, until an empty request, the request's expiry or the loss of the
// broker ends it.
//
// Three threads meet here and none may wait for another: the MQTT client's thread (requests and
// status), this one (the transport), and the publisher's, which calls back with its transport
// table locked. So the client's thread only leaves the newest request for this one, and the
// callback hands each message to the client without waiting for it.

#include "mqtt_streaming_private.h"
#include "mqtt.h"

#include <state_publisher.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr uint32_t kQueueSize = 4;

struct StreamStart {
    uint32_t expiry_interval = kMqttStreamingDefaultExpiryS;
    std::string response_topic;
    std::string payload;
};

struct MqttStreamingSrv {
    VexoEventLoop* event_loop = nullptr;
    VexoEventLoopTimer* timeout_timer = nullptr;
    // Wakes this thread; what to do waits in `pending`.
    VexoMessageQueue* api_queue = nullptr;
    Mqtt* mqtt = nullptr;
    // The MQTT client's thread's: connected since the last loss was said.
    bool was_connected = false;
    StatePublisher* state_publisher = nullptr;
    StatePublisherTransportHandle state_publisher_handle = STATE_PUBLISHER_NO_TRANSPORT;

    // Read by the publisher's callback, replaced here.
    std::mutex topic_mutex;
    std::string response_topic;

    // The newest request of each kind: a Stop cancels the Start before it.
    std::mutex pending_mutex;
    std::optional<StreamStart> pending_start;
    bool pending_stop = false;
};

void wake(MqttStreamingSrv* srv) {
    const uint8_t wake_up = 0;
    // A full queue already holds a wake-up that will see this request.
    (void)vexo_message_queue_put(srv->api_queue, &wake_up, 0);
}

void set_topic(MqttStreamingSrv* srv, std::string topic) {
    std::lock_guard lock(srv->topic_mutex);
    srv->response_topic = std::move(topic);
}

void release_message(void* context) {
    shared_byte_array_unref(static_cast<SharedByteArray*>(context));
}

// The publisher's thread, with its transport table locked.
void on_state(SharedByteArray* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    std::string topic;
    {
        std::lock_guard lock(srv->topic_mutex);
        topic = srv->response_topic;
    }
    if(topic.empty()) return;
    shared_byte_array_ref(message);
    if(!mqtt_publish_detached(srv->mqtt, MqttQosAtMostOnce, topic.c_str(), shared_byte_array_get_data(message),
                              shared_byte_array_get_size(message), release_message, message)) {
        shared_byte_array_unref(message);
    }
}

void remove_transport(MqttStreamingSrv* srv) {
    if(srv->state_publisher_handle != STATE_PUBLISHER_NO_TRANSPORT) {
        state_publisher_del_transport(srv->state_publisher, srv->state_publisher_handle);
        srv->state_publisher_handle = STATE_PUBLISHER_NO_TRANSPORT;
    }
    set_topic(srv, {});
}

void start(MqttStreamingSrv* srv, const StreamStart& request) {
    const RateLimiterLimit limit = parse_rate_limit(request.payload.data(), request.payload.size());
    set_topic(srv, request.response_topic);
    if(srv->state_publisher_handle == STATE_PUBLISHER_NO_TRANSPORT) {
        VEXO_LOG_I(kMqttStreamingTag, "Start");
        srv->state_publisher_handle = state_publisher_add_transport(
            srv->state_publisher, StatePublisherTransportClassMQTT, kMqttStreamingFrameIntervalMs, limit, on_state, srv);
    } else {
        state_publisher_set_rate_limit(srv->state_publisher, srv->state_publisher_handle, limit);
    }
    vexo_event_loop_timer_start(srv->timeout_timer, vexo_ms_to_ticks(mqtt_streaming_expiry_ms(request.expiry_interval)));
}

void stop(MqttStreamingSrv* srv) {
    VEXO_LOG_I(kMqttStreamingTag, "Stop");
    remove_transport(srv);
    vexo_event_loop_timer_stop(srv->timeout_timer);
}

void on_timeout(void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    VEXO_LOG_I(kMqttStreamingTag, "Stop (timeout)");
    remove_transport(srv);
}

void on_wake(VexoEventLoopObject* object, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    uint8_t wake_up = 0;
    while(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &wake_up, 0) == VexoStatusOk) {
    }
    std::optional<StreamStart> next;
    bool stop_first = false;
    {
        std::lock_guard lock(srv->pending_mutex);
        next = std::move(srv->pending_start);
        srv->pending_start.reset();
        stop_first = srv->pending_stop;
        srv->pending_stop = false;
    }
    // A Start still pending came after any Stop, which would have cancelled it.
    if(stop_first) stop(srv);
    if(next) start(srv, *next);
}

// The MQTT client's thread.
void on_stream_request(const MqttMessage* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    {
        std::lock_guard lock(srv->pending_mutex);
        if(size == 0) {
            srv->pending_start.reset();
            srv->pending_stop = true;
        } else {
            StreamStart request;
            request.payload.assign(static_cast<const char*>(data), size);
            uint32_t expiry = 0;
            if(mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry)) {
                request.expiry_interval = expiry;
            }
            VexoString* topic = vexo_string_alloc();
            if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
                request.response_topic = vexo_string_get_cstr(topic);
            }
            vexo_string_free(topic);
            srv->pending_start = std::move(request);
        }
    }
    wake(srv);
}

// The MQTT client's thread.
void on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type != MqttEventTypeStatusChanged) return;
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    if(event->status == MqttStatusConnectedLinked || event->status == MqttStatusConnectedNotLinked) {
        srv->was_connected = true;
    }
    if(event->status != MqttStatusNotConnected) return;
    // A reconnect that fails again loses nothing: the client has said why it cannot connect.
    vexo_log_print_format(srv->was_connected ? VexoLogLevelError : VexoLogLevelDebug, kMqttStreamingTag,
                          "Connection lost");
    srv->was_connected = false;
    {
        std::lock_guard lock(srv->pending_mutex);
        srv->pending_start.reset();
        srv->pending_stop = true;
    }
    wake(srv);
}

} // namespace

extern "C" int32_t mqtt_streaming_srv(void* context) {
    (void)context;
    auto* srv = new MqttStreamingSrv{};
    srv->event_loop = vexo_event_loop_alloc();
    srv->timeout_timer = vexo_event_loop_timer_alloc(srv->event_loop, on_timeout, VexoEventLoopTimerTypeOnce, srv);
    srv->api_queue = vexo_message_queue_alloc(kQueueSize, sizeof(uint8_t));
    srv->mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
    srv->state_publisher = static_cast<StatePublisher*>(vexo_record_open(RECORD_STATE_PUBLISHER));
    vexo_event_loop_subscribe_message_queue(srv->event_loop, srv->api_queue, VexoEventLoopEventIn, on_wake, srv);
    vexo_pubsub_subscribe(mqtt_get_pubsub(srv->mqtt), on_mqtt_event, srv);
    vexo_check(mqtt_subscribe(srv->mqtt, MqttQosAtLeastOnce, "stream-request", on_stream_request, srv) != nullptr);
    for(;;) vexo_event_loop_run(srv->event_loop);
}
