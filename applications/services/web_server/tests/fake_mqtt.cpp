// The account module's view of the cloud link, kept in memory.

#include "fake_mqtt.h"

#include <atomic>
#include <string>

// An in-memory cloud link with two sides: the extern "C" functions are what the module calls, the
// fake_mqtt ones are how a test sets the state, sends events and reads the counts. Both work on
// this object. The status and the request counter are atomic, so threads may share them; the
// profile and its URL are plain fields. Every object points to the same event channel, which
// outlives it, so a subscription left over from one test is still there in the next.
struct Mqtt {
    VexoPubSub* pubsub;
    std::atomic<MqttStatus> status{MqttStatusNotConnected};
    std::atomic<uint32_t> pin_requests{0};
    MqttProfileId profile = MqttProfileIdDevelopment;
    std::string custom_url;
};

Mqtt* fake_mqtt_alloc() {
    // Channels are never freed: one serves every test of the process.
    static VexoPubSub* const pubsub = vexo_pubsub_alloc();
    auto* mqtt = new Mqtt();
    mqtt->pubsub = pubsub;
    return mqtt;
}

void fake_mqtt_free(Mqtt* mqtt) {
    delete mqtt;
}

void fake_mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    mqtt->status = status;
}

uint32_t fake_mqtt_pin_requests(Mqtt* mqtt) {
    return mqtt->pin_requests;
}

namespace {

std::atomic<uint32_t> subscribers{0};

void count_event(const void*, void*) {
    subscribers++;
}

} // namespace

uint32_t fake_mqtt_subscribers(Mqtt* mqtt) {
    // A StatusChanged event reaches every subscriber and changes nothing in the module.
    subscribers = 0;
    VexoPubSubSubscription* own = vexo_pubsub_subscribe(mqtt->pubsub, count_event, nullptr);
    MqttEvent event = {};
    event.type = MqttEventTypeStatusChanged;
    event.status = mqtt->status;
    vexo_pubsub_publish(mqtt->pubsub, &event);
    vexo_pubsub_unsubscribe(mqtt->pubsub, own);
    // The function's own subscription was counted as well: with two others the event is counted 3
    // times and 2 is returned.
    return subscribers - 1;
}

void fake_mqtt_publish_pin(Mqtt* mqtt, const char* pin, int64_t expires_at) {
    MqttEvent event = {};
    event.type = MqttEventTypeLinkPinReceived;
    // Only the pointer is put into the event, so the text must stay valid until the publish
    // returns.
    event.link_pin.pin = pin;
    event.link_pin.expires_at = static_cast<time_t>(expires_at);
    vexo_pubsub_publish(mqtt->pubsub, &event);
}

extern "C" {

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    return mqtt->status;
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    // Only counted: no PIN follows until the test calls fake_mqtt_publish_pin.
    mqtt->pin_requests++;
    return true;
}

void mqtt_unlink(Mqtt* mqtt) {
    mqtt->status = MqttStatusConnectedNotLinked;
}

void mqtt_get_session_info(Mqtt*, MqttSessionInfo* info) {
    info->is_valid = false;
}

MqttProfileId mqtt_get_profile(Mqtt* mqtt, VexoString* custom_url) {
    if(custom_url != nullptr) vexo_string_set_str(custom_url, mqtt->custom_url.c_str());
    return mqtt->profile;
}

bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile, const char* custom_url) {
    mqtt->profile = profile;
    // Null keeps the URL set earlier; an empty text replaces it.
    if(custom_url != nullptr) mqtt->custom_url = custom_url;
    return true;
}

VexoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    return mqtt->pubsub;
}

} // extern "C"
