// The Wi-Fi service's start and its interface to other threads.

#include "wifi_private.h"

#include <device_name.h>
#include <intercom.h>
#include <power.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <cstring>

namespace {

constexpr uint32_t kApiTimeoutMs = 5000;
constexpr uint32_t kOverrideTimeoutMs = 5000;
constexpr uint32_t kShutdownWaitMs = 5000;
constexpr uint32_t kResponseQueueLength = 3;
constexpr const char* kDefaultName = "KUVO Bar";

void on_link_status(const void* item, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    const auto status = *static_cast<const uint8_t*>(item);
    if(status == IntercomStatusOk) {
        wifi_schedule(instance, WifiRequestTypeInit, nullptr, nullptr);
    } else if(status != IntercomStatusUnknown) {
        WifiMessage message{};
        message.request_type = WifiRequestTypeDeinit;
        if(vexo_message_queue_put(instance->override_queue, &message, kOverrideTimeoutMs) != VexoStatusOk) {
            VEXO_LOG_E(WIFI_TAG, "Failed to override current request: timeout");
        }
    }
}

void build_hostname(Wifi* instance) {
    auto* names = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
    VexoString* name = vexo_string_alloc();
    device_name_get(names, name);
    vexo_record_close(RECORD_DEVICE_NAME);
    instance->dhcp_hostname = vexo_string_alloc_set_str(kDefaultName);
    if(std::strcmp(vexo_string_get_cstr(name), kDefaultName) != 0) {
        vexo_string_cat_printf(instance->dhcp_hostname, " %s", vexo_string_get_cstr(name));
    }
    vexo_string_free(name);
}

bool take_turn(Wifi* instance) {
    if(vexo_semaphore_acquire(instance->api_semaphore, kApiTimeoutMs) != VexoStatusOk) {
        VEXO_LOG_E(WIFI_TAG, "Request timed out");
        return false;
    }
    return true;
}

// With the API semaphore held: the loop releases it when `message` ends.
void post(Wifi* instance, const WifiMessage& message) {
    {
        std::lock_guard lock(instance->api_mutex);
        instance->api_message = message;
    }
    vexo_event_loop_set_custom_event(instance->event_loop, WifiEventRequest);
}

WifiStatus call(Wifi* instance, WifiMessage message) {
    vexo_check(instance != nullptr);
    WifiStatus result = WifiStatusMax;
    message.status = &result;
    message.lock = vexo_event_flag_alloc();
    if(!take_turn(instance)) {
        vexo_event_flag_free(message.lock);
        return WifiStatusTimeout;
    }
    post(instance, message);
    vexo_event_flag_wait(message.lock, 1, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.lock);
    return result;
}

// On the power service's thread, which resets the device once every subscriber has returned. The
// loop may be held by storage that stopped before the announcement (the reset key combination
// stops it until the keys are released) while it reads the saved network after Init, with no
// caller holding the semaphore: an unbounded wait would leave the device running for ever. So the
// wait is bounded, and the answer's status and lock belong to the service, since the loop may
// still finish the request after this thread has gone on.
void disconnect_for_shutdown(Wifi* instance) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    message.status = &instance->shutdown_status;
    message.lock = instance->shutdown_lock;
    // A Disconnect still unfinished from an earlier shutdown holds the semaphore, so the lock and
    // status are only touched by one request at a time; the semaphore is released after the lock
    // is set, so a bit left from the earlier one is cleared here and cannot end this wait.
    if(!take_turn(instance)) {
        return;
    }
    vexo_event_flag_clear(instance->shutdown_lock, 1);
    instance->shutdown_status = WifiStatusMax;
    post(instance, message);
    if(vexo_event_flag_wait(instance->shutdown_lock, 1, VexoFlagWaitAny, kShutdownWaitMs) == VexoFlagErrorTimeout) {
        VEXO_LOG_E(WIFI_TAG, "Disconnect before shutdown timed out");
    }
}

