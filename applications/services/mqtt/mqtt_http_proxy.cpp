// The service "MqttHttpProxySrv": requests that the cloud sends on the session topic
// "http-request" go to the device's own HTTP API on the loopback address, which every access mode
// lets through, and the raw answer goes back to the response topic the request named, tagged with
// its correlation data.

#include "mqtt_http_proxy_private.h"
#include "mqtt.h"

#include <network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>

namespace {

constexpr uint32_t kPollMs = 1000;

// Runs on the MQTT client's thread, which must never wait: the request is copied and handed over.
void on_request(const MqttMessage* message, void* context) {
    auto* proxy = static_cast<MqttHttpProxy*>(context);
    auto request = std::make_unique<MqttHttpProxyRequest>();
    request->start_tick = vexo_get_tick();
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    request->data.assign(static_cast<const char*>(data), size);
    VexoString* topic = vexo_string_alloc();
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        request->response_topic = vexo_string_get_cstr(topic);
    }
    vexo_string_free(topic);
    const void* correlation = nullptr;
    size_t correlation_size = 0;
    if(mqtt_message_get_binary_property(message, MqttPropertyTypeCorrelationData, &correlation, &correlation_size)) {
        request->correlation_data.assign(static_cast<const char*>(correlation), correlation_size);
    }
    mqtt_http_proxy_submit(proxy, std::move(request));
}

void reply(Mqtt* mqtt, const MqttHttpProxyRequest& request, std::string_view response) {
    MqttProperty correlation{};
    correlation.type = MqttPropertyTypeCorrelationData;
    correlation.value.string = request.correlation_data.data();
    correlation.size = request.correlation_data.size();
    mqtt_publish_ex(mqtt, MqttQosAtLeastOnce, request.response_topic.c_str(), response.data(), response.size(),
                    &correlation, 1);
}

} // namespace

extern "C" int32_t mqtt_http_proxy_srv(void* context) {
    (void)context;
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    auto* mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
    MqttHttpProxy* proxy = mqtt_http_proxy_alloc(
        network_get_http_port(), [mqtt](const MqttHttpProxyRequest& request, std::string_view response) {
            reply(mqtt, request, response);
        });
    vexo_check(mqtt_subscribe(mqtt, MqttQosExactlyOnce, "http-request", on_request, proxy) != nullptr);
    for(;;) mqtt_http_proxy_run_for(proxy, kPollMs);
}
