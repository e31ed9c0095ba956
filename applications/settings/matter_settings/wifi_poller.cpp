// The owner never waits for the thread: a poll may sit in wifi_get_info when the screen closes,
// so the thread frees the poller itself once it has stopped.

#include "wifi_poller.h"

#include <wifi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>

// Runs one background thread that copies the Wi-Fi link state into a mutex-guarded field, which
// other threads read. The alloc function starts the thread; from then on poll() alternates between
// a reading and a wait that doubles as the stop signal. Freeing just raises that signal, and the
// poller's memory goes once the thread reports that it has stopped, so the pointer must not be
// used after the free call.
#define TAG "WifiPoller"

namespace {

constexpr uint32_t kStopFlag = 1;
constexpr uint32_t kPeriodMs = 2000;
constexpr uint32_t kLockMs = 1000;
constexpr size_t kStack = 2048;

} // namespace

struct WifiPoller {
    VexoThread* thread;
    VexoMutex* mutex;
    WifiPollerCallback callback;
    void* cb_context;
    WifiPollerState state;
};

namespace {

int32_t poll(void* context) {
    auto* poller = static_cast<WifiPoller*>(context);
    auto* wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    while (true) {
        WifiInfo info{};
        const WifiStatus status = wifi_get_info(wifi, &info);
        // A failed reading is logged and leaves the last known state in place, so one error does
        // not report the link as down.
        if (status != WifiStatusOk) {
            VEXO_LOG_E(TAG, "wifi_get_info_failed: %d", status);
        } else {
            vexo_check(vexo_mutex_acquire(poller->mutex, kLockMs) == VexoStatusOk);
            const WifiPollerState state =
                info.state == WifiStateConnected ? WifiPollerStateLinkUp : WifiPollerStateDown;
            if (state != poller->state && poller->callback != nullptr) {
                poller->callback(state, poller->cb_context);
            }
            poller->state = state;
            vexo_mutex_release(poller->mutex);
        }
        // The wait is both the pause between readings and the stop check, so a stop cuts the 2000
        // ms short. A timeout comes back as an error value, hence the error test before the flag
        // bit is looked at.
        const uint32_t flags = vexo_thread_flags_wait(kStopFlag, VexoFlagWaitAny, kPeriodMs);
        if ((flags & VexoFlagError) == 0 && (flags & kStopFlag) != 0) {
            break;
        }
    }
    vexo_record_close(RECORD_WIFI);
    return 0;
}

void on_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    if (state != VexoThreadStateStopped) {
        return;
    }
    auto* poller = static_cast<WifiPoller*>(context);
    vexo_thread_free(thread);
    vexo_mutex_free(poller->mutex);
    delete poller;
}

} // namespace

extern "C" {

WifiPoller* wifi_poller_alloc(void) {
    auto* poller = new WifiPoller{};
    poller->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    poller->thread = vexo_thread_alloc_ex("SettingsWifiPoller", kStack, poll, poller);
    // Callback and context are set before the start, so that the stop cannot go unnoticed and
    // leave the poller unfreed.
    vexo_thread_set_state_callback(poller->thread, on_thread_state);
    vexo_thread_set_state_context(poller->thread, poller);
    vexo_thread_start(poller->thread);
    return poller;
}

void wifi_poller_free(WifiPoller* poller) {
    vexo_check(poller != nullptr);
    vexo_thread_flags_set(vexo_thread_get_id(poller->thread), kStopFlag);
}

WifiPollerState wifi_poller_get_state(WifiPoller* poller) {
    vexo_check(poller != nullptr);
    vexo_check(vexo_mutex_acquire(poller->mutex, kLockMs) == VexoStatusOk);
    const WifiPollerState state = poller->state;
    vexo_mutex_release(poller->mutex);
    return state;
}

} // extern "C"
