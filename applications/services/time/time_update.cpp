// One synchronisation of the clock, in the short-lived thread "TimeUpdate": ask the SNTP server,
// set the clock when it answered well, report the outcome to the service's loop.

#include "time_private.h"
#include "time_sntp.h"

#include <network.h>
#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

constexpr const char* kNetworkRecord = "network";

int64_t clock_now_ms(void*) {
    return static_cast<int64_t>(vexo_hal_rtc_get_timestamp_ms());
}

bool set_clock(int64_t time_ms) {
    const auto before = static_cast<int64_t>(vexo_hal_rtc_get_timestamp_ms());
    const DateTimeMs now = datetime_timestamp_ms_to_datetime(time_ms);
    if (!vexo_hal_rtc_can_hold(&now)) {
        return false;
    }
    vexo_hal_rtc_set_datetime(&now);
    VEXO_LOG_I(TIME_UPDATE_TAG, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", now.dt.date.year,
               now.dt.date.month, now.dt.date.dayofmonth, now.dt.time.hour, now.dt.time.minute, now.dt.time.second,
               now.millis);
    const int64_t change = time_ms - before;
    const auto magnitude = static_cast<unsigned long long>(change < 0 ? -change : change);
    VEXO_LOG_I(TIME_UPDATE_TAG, "RTC time adjusted by %c%llu.%03llu seconds", change < 0 ? '-' : '+', magnitude / 1000,
               magnitude % 1000);
    return true;
}

TimeTimeUpdateStatus synchronise(Time* instance) {
    TimeSettings settings{};
    time_get_settings(instance, &settings);
    vexo_record_open(kNetworkRecord);
    int64_t time_ms = 0;
    const char* error = nullptr;
    const SntpResult result = sntp_query(settings.server_address, SntpClock{clock_now_ms, nullptr, network_is_model_only_address},
                                         TIME_SNTP_ANSWER_WAIT_MS, TIME_UPDATE_LIMIT_MS, &time_ms, &error);
    vexo_record_close(kNetworkRecord);
    switch (result) {
    case SntpResultTime:
        if (set_clock(time_ms)) {
            return TimeTimeUpdateStatusOk;
        }
        // The client keeps to the clock's years already; the clock has the last word.
        VEXO_LOG_E(TIME_UPDATE_TAG, "TIME error: %s", "time out of range");
        return TimeTimeUpdateStatusError;
    case SntpResultError:
        VEXO_LOG_E(TIME_UPDATE_TAG, "TIME error: %s", error);
        return TimeTimeUpdateStatusError;
    case SntpResultTimeout:
        VEXO_LOG_W(TIME_UPDATE_TAG, "SNTP time update timeout");
        return TimeTimeUpdateStatusTimeout;
    case SntpResultNoAnswer:
        break;
    }
    return TimeTimeUpdateStatusNone;
}

int32_t time_update_run(void* context) {
    auto* instance = static_cast<Time*>(context);
    const TimeTimeUpdateStatus status = synchronise(instance);
    vexo_event_loop_set_custom_event(instance->event_loop, status == TimeTimeUpdateStatusOk
                                                               ? TIME_EVENT_UPDATE_SUCCESS
                                                               : TIME_EVENT_UPDATE_FAILURE);
    return 0;
}

void on_state(VexoThread* thread, VexoThreadState state, void* context) {
    (void)context;
    switch (state) {
    case VexoThreadStateStarting:
        VEXO_LOG_D(TIME_UPDATE_TAG, "Starting thread...");
        break;
    case VexoThreadStateRunning:
        VEXO_LOG_D(TIME_UPDATE_TAG, "Thread started");
        break;
    case VexoThreadStateStopping:
        VEXO_LOG_D(TIME_UPDATE_TAG, "Stopping thread...");
        break;
    case VexoThreadStateStopped:
        VEXO_LOG_D(TIME_UPDATE_TAG, "Thread stopped");
        vexo_thread_free(thread);
        break;
    }
}

} // namespace

void time_update_start(Time* instance) {
    VexoThread* thread = vexo_thread_alloc_ex("TimeUpdate", TIME_UPDATE_STACK_SIZE, time_update_run, instance);
    vexo_thread_set_state_callback(thread, on_state);
    vexo_thread_start(thread);
}
