// The client's thread must never wait for the application (the application waits for it in every
// call), so its events only update the copies here and are handed on without waiting.

#include "account_model.h"

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/timer.h>

#include <cstdio>

#define TAG "AccountSettings"

// Three threads meet in this record: the client's thread writes through on_mqtt_event, the
// kernel's timer task runs on_timeout, and the application calls the functions below. The lock
// covers the status, the PIN fields and the callback pair. The client, the subscription and the
// timer are set once in account_model_alloc and are used without it.
struct AccountModel {
    Mqtt* mqtt;
    VexoPubSubSubscription* mqtt_event_sub;
    // Not held across a call into the client: its thread takes this lock in on_mqtt_event while
    // the application may be waiting for that thread, so each would wait for the other.
    VexoMutex* lock;
    MqttStatus status;
    char pin[ACCOUNT_MODEL_PIN_LENGTH + 1];
    time_t pin_valid_until;
    // True only between a received PIN and the next request. The text in pin is left standing when
    // this goes false, so pin alone does not tell whether a PIN is current.
    bool has_pin;
    VexoTimer* link_timeout_timer;
    AccountModelEventCallback callback;
    void* context;
};

namespace {

void lock(AccountModel* model) {
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
}

void unlock(AccountModel* model) {
    vexo_mutex_release(model->lock);
}

// Lock held by the caller.
void notify_locked(AccountModel* model, AccountModelEvent event) {
    // The callback runs with the lock held, which is what lets account_model_set_event_callback
    // promise that the old one has finished. It must therefore not call a function that takes the
    // lock, such as account_model_get_state: its thread would wait for itself.
    if (model->callback != nullptr) {
        model->callback(event, model->context);
    }
}

void on_mqtt_event(const void* message, void* context) {
    auto* model = static_cast<AccountModel*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch (event->type) {
    case MqttEventTypeStatusChanged:
        lock(model);
        model->status = event->status;
        notify_locked(model, AccountModelEventStateChange);
        unlock(model);
        break;
    case MqttEventTypeLinkPinReceived: {
        vexo_timer_stop(model->link_timeout_timer);
        lock(model);
        const char* pin = event->link_pin.pin;
        // A PIN message without a PIN is as good as no answer.
        if (pin == nullptr || pin[0] == '\0') {
            notify_locked(model, AccountModelEventPinTimeout);
        } else {
            // Cut to four characters and the NUL: "123456" would be kept as "1234".
            std::snprintf(model->pin, sizeof model->pin, "%s", pin);
            model->pin_valid_until = event->link_pin.expires_at;
            model->has_pin = true;
            notify_locked(model, AccountModelEventPinGot);
        }
        unlock(model);
        break;
    }
    case MqttEventTypeLinkDone:
        lock(model);
        notify_locked(model, AccountModelEventLinkDone);
        unlock(model);
        break;
    case MqttEventTypeUnlinked:
        lock(model);
        notify_locked(model, AccountModelEventUnlinked);
        unlock(model);
        break;
    }
}

void on_timeout(void* context) {
    auto* model = static_cast<AccountModel*>(context);
    lock(model);
    // The timer may fire just as the PIN arrives, with this call waiting for the lock while
    // on_mqtt_event stores it. has_pin is then already true, and no timeout follows the PinGot
    // event.
    if (!model->has_pin) {
        notify_locked(model, AccountModelEventPinTimeout);
    }
    unlock(model);
}

} // namespace

extern "C" {

AccountModel* account_model_alloc(void) {
    auto* model = new AccountModel{};
    model->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    model->mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
    model->link_timeout_timer = vexo_timer_alloc(on_timeout, VexoTimerTypeOnce, model);
    model->mqtt_event_sub = vexo_pubsub_subscribe(mqtt_get_pubsub(model->mqtt), on_mqtt_event, model);
    const MqttStatus status = mqtt_get_status(model->mqtt);
    lock(model);
    model->status = status;
    unlock(model);
    return model;
}

void account_model_free(AccountModel* model) {
    vexo_check(model != nullptr);
    // The callback goes first, so that nothing more reaches the application. Then comes the
    // subscription, whose handler uses the timer and the lock, then the timer, whose handler uses
    // the lock, and the lock after both.
    account_model_set_event_callback(model, nullptr, nullptr);
    vexo_pubsub_unsubscribe(mqtt_get_pubsub(model->mqtt), model->mqtt_event_sub);
    vexo_timer_free(model->link_timeout_timer);
    vexo_record_close(RECORD_MQTT);
    vexo_mutex_free(model->lock);
    delete model;
}

void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context) {
    vexo_check(model != nullptr);
    lock(model);
    model->callback = callback;
    model->context = context;
    unlock(model);
}

AccountModelState account_model_state_of(MqttStatus status) {
    switch (status) {
    case MqttStatusConnectedLinked:
        return AccountModelStateConnectedLinked;
    case MqttStatusConnectedNotLinked:
        return AccountModelStateConnectedNotLinked;
    default:
        return AccountModelStateNotConnected;
    }
}

AccountModelState account_model_get_state(AccountModel* model) {
    vexo_check(model != nullptr);
    lock(model);
    const MqttStatus status = model->status;
    unlock(model);
    return account_model_state_of(status);
}

bool account_model_is_linked(AccountModel* model) {
    vexo_check(model != nullptr);
    // Answers from the client's session info, not from the status copy, so it can differ from
    // account_model_get_state.
    MqttSessionInfo info{};
    mqtt_get_session_info(model->mqtt, &info);
    return info.is_valid;
}

void account_model_get_email(AccountModel* model, VexoString* email) {
    vexo_check(model != nullptr && email != nullptr);
    MqttSessionInfo info{};
    info.email = email;
    mqtt_get_session_info(model->mqtt, &info);
}

bool account_model_get_pin(AccountModel* model, char pin[ACCOUNT_MODEL_PIN_LENGTH + 1], time_t* valid_until) {
    vexo_check(model != nullptr && pin != nullptr && valid_until != nullptr);
    lock(model);
    const bool has_pin = model->has_pin;
    // The copy is made even when the result is false and may then be an earlier PIN, so callers
    // must look at the result first.
    std::snprintf(pin, ACCOUNT_MODEL_PIN_LENGTH + 1, "%s", model->pin);
    *valid_until = model->pin_valid_until;
    unlock(model);
    return has_pin;
}

void account_model_unlink(AccountModel* model) {
    vexo_check(model != nullptr);
    mqtt_unlink(model->mqtt);
}

void account_model_request_link_pin(AccountModel* model) {
    vexo_check(model != nullptr);
    lock(model);
    // Cleared first: with an old has_pin left true, on_timeout would stay silent, and clearing
    // after the request could wipe a quick answer.
    model->has_pin = false;
    unlock(model);
    // Started before the request goes out, so that a fast answer finds a running timer to stop.
    vexo_timer_start(model->link_timeout_timer, ACCOUNT_MODEL_PIN_TIMEOUT_MS);
    // A refused request (not connected, or already linked) ends in the timeout like a lost one.
    if (!mqtt_request_link_pin(model->mqtt)) {
        VEXO_LOG_W(TAG, "link PIN request not sent");
    }
}

} // extern "C"