void on_power_event(const void* message, void* context) {
    if(static_cast<const PowerEvent*>(message)->type == PowerEventShutdown) {
        disconnect_for_shutdown(static_cast<Wifi*>(context));
    }
}

} // namespace

void wifi_schedule(Wifi* instance, WifiRequestType type, const WifiCredentials* credentials,
                   const WifiIpConfig* ip_config) {
    if(vexo_semaphore_acquire(instance->api_semaphore, 0) != VexoStatusOk) {
        return;
    }
    WifiMessage message{};
    message.request_type = type;
    if(credentials != nullptr) {
        message.connect_message.credentials = *credentials;
        message.connect_message.credentials.ssid[WIFI_SSID_SIZE - 1] = '\0';
    }
    if(ip_config != nullptr) {
        message.connect_message.ip_config = *ip_config;
    }
    {
        std::lock_guard lock(instance->api_mutex);
        instance->api_message = message;
    }
    vexo_event_loop_set_custom_event(instance->event_loop, WifiEventRequest);
}

Wifi* wifi_alloc(void) {
    auto* instance = new Wifi{};
    instance->event_loop = vexo_event_loop_alloc();
    instance->override_queue = vexo_message_queue_alloc(1, sizeof(WifiMessage));
    instance->response_queue = vexo_message_queue_alloc(kResponseQueueLength, WIFI_RESPONSE_SIZE);
    instance->api_semaphore = vexo_semaphore_alloc(1, 1);
    instance->shutdown_lock = vexo_event_flag_alloc();
    instance->shutdown_status = WifiStatusMax;
    instance->state = vexo_state_alloc(sizeof(WifiInfo));
    instance->response_timer =
        vexo_event_loop_timer_alloc(instance->event_loop, wifi_on_response_timeout, VexoEventLoopTimerTypeOnce, instance);
    instance->ip_timer =
        vexo_event_loop_timer_alloc(instance->event_loop, wifi_on_ip_timeout, VexoEventLoopTimerTypeOnce, instance);
    instance->intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    auto* power = static_cast<Power*>(vexo_record_open("power"));
    instance->power = power;
    build_hostname(instance);
    vexo_record_open("network");
    vexo_event_loop_set_custom_event_callback(instance->event_loop, wifi_on_custom_event, instance);
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->override_queue, VexoEventLoopEventIn,
                                            wifi_on_override, instance);
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->response_queue, VexoEventLoopEventIn,
                                            wifi_on_response, instance);
    instance->link_subscription = vexo_state_subscribe(intercom_get_state(instance->intercom), on_link_status, instance);
    // Last of all: a shutdown announced while this thread still waits on other services above
    // would block the power service on a loop that never runs, and the reboot would never come.
    instance->power_subscription = vexo_pubsub_subscribe(power_get_pubsub(power), on_power_event, instance);
    vexo_record_create(RECORD_WIFI, instance);
    return instance;
}

extern "C" {

int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* instance = wifi_alloc();
    vexo_event_loop_run(instance->event_loop);
    vexo_crash("Service threads MUST NOT return");
}

WifiStatus wifi_scan(Wifi* instance, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    vexo_check(results != nullptr && count != nullptr && max_count > 0);
    WifiMessage message{};
    message.request_type = WifiRequestTypeScan;
    message.scan_message.data = results;
    message.scan_message.count = count;
    message.scan_message.max_count = max_count;
    return call(instance, message);
}

WifiStatus wifi_connect(Wifi* instance, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    vexo_check(credentials != nullptr && ip_config != nullptr);
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.connect_message.credentials = *credentials;
    message.connect_message.credentials.ssid[WIFI_SSID_SIZE - 1] = '\0';
    message.connect_message.ip_config = *ip_config;
    return call(instance, message);
}

WifiStatus wifi_disconnect(Wifi* instance) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    return call(instance, message);
}

WifiStatus wifi_forget(Wifi* instance) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeForget;
    return call(instance, message);
}

} // extern "C"
