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
#include <print.h>

#include <cstring>

namespace {

constexpr const char* kNetworkRecord = "network";

int64_t clock_now_ms(void*) {
    return static_cast<int64_t>(vexo_hal_rtc_get_timestamp_ms());
}

bool set_clock(int64_t time_ms) {
    // Read before the clock is set; afterwards the size of the correction could no longer be told.
    const auto before = static_cast<int64_t>(vexo_hal_rtc_get_timestamp_ms());
    const DateTimeMs now = datetime_timestamp_ms_to_datetime(time_ms);
    // Asked before setting, so that a time the clock cannot hold leaves it as it was.
    if (!vexo_hal_rtc_can_hold(&now)) {
        return false;
    }
    vexo_hal_rtc_set_datetime(&now);
    VEXO_LOG_I(TIME_UPDATE_TAG, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", now.dt.date.year,
               now.dt.date.month, now.dt.date.dayofmonth, now.dt.time.hour, now.dt.time.minute, now.dt.time.second,
               now.millis);
    const int64_t change = time_ms - before;
    // The sign is printed apart from the number because whole seconds would lose it: -250 ms
    // divides to 0 seconds, yet must read "-0.250".
    const auto magnitude = static_cast<unsigned long long>(change < 0 ? -change : change);
    VEXO_LOG_I(TIME_UPDATE_TAG, "RTC time adjusted by %c%llu.%03llu seconds", change < 0 ? '-' : '+', magnitude / 1000,
               magnitude % 1000);
    return true;
}

// Remembers how this attempt failed; true when the previous attempt failed the same way.
bool note_failure(Time* instance, const char* text) {
    // Must come before the new text overwrites the old. The comparison stops at the length the
    // buffer can store, so a text that was cut when stored still counts as the same failure.
    const bool repeated = std::strncmp(text, instance->last_failure, sizeof(instance->last_failure) - 1) == 0;
    vexo_snprintf(instance->last_failure, sizeof(instance->last_failure), "%s", text);
    instance->failure_repeated = repeated;
    return repeated;
}

// A failure is logged at its own level unless the previous attempt ended the same way.
void report_failure(Time* instance, VexoLogLevel level, const char* text) {
    const bool repeated = note_failure(instance, text);
    vexo_log_print_format(repeated ? VexoLogLevelDebug : level, TIME_UPDATE_TAG, "%s", text);
}

void report_error(Time* instance, const char* error) {
    // As large as last_failure, so the message is not cut a second time when it is remembered.
    char text[sizeof(instance->last_failure)];
    vexo_snprintf(text, sizeof(text), "TIME error: %s", error);
    report_failure(instance, VexoLogLevelError, text);
}

TimeTimeUpdateStatus synchronise(Time* instance) {
    TimeSettings settings{};
    // Waits for an answer from the service's thread, so the service must keep handling calls while
    // this thread runs; if it waited for this thread instead, both would stand still.
    time_get_settings(instance, &settings);
    vexo_record_open(kNetworkRecord);
    int64_t time_ms = 0;
    const char* error = nullptr;
    const SntpResult result = sntp_query(settings.server_address, SntpClock{clock_now_ms, nullptr, network_is_model_only_address},
                                         TIME_SNTP_ANSWER_WAIT_MS, TIME_UPDATE_LIMIT_MS, &time_ms, &error);
    // Closed before the result is looked at, so that every way out of the switch leaves the record
    // closed.
    vexo_record_close(kNetworkRecord);
    switch (result) {
    case SntpResultTime:
        if (set_clock(time_ms)) {
            // A success forgets the last failure, so the next one is logged at its full level even
            // if its text is the same as before.
            instance->last_failure[0] = '\0';
            instance->failure_repeated = false;
            return TimeTimeUpdateStatusOk;
        }
        // The client keeps to the clock's years already; the clock has the last word.
        report_error(instance, "time out of range");
        return TimeTimeUpdateStatusError;
    case SntpResultError:
        // `error` is set for this result alone; the other cases must not read it.
        report_error(instance, error);
        return TimeTimeUpdateStatusError;
    case SntpResultTimeout:
        report_failure(instance, VexoLogLevelWarn, "SNTP time update timeout");
        return TimeTimeUpdateStatusTimeout;
    case SntpResultNoAnswer:
        // Said by the service's failure line alone.
        note_failure(instance, "no answer");
        break;
    }
    return TimeTimeUpdateStatusNone;
}

int32_t time_update_run(void* context) {
    auto* instance = static_cast<Time*>(context);
    const TimeTimeUpdateStatus status = synchronise(instance);
    // Every status but Ok becomes the failure event, so the service hears of the end of each
    // attempt whichever way it went. The post comes last, when the clock and the failure fields
    // are already up to date.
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
        // The thread is freed here because time_update_start keeps no pointer to it and nobody
        // joins it.
        vexo_thread_free(thread);
        break;
    }
}

} // namespace

// Returns without waiting; the outcome arrives as a custom event on the service's loop. Attempts
// must not overlap, since last_failure and failure_repeated are written without a lock.
void time_update_start(Time* instance) {
    VexoThread* thread = vexo_thread_alloc_ex("TimeUpdate", TIME_UPDATE_STACK_SIZE, time_update_run, instance);
    // Set before the start, so that no state is missed, least of all Stopped, which frees the
    // thread.
    vexo_thread_set_state_callback(thread, on_state);
    vexo_thread_start(thread);
}
