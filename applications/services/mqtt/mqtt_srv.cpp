// The service thread "MqttSrv" and the requests other threads hand it: each runs on the client's
// thread while its caller waits on an event flag.

#include "mqtt_private.h"

#include <network.h>
#include <wifi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <vexo_hal_version.h>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>

namespace {

// Keeps the client's state on a single thread, so it needs no lock of its own. mqtt_alloc builds
// the client on the service thread and mqtt_run then works through its io queue without end. Most
// public calls check their arguments on the caller's thread, post a job through request() and
// sleep until it has run; mqtt_publish_detached posts without waiting, and mqtt_get_pubsub reads a
// pointer directly. Wi-Fi news takes the same queue.
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kAnswered = 1u << 0;

// Set by mqtt_alloc, so that request() can recognise a call made from the client's own thread.
std::atomic<VexoThreadId> g_client_thread{nullptr};

// Runs `job` on the client's thread and waits until it has.
template <typename Job>
void request(Mqtt* mqtt, Job job) {
    vexo_check(mqtt != nullptr);
    // The client would wait for itself.
    vexo_check(vexo_thread_get_current_id() != g_client_thread.load());
    VexoEventFlag* lock = vexo_event_flag_alloc();
    // The job is captured by reference, which holds because this frame stays alive until the flag
    // is set. That also lets the jobs below write straight into their callers' local variables.
    mqtt_io_post(mqtt->io, [&job, lock] {
        job();
        vexo_event_flag_set(lock, kAnswered);
    });
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

void on_wifi_state(const void* item, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    // Read before posting, so the job carries a plain bool and doesn't depend on the item
    // outliving this callback.
    const bool connected = static_cast<const WifiInfo*>(item)->state == WifiStateConnected;
    // The state's subscribers run on the Wi-Fi thread: the news goes to the client's own.
    mqtt_io_post(mqtt->io, [mqtt, connected] { mqtt_on_wifi_state(mqtt, connected); });
}

std::string device_serial() {
    std::string serial;
    const uint8_t* uid = vexo_hal_version_uid();
    for(size_t i = 0; i < vexo_hal_version_uid_size(); ++i) {
        char hex[3];
        // Two digits for each byte keep serials distinct: bytes 01 23 and 12 03 give "0123" and
        // "1203", where unpadded digits would give "123" for both.
        std::snprintf(hex, sizeof hex, "%02x", uid[i]);
        serial += hex;
    }
    return serial;
}

void check_topic(MqttQos qos, const char* topic) {
    vexo_check(topic != nullptr);
    // The cast turns a negative value into a huge one, so one comparison covers both ends of the
    // range.
    vexo_check(static_cast<unsigned>(qos) <= MqttQosExactlyOnce);
}

} // namespace

// Must run on the thread that will call mqtt_run, because that thread is recorded as the client's.
Mqtt* mqtt_alloc() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    g_client_thread = vexo_thread_get_current_id();
    auto* mqtt = new Mqtt{};
    mqtt->event_pubsub = vexo_pubsub_alloc();
    mqtt->device_serial = device_serial();
    mqtt_settings_load(&mqtt->settings);
    mqtt_saved_state_load(&mqtt->saved_state);
    if(!mqtt_saved_state_is_valid(&mqtt->saved_state)) {
        VEXO_LOG_W(kMqttTag, "Saved state invalid, resetting");
        mqtt_reset_saved_state(mqtt);
    }
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    mqtt->io = mqtt_io_alloc();
    mqtt_io_housekeeping_start(mqtt->io, [mqtt] { mqtt_connection_housekeeping(mqtt); });
    mqtt_account_init(mqtt);
    // From here other threads can find the client and post requests, so its settings, account and
    // io have to be ready by now.
    vexo_record_create(RECORD_MQTT, mqtt);
    mqtt->wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    // Comes after mqtt_io_alloc because on_wifi_state posts to the io.
    mqtt->wifi_subscription = vexo_state_subscribe(wifi_get_state(mqtt->wifi), on_wifi_state, mqtt);
    return mqtt;
}

void mqtt_run(Mqtt* mqtt) {
    for(;;) mqtt_io_run_for(mqtt->io, kPollMs);
}

extern "C" {

int32_t mqtt_srv(void* context) {
    (void)context;
    // No return value is needed, as the loop in mqtt_run has no exit.
    mqtt_run(mqtt_alloc());
}

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    MqttStatus status = MqttStatusError;
    request(mqtt, [&] { status = mqtt->status; });
    return status;
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    bool sent = false;
    request(mqtt, [&] { sent = mqtt_account_request_pin(mqtt); });
    return sent;
}

void mqtt_unlink(Mqtt* mqtt) {
    request(mqtt, [&] { mqtt_account_unlink_by_user(mqtt); });
}

