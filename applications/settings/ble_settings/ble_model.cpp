// The model keeps its own copy of the service's state so that the screens never wait for the
// co-processor; only paired statuses end the pairing limit, because the service also publishes
// the Advertising that its own start caused, possibly after the limit was armed.

#include "ble_model.h"

#include <device_name.h>

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/timer.h>

// Joins the Bluetooth LE service and the device name into one object for the settings screens.
// Commands go straight to the service, while news comes back through two subscriptions and a
// one-shot timer that all end in notify. One mutex guards the copied state and the callback with
// its context, because they are used from several threads.
#define TAG "BleSettings"

struct BleModel {
    DeviceName* device_name;
    Ble* ble;
    // Guards state, callback and context; the other members are set in ble_model_alloc and keep
    // their values until ble_model_free.
    VexoMutex* lock;
    BleState state;
    VexoPubSubSubscription* ble_subscription;
    VexoPubSubSubscription* device_name_subscription;
    // Armed by ble_model_start, stopped by ble_model_stop or by a paired status.
    VexoTimer* pairing_timer;
    BleModelStateCallback callback;
    void* context;
};

namespace {

// Ready and Advertising do not count: with them no central holds a bond.
bool is_paired(BleServiceStatus status) {
    return status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

void notify(BleModel* model, BleModelStateEvent event) {
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    // The callback runs with the lock held, which lets ble_model_set_state_callback wait for a
    // running one. It must therefore not call ble_model_get_state or another function here that
    // takes the lock.
    if (model->callback != nullptr) {
        model->callback(event, model->context);
    }
    vexo_mutex_release(model->lock);
}

void on_ble_state(const void* message, void* context) {
    auto* model = static_cast<BleModel*>(context);
    const auto* state = static_cast<const BleState*>(message);
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    model->state = *state;
    // Released before notify takes it again, since the mutex is of the normal kind. The copy is
    // already stored by then, so a reader woken by the event does not see the older state.
    vexo_mutex_release(model->lock);
    if (is_paired(state->status)) {
        vexo_timer_stop(model->pairing_timer);
    }
    notify(model, BleModelStateEventBleChanged);
}

void on_name(const void* message, void* context) {
    (void)message;
    // The event does not carry the name; the receiver fetches it with ble_model_get_name.
    notify(static_cast<BleModel*>(context), BleModelStateEventNameChanged);
}

void on_pairing_timeout(void* context) {
    notify(static_cast<BleModel*>(context), BleModelStateEventPairingTimeout);
}

} // namespace

extern "C" {

BleModel* ble_model_alloc(void) {
    auto* model = new BleModel{};
    model->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    model->device_name = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
    model->ble = static_cast<Ble*>(vexo_record_open(RECORD_BLE));
    // The value that remains when ble_get_state fails below. It is set before the subscription so
    // that it cannot overwrite a published state.
    model->state.status = BleServiceStatusReady;
    model->device_name_subscription =
        vexo_pubsub_subscribe(device_name_get_pubsub(model->device_name), on_name, model);
    model->ble_subscription = vexo_pubsub_subscribe(ble_get_pubsub(model->ble), on_ble_state, model);
    BleState state{};
    if (ble_get_state(model->ble, &state)) {
        vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
        model->state = state;
        vexo_mutex_release(model->lock);
    } else {
        VEXO_LOG_W(TAG, "Bluetooth state unread, taken as Ready");
    }
    model->pairing_timer = vexo_timer_alloc(on_pairing_timeout, VexoTimerTypeOnce, model);
    return model;
}

void ble_model_free(BleModel* model) {
    vexo_check(model != nullptr);
    // Cleared first, so that no news reaches the owner's context during the teardown. The mutex
    // goes last because the handlers and the timer's function take it.
    ble_model_set_state_callback(model, nullptr, nullptr);
    vexo_timer_free(model->pairing_timer);
    vexo_pubsub_unsubscribe(ble_get_pubsub(model->ble), model->ble_subscription);
    vexo_pubsub_unsubscribe(device_name_get_pubsub(model->device_name), model->device_name_subscription);
    vexo_record_close(RECORD_BLE);
    vexo_record_close(RECORD_DEVICE_NAME);
    vexo_mutex_free(model->lock);
    delete model;
}

void ble_model_get_state(BleModel* model, BleState* state) {
    vexo_check(model != nullptr && state != nullptr);
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    *state = model->state;
    vexo_mutex_release(model->lock);
}

bool ble_model_is_device_paired(BleModel* model) {
    BleState state;
    ble_model_get_state(model, &state);
    return is_paired(state.status);
}

void ble_model_get_name(BleModel* model, VexoString* name) {
    vexo_check(model != nullptr && name != nullptr);
    device_name_get(model->device_name, name);
}

void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context) {
    vexo_check(model != nullptr);
    // Waiting for the lock means waiting for a callback in progress, and it changes the callback
    // and its context as a pair.
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    model->callback = callback;
    model->context = context;
    vexo_mutex_release(model->lock);
}

bool ble_model_start(BleModel* model) {
    vexo_check(model != nullptr);
    if (!ble_start(model->ble)) {
        VEXO_LOG_W(TAG, "Bluetooth did not start advertising");
        return false;
    }
    // Armed once the service has accepted, so a refused start leaves no timeout behind. 300000 ms
    // are five minutes.
    vexo_timer_start(model->pairing_timer, BLE_MODEL_PAIRING_MS);
    return true;
}

void ble_model_stop(BleModel* model) {
    vexo_check(model != nullptr);
    if (!ble_stop(model->ble)) {
        VEXO_LOG_W(TAG, "Bluetooth did not stop advertising");
    }
    // Stopped even when the service refused, so that no timeout follows after the caller has given
    // up pairing mode.
    vexo_timer_stop(model->pairing_timer);
}

bool ble_model_forget(BleModel* model) {
    vexo_check(model != nullptr);
    // The copied state is not changed here; it follows when the service publishes a new one.
    if (!ble_forget(model->ble)) {
        VEXO_LOG_W(TAG, "Bluetooth did not forget the pairing");
        return false;
    }
    return true;
}

} // extern "C"
