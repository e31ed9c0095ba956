// The callback is swapped under the model's own lock so that clearing it in the application's
// thread never races a change the service delivers at that moment.

#include "wifi_model.h"

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>

#include <cstdio>

// Wraps the Wi-Fi service in a small handle with getters, a forget action and one change callback.
// The getters ask the service for a fresh snapshot through info_of and keep nothing, so two calls
// in a row may describe different moments. Changes travel the other way: the state subscription
// calls on_info, which passes them to the registered callback. The lock guards the callback and
// its context, not the service's data.
#define TAG "WifiSettings"

struct WifiModel {
    Wifi* wifi;
    VexoStateSub* subscription;
    VexoMutex* lock;
    WifiModelCallback callback;
    void* context;
};

namespace {

void on_info(const void* item, void* context) {
    (void)item;
    auto* model = static_cast<WifiModel*>(context);
    // Held while the callback runs, so once wifi_model_set_callback returns, the old callback is
    // neither running nor able to start. The callback must therefore not call
    // wifi_model_set_callback itself.
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    if (model->callback != nullptr) {
        model->callback(model->context);
    }
    vexo_mutex_release(model->lock);
}

WifiInfo info_of(WifiModel* model) {
    WifiInfo info{};
    wifi_get_info(model->wifi, &info);
    return info;
}

} // namespace

extern "C" {

WifiModel* wifi_model_alloc(void) {
    auto* model = new WifiModel{};
    model->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    model->wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    // Subscribed last, because on_info takes the lock and a change may arrive as soon as this is
    // done.
    model->subscription = vexo_state_subscribe(wifi_get_state(model->wifi), on_info, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    vexo_check(model != nullptr);
    // Comes before the lock and the model are freed, since on_info uses both.
    vexo_state_unsubscribe(model->subscription);
    vexo_record_close(RECORD_WIFI);
    vexo_mutex_free(model->lock);
    delete model;
}

void wifi_model_set_callback(WifiModel* model, WifiModelCallback callback, void* context) {
    vexo_check(model != nullptr);
    vexo_check(vexo_mutex_acquire(model->lock, VexoWaitForever) == VexoStatusOk);
    model->callback = callback;
    model->context = context;
    vexo_mutex_release(model->lock);
}

// The service's Disconnected becomes NotConfigured; the model's own Disconnected takes the states
// not listed, such as connecting.
WifiModelState wifi_model_state_of(WifiState state) {
    switch (state) {
    case WifiStateDisconnected:
        return WifiModelStateNotConfigured;
    case WifiStateConnected:
        return WifiModelStateConnected;
    default:
        return WifiModelStateDisconnected;
    }
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    vexo_check(model != nullptr);
    return wifi_model_state_of(info_of(model).state);
}

void wifi_model_get_ssid(WifiModel* model, char* out, size_t size) {
    vexo_check(model != nullptr && out != nullptr);
    const WifiInfo info = info_of(model);
    // The precision stops reading at the field's end even without a terminator. The result is then
    // cut to fit: with size 5, "Office" becomes "Offi".
    std::snprintf(out, size, "%.*s", static_cast<int>(sizeof info.ssid), info.ssid);
}

void wifi_model_get_ip_text(WifiModel* model, char* out, size_t size) {
    vexo_check(model != nullptr && out != nullptr);
    const WifiInfo info = info_of(model);
    if (info.state != WifiStateConnected) {
        std::snprintf(out, size, "none");
    } else if (info.ip_config.type == WifiIpTypeV4) {
        const uint8_t* b = info.ip_config.ip4.address.bytes;
        std::snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        std::snprintf(out, size, "IP v6");
    }
}

void wifi_model_forget(WifiModel* model) {
    vexo_check(model != nullptr);
    const WifiStatus disconnected = wifi_disconnect(model->wifi);
    // Being disconnected already is as good as success here. Forgetting is tried even after a
    // failure, and the caller learns of neither failure except through the log.
    if (disconnected != WifiStatusOk && disconnected != WifiStatusAlreadyDisconnected) {
        VEXO_LOG_W(TAG, "disconnect failed: %d", disconnected);
    }
    const WifiStatus forgotten = wifi_forget(model->wifi);
    if (forgotten != WifiStatusOk) {
        VEXO_LOG_W(TAG, "forget failed: %d", forgotten);
    }
}

} // extern "C"