// Strings the caller left null are skipped. All fields are read within one job, so they and
// is_valid describe the same account.
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    vexo_check(info != nullptr);
    request(mqtt, [&] {
        const MqttSavedState& state = mqtt->saved_state;
        if(info->session_id != nullptr) vexo_string_set_str(info->session_id, state.session_id);
        if(info->user_id != nullptr) vexo_string_set_str(info->user_id, state.user_id);
        if(info->email != nullptr) vexo_string_set_str(info->email, state.email);
        info->is_valid = mqtt_saved_state_is_valid(&state);
    });
}

MqttProfileId mqtt_get_profile(Mqtt* mqtt, VexoString* custom_url) {
    MqttProfileId profile = MqttProfileIdDevelopment;
    request(mqtt, [&] {
        profile = static_cast<MqttProfileId>(mqtt->settings.profile);
        // For the other profiles the caller's string is left untouched.
        if(profile == MqttProfileIdCustom && custom_url != nullptr) vexo_string_set_str(custom_url, mqtt->settings.custom_url);
    });
    return profile;
}

bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile, const char* custom_url) {
    vexo_check(static_cast<unsigned>(profile) <= MqttProfileIdCustom);
    bool stored = false;
    request(mqtt, [&] {
        // Changes go into a copy that replaces the live settings only once it is saved, so after a
        // failed save the old profile stays in force and the connection is left alone.
        MqttSettings settings = mqtt->settings;
        settings.profile = profile;
        // Custom without a URL keeps the stored one, and a URL given with another profile is
        // ignored.
        if(profile == MqttProfileIdCustom && custom_url != nullptr) {
            std::strncpy(settings.custom_url, custom_url, kMqttCustomUrlMax);
            // strncpy adds no NUL when the URL fills the limit, so the end is set by hand;
            // anything longer is cut there.
            settings.custom_url[kMqttCustomUrlMax] = '\0';
        }
        if(!mqtt_settings_save(&settings)) {
            VEXO_LOG_E(kMqttTag, "Profile not saved");
            return;
        }
        mqtt->settings = settings;
        stored = true;
        mqtt_connection_close(mqtt, true);
    });
    return stored;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return mqtt_publish_ex(mqtt, qos, topic, data, size, nullptr, 0);
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* properties, size_t count) {
    check_topic(qos, topic);
    // An empty payload is refused, and properties may be null only with a count of 0.
    vexo_check(data != nullptr && size != 0 && (properties != nullptr || count == 0));
    bool sent = false;
    request(mqtt, [&] { sent = mqtt_publish_internal(mqtt, MqttScopeSession, qos, topic, data, size, properties, count); });
    return sent;
}

// For callers that must not wait, the client's own thread included. The data isn't copied: after
// true it has to stay valid until release is called on the client's thread, while after false
// release is never called and the data remains the caller's to free.
bool mqtt_publish_detached(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                           MqttPublishRelease release, void* release_context) {
    vexo_check(mqtt != nullptr);
    check_topic(qos, topic);
    vexo_check(data != nullptr && size != 0 && release != nullptr);
    // Adding before comparing reserves the place in one step, so two threads can't both take the
    // last one. With kMqttDetachedMax already pending, the old value equals the limit, and the
    // call takes its 1 back and drops the message.
    if(mqtt->detached_pending.fetch_add(1) >= kMqttDetachedMax) {
        mqtt->detached_pending.fetch_sub(1);
        VEXO_LOG_W(kMqttTag, "Dropping %u bytes from topic '%s'", static_cast<unsigned>(size), topic);
        return false;
    }
    // The topic is copied because the caller's string may be gone by the time the job runs.
    mqtt_io_post(mqtt->io, [mqtt, qos, path = std::string(topic), data, size, release, release_context] {
        mqtt_publish_internal(mqtt, MqttScopeSession, qos, path.c_str(), data, size, nullptr, 0);
        // Called whether or not the publish succeeded, and before the place is given back, so the
        // count covers data still held.
        release(release_context);
        mqtt->detached_pending.fetch_sub(1);
    });
    return true;
}

// The result belongs to the client's table and stays valid until mqtt_unsubscribe deletes it. A
// callback running on the client's thread must not call anything that goes through request(),
// whose thread check would fail.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    check_topic(qos, topic);
    vexo_check(callback != nullptr);
    MqttSubscription* subscription = nullptr;
    request(mqtt, [&] { subscription = mqtt_subscribe_internal(mqtt, MqttScopeSession, qos, topic, callback, context); });
    return subscription;
}

void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription) {
    vexo_check(subscription != nullptr);
    request(mqtt, [&] {
        auto& table = mqtt->subscriptions;
        const auto found = std::find(table.begin(), table.end(), subscription);
        // A pointer that isn't in the table, such as one already unsubscribed, stops here before
        // it can be deleted.
        vexo_check(found != table.end());
        table.erase(found);
        delete subscription;
        mqtt_connection_close(mqtt, true);
    });
}

// Needs no request: the pointer is set in mqtt_alloc before the record exists, so this also works
// on the client's thread.
VexoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    vexo_check(mqtt != nullptr);
    return mqtt->event_pubsub;
}

} // extern "C"
